// YAML through yaml-cpp, which leaves every scalar as text: the YAML 1.1 reading of plain
// scalars (booleans, numbers, null) is done here.
#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <charconv>
#include <optional>

#include "frame/conf/syntax_readers.h"

namespace quarnel::frame::conf {
namespace {

// Compares the character directly, because std::isdigit is undefined for negative values, which
// the bytes of UTF-8 text can be where char is signed.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// [-+]? ( \.[0-9]+ | [0-9]+ (\.[0-9]*)? ) ([eE][-+]?[0-9]+)?
bool IsDecimalNumber(std::string_view s) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const size_t whole = digits();
  size_t fraction = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    fraction = digits();
  }
  // Either side of the dot may be empty, as in "5." or ".5", but not both, so "", "-" and "." are
  // no numbers.
  if (whole == 0 && fraction == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // An exponent mark needs a digit after it: "1e" and "1e+" stay texts.
    if (digits() == 0) return false;
  }
  return i == s.size();
}

// 0x / 0o integers, as decimal spelling; the original spelling when it exceeds 64 bits.
std::optional<std::string> PrefixedInteger(std::string_view s) {
  // Three characters are the prefix and one digit. A sign in front fails the test too, so -0x1F
  // stays a text.
  if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'o')) return std::nullopt;
  const int base = s[1] == 'x' ? 16 : 8;
  uint64_t value = 0;
  // std::from_chars knows no prefix, so it starts behind it. When the value overflows it still
  // moves end past all the digits, so the test of end can come first: 0o18 stops at the 8 and is
  // no integer, while 0x1 followed by sixteen zeros reaches the range test and keeps its spelling.
  const auto [end, error] = std::from_chars(s.data() + 2, s.data() + s.size(), value, base);
  if (end != s.data() + s.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) return std::string(s);
  return std::to_string(value);
}

// An empty result means that s is no boolean at all, which is not the same as false. Only the
// spellings listed count, so yES falls through.
std::optional<bool> Boolean(std::string_view s) {
  static constexpr std::array<std::string_view, 11> kTrue = {
      "true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"};
  static constexpr std::array<std::string_view, 11> kFalse = {
      "false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF"};
  for (const std::string_view word : kTrue) {
    if (s == word) return true;
  }
  for (const std::string_view word : kFalse) {
    if (s == word) return false;
  }
  return std::nullopt;
}

// Null is not tried here: yaml-cpp gives it a node type of its own, which Convert handles in its
// default branch.
Node PlainScalar(const std::string& s) {
  // This tests whether there is an answer, not the answer: for "no" the optional holds false and
  // the branch is still taken.
  if (const auto boolean = Boolean(s)) return Node::Bool(*boolean);
  if (IsDecimalNumber(s)) return Node::Number(s);
  if (auto integer = PrefixedInteger(s)) return Node::Number(std::move(*integer));
  // The sign is kept and the dot dropped, so -.Inf becomes -inf; .nan below takes no sign.
  for (const char* sign : {"", "+", "-"}) {
    for (const char* inf : {".inf", ".Inf", ".INF"}) {
      if (s == std::string(sign) + inf) return Node::Number(std::string(sign) + "inf");
    }
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Node::Number("nan");
  return Node::Text(s);
}

// Serves one document: values_ runs on through the whole walk and is not reset. An aliased node
// counts again at each place it is used.
class Converter {
 public:
  // Fills `out` from `in`; an alias cycle ends at the depth limit.
  Error Convert(const YAML::Node& in, int depth, Node& out) {
    if (depth > kMaxDepth) {
      return Error::Plain(fmt::format("yaml: document nested deeper than {} levels", kMaxDepth));
    }
    // Containers and mapping keys count too: {a: 1} costs three values.
    if (++values_ > kMaxValues) {
      return Error::Plain(fmt::format("yaml: document has more than {} values", kMaxValues));
    }
    switch (in.Type()) {
      case YAML::NodeType::Scalar:
        // yaml-cpp gives an untagged plain scalar the tag "?" and an untagged quoted or block one
        // "!". An explicit tag replaces these, so even !!int 5 is read as a text.
        out = in.Tag() == "?" ? PlainScalar(in.Scalar()) : Node::Text(in.Scalar());
        return {};
      case YAML::NodeType::Sequence: {
        out = Node::MakeList();
        for (const YAML::Node& item : in) {
          Node converted;
          // On an error out stays partly filled; ReadYaml then returns the error and drops the
          // tree.
          if (Error error = Convert(item, depth + 1, converted)) return error;
          out.list().push_back(std::move(converted));
        }
        return {};
      }
      case YAML::NodeType::Map: {
        out = Node::MakeMap();
        for (auto it = in.begin(); it != in.end(); ++it) {
          Node key, value;
          if (Error error = Convert(it->first, depth + 1, key)) return error;
          if (Error error = Convert(it->second, depth + 1, value)) return error;
          // Keys that differ in YAML can share a text form, such as 1 and "1"; both entries are
          // added, as nothing here merges them.
          out.map().push_back({KeyText(key), std::move(value)});
        }
        return {};
      }
      default:
        out = Node();
        return {};
    }
  }

 private:
  static std::string KeyText(const Node& key) {
    switch (key.kind()) {
      case Node::Kind::kText:
      case Node::Kind::kNumber:
        return key.text();
      case Node::Kind::kBool:
        return key.boolean() ? "true" : "false";
      case Node::Kind::kNull:
        return "null";
      default:
        // A list or map used as a key, such as [a, 1], becomes the text ["a",1].
        return ToJson(key);
    }
  }

  size_t values_ = 0;
};

}  // namespace

Result<Node> ReadYaml(std::string_view text) {
  YAML::Node document;
  try {
    document = YAML::Load(std::string(text));
  } catch (const YAML::Exception& error) {
    // No prefix is added, as yaml-cpp's message already starts with its own name.
    return Error::Plain(error.what());
  }
  Node out;
  if (Error error = Converter().Convert(document, 0, out)) return error;
  return out;
}

}  // namespace quarnel::frame::conf
