// TOML through toml++. Its float nodes hold only the double, so the spelling of a float is
// cut from the file text at the node's source region.
#include <fmt/format.h>
#include <toml++/toml.h>

#include <sstream>

#include "frame/conf/syntax_readers.h"

namespace quarnel::frame::conf {
namespace {

class Converter {
 public:
  explicit Converter(std::string_view text) : text_(text) {
    line_starts_.push_back(0);
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') line_starts_.push_back(i + 1);
    }
  }

  Error Convert(const toml::node& in, int depth, Node& out) {
    if (depth > kMaxDepth) {
      return Error::Plain(fmt::format("toml: document nested deeper than {} levels", kMaxDepth));
    }
    if (++values_ > kMaxValues) {
      return Error::Plain(fmt::format("toml: document has more than {} values", kMaxValues));
    }
    if (const toml::table* table = in.as_table()) {
      out = Node::MakeMap();
      for (const auto& [key, value] : *table) {
        Node converted;
        if (Error error = Convert(value, depth + 1, converted)) return error;
        out.map().push_back({std::string(key.str()), std::move(converted)});
      }
    } else if (const toml::array* array = in.as_array()) {
      out = Node::MakeList();
      for (const toml::node& item : *array) {
        Node converted;
        if (Error error = Convert(item, depth + 1, converted)) return error;
        out.list().push_back(std::move(converted));
      }
    } else if (const auto* text = in.as_string()) {
      out = Node::Text(text->get());
    } else if (const auto* integer = in.as_integer()) {
      out = Node::Number(std::to_string(integer->get()));
    } else if (const auto* floating = in.as_floating_point()) {
      out = Node::Number(FloatSpelling(*floating));
    } else if (const auto* boolean = in.as_boolean()) {
      out = Node::Bool(boolean->get());
    } else {  // date, time or date-time
      std::ostringstream printed;
      in.visit([&](const auto& value) { printed << value; });
      out = Node::Text(printed.str());
    }
    return {};
  }

 private:
  // Byte offset of a 1-based line and code-point column, or npos when outside the text.
  size_t Offset(const toml::source_position& at) const {
    if (at.line == 0 || at.line > line_starts_.size() || at.column == 0) return std::string::npos;
    size_t offset = line_starts_[at.line - 1];
    for (toml::source_index column = 1; column < at.column; ++column) {
      if (offset >= text_.size()) return std::string::npos;
      ++offset;
      while (offset < text_.size() && (static_cast<unsigned char>(text_[offset]) & 0xC0) == 0x80) {
        ++offset;
      }
    }
    return offset;
  }

  std::string FloatSpelling(const toml::value<double>& value) const {
    const size_t begin = Offset(value.source().begin);
    const size_t end = Offset(value.source().end);
    if (begin != std::string::npos && end != std::string::npos && begin < end) {
      std::string spelling;
      for (const char c : text_.substr(begin, end - begin)) {
        if (c != '_') spelling += c;
      }
      // A float's spelling never holds blanks or quotes; anything else means the region
      // was not what it should be, and the shortest exact form is the safe answer.
      if (!spelling.empty() && spelling.find_first_of(" \t\r\n\"',]}=#") == std::string::npos) {
        return spelling;
      }
    }
    return fmt::format("{}", value.get());
  }

  std::string_view text_;
  std::vector<size_t> line_starts_;
  size_t values_ = 0;
};

// toml++ limits the nesting of arrays and inline tables but not that of dotted keys, and
// nests its tables recursively: "a.a.a...= 1" with 50000 parts overflows the stack. Every
// level a dotted key or table header adds costs a "." outside strings and comments, so
// bounding those dots bounds the nesting. Floats spend dots too; no real configuration
// comes near the bound either way.
constexpr size_t kMaxDots = 4096;

size_t DotsOutsideStrings(std::string_view text) {
  size_t dots = 0;
  size_t at = 0;
  const auto skip_to = [&](std::string_view end, bool escapes, bool single_line) {
    while (at < text.size()) {
      if (single_line && text[at] == '\n') return;
      if (escapes && text[at] == '\\') {
        at += 2;
        continue;
      }
      if (text.substr(at, end.size()) == end) {
        at += end.size();
        return;
      }
      ++at;
    }
  };
  while (at < text.size()) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("\"\"\"")) {
      at += 3;
      skip_to("\"\"\"", true, false);
    } else if (rest.starts_with("'''")) {
      at += 3;
      skip_to("'''", false, false);
    } else if (rest[0] == '"') {
      ++at;
      skip_to("\"", true, true);
    } else if (rest[0] == '\'') {
      ++at;
      skip_to("'", false, true);
    } else if (rest[0] == '#') {
      skip_to("\n", false, false);
    } else {
      dots += rest[0] == '.';
      ++at;
    }
  }
  return dots;
}

}  // namespace

Result<Node> ReadToml(std::string_view text) {
  if (DotsOutsideStrings(text) > kMaxDots) {
    return Error::Plain(
        fmt::format("toml: document has more than {} dots outside strings and comments", kMaxDots));
  }
  toml::table table;
  try {
    table = toml::parse(text, std::string_view());
  } catch (const toml::parse_error& error) {
    // The text the reader saw instead of what it expected may be a piece of a password
    // written without quotes ("expected 'true', saw 'tru..."): the message ends before it.
    std::string_view description = error.description();
    description = description.substr(0, description.find(", saw "));
    return Error::Plain(fmt::format("toml: {} (line {}, column {})", description,
                                    error.source().begin.line, error.source().begin.column));
  }
  Node out;
  if (Error error = Converter(text).Convert(table, 0, out)) return error;
  return out;
}

}  // namespace quarnel::frame::conf
