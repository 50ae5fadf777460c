// JSON through nlohmann-json's event interface: its DOM would lose the spelling of numbers.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "frame/conf/syntax_readers.h"

namespace quarnel::frame::conf {
namespace {

using Json = nlohmann::json;

// The parser's events arrive in document order, and each callback either extends the tree under
// root_ and returns true, or returns false, which stops the parse with message_ already set. Place
// does the attaching, while open_ holds the path of unclosed containers from the root down. That
// path points into root_, so the builder must stay where it is during a parse.
class TreeBuilder : public nlohmann::json_sax<Json> {
 public:
  Node& root() { return root_; }
  const std::string& message() const { return message_; }

  bool null() override { return Add(Node()); }
  bool boolean(bool value) override { return Add(Node::Bool(value)); }
  bool number_integer(number_integer_t value) override {
    return Add(Node::Number(std::to_string(value)));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return Add(Node::Number(std::to_string(value)));
  }
  // Used for numbers with a fraction or exponent and for integers too large for 64 bits, so "1.50"
  // stays "1.50" and is not rewritten from a double.
  bool number_float(number_float_t, const string_t& spelling) override {
    return Add(Node::Number(spelling));
  }
  bool string(string_t& value) override { return Add(Node::Text(std::move(value))); }
  bool binary(binary_t&) override { return Fail("binary values are not supported"); }
  bool key(string_t& value) override {
    // One string is enough even with nesting: Place moves the key into its entry before a nested
    // object can report its own keys.
    key_ = std::move(value);
    return true;
  }
  bool start_object(std::size_t) override { return Open(Node::MakeMap()); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(Node::MakeList()); }
  bool end_array() override { return Close(); }

  bool parse_error(std::size_t, const std::string& last_token,
                   const nlohmann::detail::exception& error) override {
    std::string text = error.what();
    // "[json.exception.parse_error.101] " names the library, not the problem.
    if (const size_t end = text.find("] ");
        text.starts_with("[json.exception.") && end != std::string::npos) {
      text.erase(0, end + 2);
    }
    // The library quotes the last token, which is a raw piece of the document. ParseDocument masks
    // only the document it echoes, not this message, so the token is cut out here.
    const std::string echoed = "; last read: '" + last_token + "'";
    if (const size_t at = text.find(echoed); at != std::string::npos) {
      text.erase(at, echoed.size());
    }
    message_ = std::move(text);
    return false;
  }

 private:
  bool Fail(std::string message) {
    message_ = std::move(message);
    return false;
  }

  // Adds a value at the current position and returns it, or nullptr past the limits.
  Node* Place(Node value) {
    // Containers count as values too, keys do not; exactly kMaxValues values are still accepted.
    if (++values_ > kMaxValues) {
      Fail(fmt::format("document has more than {} values", kMaxValues));
      return nullptr;
    }
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Node& parent = *open_.back();
    if (parent.kind() == Node::Kind::kList) {
      parent.list().push_back(std::move(value));
      return &parent.list().back();
    }
    parent.map().push_back({std::move(key_), std::move(value)});
    return &parent.map().back().value;
  }

  bool Add(Node value) { return Place(std::move(value)) != nullptr; }

  // Open containers are never moved: their parent gains no sibling until they close.
  bool Open(Node container) {
    // Checked before Place, so a refused container is never attached. Scalars inside the deepest
    // allowed container still pass.
    if (open_.size() >= static_cast<size_t>(kMaxDepth)) {
      return Fail(fmt::format("document nested deeper than {} levels", kMaxDepth));
    }
    Node* placed = Place(std::move(container));
    if (placed == nullptr) return false;
    open_.push_back(placed);
    return true;
  }

  bool Close() {
    open_.pop_back();
    return true;
  }

  Node root_;
  std::vector<Node*> open_;
  std::string key_;
  size_t values_ = 0;
  std::string message_;
};

}  // namespace

Result<Node> ReadJson(std::string_view text) {
  TreeBuilder builder;
  // False means that either a callback refused a value or the syntax was wrong, including empty
  // text or anything after the first value.
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
    return Error::Plain(builder.message());
  }
  return std::move(builder.root());
}

}  // namespace quarnel::frame::conf
