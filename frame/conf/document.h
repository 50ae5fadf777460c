// The document tree every configuration syntax is read into.
//
// YAML, JSON and TOML files all become one tree of mappings (text keys, file order kept),
// lists, texts, numbers, booleans and null. A number keeps its decimal spelling as written
// ("1.50", "007"): the key it is bound to decides how to read it, so a text list can take the
// spelling verbatim and an integer key can reject "2.0" as not whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarnel::frame::conf {

class Node {
 public:
  enum class Kind { kNull, kBool, kNumber, kText, kList, kMap };
  struct Entry;
  using List = std::vector<Node>;
  using Map = std::vector<Entry>;

  // Special members are defined below, once Entry is complete.
  Node();  // null
  Node(const Node&);
  Node(Node&&) noexcept;
  Node& operator=(const Node&);
  Node& operator=(Node&&) noexcept;
  ~Node();

  static Node Bool(bool value);
  static Node Number(std::string spelling);
  static Node Text(std::string text);
  static Node MakeList();  // empty
  static Node MakeList(List items);
  static Node MakeMap();  // empty
  static Node MakeMap(Map entries);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool boolean() const { return boolean_; }
  // The text of a text node, or the spelling of a number node.
  const std::string& text() const { return text_; }
  const List& list() const { return list_; }
  List& list() { return list_; }
  const Map& map() const { return map_; }
  Map& map() { return map_; }

  // The value of the first entry of a mapping whose key equals `key` after lower-casing
  // both; nullptr when there is none (or this is not a mapping).
  const Node* Find(std::string_view key) const;

 private:
  Kind kind_ = Kind::kNull;
  bool boolean_ = false;
  std::string text_;
  List list_;
  Map map_;
};

struct Node::Entry {
  std::string key;
  Node value;
};

inline Node::Node() = default;
inline Node::Node(const Node&) = default;
inline Node::Node(Node&&) noexcept = default;
inline Node& Node::operator=(const Node&) = default;
inline Node& Node::operator=(Node&&) noexcept = default;
inline Node::~Node() = default;

// "null", "boolean", "number", "text", "list" or "mapping".
std::string_view KindName(Node::Kind kind);

// Compact JSON text of a tree: mappings in file order, numbers as spelled.
std::string ToJson(const Node& node);

}  // namespace quarnel::frame::conf
