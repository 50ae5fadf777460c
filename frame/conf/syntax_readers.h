// Readers turning the text of a configuration file into the document tree.
//
// Each returns the whole document (any kind at the top level) or the reader's message. They
// bound what a hostile file can cost: a tree nested deeper than kMaxDepth or holding more
// than kMaxValues values (YAML aliases can multiply a short text) is refused with a message.
#pragma once

#include <string_view>

#include "frame/conf/document.h"
#include "frame/core/result.h"

namespace quarnel::frame::conf {

inline constexpr int kMaxDepth = 256;
inline constexpr size_t kMaxValues = 200000;

// YAML, first document only (empty text gives null). Only plain scalars are resolved:
// null, the YAML 1.1 booleans (true/false, y/yes/on, n/no/off, in lower, capitalised or
// upper case), decimal numbers as spelled, 0x/0o integers as their decimal value, .inf and
// .nan. Quoted, block and explicitly tagged scalars are texts. Mapping keys that are not
// texts take their text form ("true", the number's spelling, "null", or JSON text).
Result<Node> ReadYaml(std::string_view text);

// JSON, strict (one value, nothing after it). Integers are spelled in canonical decimal
// (so -0 reads as 0); other numbers keep the spelling of the file. The message leaves out
// the token the reader stopped at, which may be part of a password.
Result<Node> ReadJson(std::string_view text);

// TOML. Integers are spelled in decimal (0xff reads as 255); floats keep the spelling of the
// file without digit separators; dates and times become their RFC 3339 text. Like the JSON
// reader's, the message leaves out the text the reader stopped at.
Result<Node> ReadToml(std::string_view text);

}  // namespace quarnel::frame::conf
