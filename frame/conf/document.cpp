/*
 * Builds, searches and prints the tree that configuration files are read into. Each factory sets
 * the kind and the one field that goes with it and leaves the others empty; a default-built node
 * is null. ToJson hands an empty string to AppendJson, which picks the field to read by kind and
 * calls itself for children.
 */
#include "frame/conf/document.h"

#include "frame/base/json_string.h"
#include "frame/base/text.h"

namespace quarnel::frame::conf {

Node Node::Bool(bool value) {
  Node node;
  node.kind_ = Kind::kBool;
  node.boolean_ = value;
  return node;
}

Node Node::Number(std::string spelling) {
  Node node;
  node.kind_ = Kind::kNumber;
  node.text_ = std::move(spelling);
  return node;
}

Node Node::Text(std::string text) {
  Node node;
  node.kind_ = Kind::kText;
  node.text_ = std::move(text);
  return node;
}

Node Node::MakeList() { return MakeList(List()); }

Node Node::MakeList(List items) {
  Node node;
  node.kind_ = Kind::kList;
  node.list_ = std::move(items);
  return node;
}

Node Node::MakeMap() { return MakeMap(Map()); }

Node Node::MakeMap(Map entries) {
  Node node;
  node.kind_ = Kind::kMap;
  node.map_ = std::move(entries);
  return node;
}

// Other kinds keep map_ empty, which is why no kind check is needed. The pointer refers into map_,
// so adding entries or destroying the node can leave it dangling.
const Node* Node::Find(std::string_view key) const {
  for (const Entry& entry : map_) {
    if (EqualsIgnoringCase(entry.key, key)) return &entry.value;
  }
  return nullptr;
}

std::string_view KindName(Node::Kind kind) {
  switch (kind) {
    case Node::Kind::kNull:
      return "null";
    case Node::Kind::kBool:
      return "boolean";
    case Node::Kind::kNumber:
      return "number";
    case Node::Kind::kText:
      return "text";
    case Node::Kind::kList:
      return "list";
    case Node::Kind::kMap:
      return "mapping";
  }
  // Reached only by a value outside the enum; without a default case a compiler can warn when a
  // new kind has no name.
  return "unknown";
}

namespace {

void AppendJson(const Node& node, std::string& out) {
  switch (node.kind()) {
    case Node::Kind::kNull:
      out += "null";
      break;
    case Node::Kind::kBool:
      out += node.boolean() ? "true" : "false";
      break;
    case Node::Kind::kNumber:
      out += node.text();
      break;
    case Node::Kind::kText:
      out += JsonString(node.text());
      break;
    case Node::Kind::kList: {
      out += '[';
      for (size_t i = 0; i < node.list().size(); ++i) {
        if (i > 0) out += ',';
        AppendJson(node.list()[i], out);
      }
      out += ']';
      break;
    }
    case Node::Kind::kMap: {
      out += '{';
      // Duplicate keys are all written, though Find sees only the first.
      for (size_t i = 0; i < node.map().size(); ++i) {
        if (i > 0) out += ',';
        out += JsonString(node.map()[i].key);
        out += ':';
        AppendJson(node.map()[i].value, out);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string ToJson(const Node& node) {
  std::string out;
  AppendJson(node, out);
  return out;
}

}  // namespace quarnel::frame::conf
