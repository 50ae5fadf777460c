// Loading one configuration file into a described record (schema.h).
//
// The file is read first, then its syntax is chosen by its extension, the text is read into
// a document tree and the tree is bound to the record. Every failure is a plain error whose
// text is the message for the operator; nothing is printed here.
#pragma once

#include <string>
#include <string_view>

#include "frame/conf/document.h"
#include "frame/conf/schema.h"
#include "frame/core/result.h"

namespace quarnel::frame::conf {

// The whole file, or the operating system's message ("open etc/quarnel.yaml: No such file
// or directory"). A file above 64 MiB is refused rather than read: no configuration is
// that large, and a device such as /dev/zero would never end.
Result<std::string> ReadFile(const std::string& path);

// The extension of `path`: the text from the last "." that follows the last "/", or empty.
// A backslash does not end the search, so "conf.d\quarnel" has the extension ".d\quarnel".
std::string_view Extension(std::string_view path);

// `content` read with the syntax its extension names (".yaml", ".yml", ".json", ".toml",
// ignoring case; any other gives "unrecognized file type: <path>"), as a tree whose top
// level is a mapping. An empty or null YAML document is an empty mapping. A JSON syntax
// error, or a JSON or YAML document whose top level is not a mapping, gives
// "string: `<document as JSON>`, error: `<reader's message>`" with the document's secrets
// masked (secret_mask.h).
Result<Node> ParseDocument(std::string_view path, std::string_view content);

// The record described by `schema`, loaded from the file at `path`.
template <typename R>
Result<R> Load(const std::string& path, const Schema<R>& schema) {
  Result<std::string> content = ReadFile(path);
  if (!content.ok()) return content.error();
  Result<Node> document = ParseDocument(path, content.value());
  if (!document.ok()) return document.error();
  return schema.Bind(document.value());
}

}  // namespace quarnel::frame::conf
