/*
 * Turns a path into file bytes, and bytes plus a path into a document tree. ReadFile collects the
 * content in chunks under a size limit; ParseDocument then picks a reader from the lower-cased
 * result of Extension, without touching the file system. The YAML and JSON branches also check
 * that the top level is a mapping, and build their refusals through Echo so that the quoted
 * document passes through MaskSecrets first.
 */
#include "frame/conf/loader.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <system_error>

#include "frame/base/text.h"
#include "frame/conf/secret_mask.h"
#include "frame/conf/syntax_readers.h"

namespace quarnel::frame::conf {
namespace {

constexpr size_t kMaxFileSize = size_t{64} << 20;

std::string SystemMessage(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// The message for a document the JSON reader could not take as the top-level mapping.
Error Echo(std::string_view document, std::string_view message) {
  // Only the document is masked; the message goes in as it is.
  return Error::Plain(fmt::format("string: `{}`, error: `{}`", MaskSecrets(document), message));
}

Error NotMapping(std::string_view document, Node::Kind kind) {
  return Echo(document, fmt::format("the top level is a {}, not a mapping", KindName(kind)));
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  // Opening a directory read-only succeeds, so that mistake shows up as a failure of the first
  // read instead.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::Plain(fmt::format("open {}: {}", path, SystemMessage(errno)));
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal arrived before any data was read; nothing is lost, so the read is repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved first because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return Error::Plain(fmt::format("read {}: {}", path, SystemMessage(error)));
    }
    if (got == 0) break;
    // Counts the bytes actually read, so it also stops a source that reports no size. It runs
    // before the append, so content never exceeds the limit.
    if (content.size() + static_cast<size_t>(got) > kMaxFileSize) {
      ::close(fd);
      return Error::Plain(
          fmt::format("read {}: file larger than {} MiB", path, kMaxFileSize >> 20));
    }
    content.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return content;
}

std::string_view Extension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  // In "etc.d/quarnel" the dot is at 3 and the name starts at 6, so there is no extension.
  if (dot == std::string_view::npos || dot < start) return {};
  return path.substr(dot);
}

Result<Node> ParseDocument(std::string_view path, std::string_view content) {
  const std::string extension = Lower(Extension(path));
  if (extension == ".yaml" || extension == ".yml") {
    Result<Node> document = ReadYaml(content);
    if (!document.ok()) return document;
    // Must come before the mapping check, which would refuse null. JSON has no such exception: a
    // JSON null is an error.
    if (document->is_null()) return Node::MakeMap();
    if (document->kind() != Node::Kind::kMap) {
      // The tree is written back as JSON so that YAML is masked in the same form as JSON
      // documents.
      return NotMapping(ToJson(document.value()), document->kind());
    }
    return document;
  }
  if (extension == ".json") {
    Result<Node> document = ReadJson(content);
    if (!document.ok()) return Echo(content, document.error().text());
    if (document->kind() != Node::Kind::kMap) return NotMapping(content, document->kind());
    return document;
  }
  // A TOML document is a table by definition, so its top level needs no check.
  if (extension == ".toml") return ReadToml(content);
  return Error::Plain(fmt::format("unrecognized file type: {}", path));
}

}  // namespace quarnel::frame::conf
