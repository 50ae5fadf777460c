/*
 * Fills a typed record from a document tree, guided by key descriptions that reach the record's
 * members through untyped pointers. BindRecord first checks that the key names of a level stay
 * distinct, then a Binder walks the descriptions. BindKey finds a key's value, settles null,
 * pairing and inheritance, and hands over to BindAbsent or BindGiven. Groups lead back into
 * BindLevel through BindGroup, which keeps the stack of enclosing levels that inheritance reads.
 * Errors come back as values, and members bound before a failure keep their new contents.
 */
#include "frame/conf/binder.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <set>

#include "frame/base/text.h"
#include "frame/conf/schema.h"
#include "frame/conf/syntax_readers.h"
#include "frame/core/duration_text.h"

namespace quarnel::frame::conf {
namespace {

std::string Join(const std::string& path, std::string_view element) {
  return path.empty() ? std::string(element) : path + "." + std::string(element);
}

Error NotSet(const std::string& path) {
  return Error::Plain(fmt::format("field {} is not set", Quote(path)));
}

Error Mismatch(const std::string& path) {
  return Error::Plain(fmt::format("type mismatch for field {}", Quote(path)));
}

Error Mismatch(const std::string& path, std::string_view expected, std::string_view actual) {
  return Error::Plain(fmt::format("type mismatch for field {}, expect {}, actual {}", Quote(path),
                                  Quote(expected), Quote(actual)));
}

Error BadEntry() { return Error::Plain("type mismatch"); }

// Two keys of one level (embedded records included) must not lower-case to one name, or a
// file key could not tell them apart.
Error CheckLevel(const RecordSpec& record_desc, std::set<std::string>& names) {
  for (const KeySpec& key : record_desc.keys) {
    if (key.embedded) {
      // An embedded record shares its parent's set, since its keys are looked up in the same
      // mapping: an embedded Id beside a key ID gives id twice, and the second insert fails. A
      // nested group gets a fresh set below and may reuse names from this level.
      if (Error error = CheckLevel(*key.nested, names)) return error;
      continue;
    }
    const std::string name = Lower(key.name);
    if (!names.insert(name).second) {
      return Error::Plain(fmt::format("conflict key {}, pay attention to anonymous fields", name));
    }
    if (key.nested) {
      std::set<std::string> inner;
      if (Error error = CheckLevel(*key.nested, inner)) return error;
    }
  }
  return {};
}

// Whether an absent group must fail: it holds a required key, directly or through groups
// without attributes.
bool HasRequiredKey(const RecordSpec& record_desc) {
  for (const KeySpec& key : record_desc.keys) {
    // A group whose keys all carry attributes yields false, so BindAbsent builds it from an empty
    // mapping. A list of groups without attributes is not searched but counts as required itself.
    if (key.embedded || (key.type == KeyType::kGroup && !key.HasAttributes())) {
      if (HasRequiredKey(*key.nested)) return true;
    } else if (!key.HasAttributes()) {
      return true;
    }
  }
  return false;
}

// T must be the member's exact type, since the cast from void* is unchecked. On an error the
// member keeps its old value.
template <typename T>
Error Store(Result<T> value, void* member) {
  if (!value.ok()) return value.error();
  *static_cast<T*>(member) = std::move(value).value();
  return {};
}

// Reads a scalar spelling (a default, or a given text or number) with the key's type.
Error StoreSpelling(const KeySpec& key, std::string_view spelling, void* member,
                    const std::string& path) {
  Error error;
  switch (key.type) {
    case KeyType::kText:
      *static_cast<std::string*>(member) = spelling;
      break;
    case KeyType::kBool:
      *static_cast<bool*>(member) = spelling == "true";
      break;
    case KeyType::kInt64:
      error = Store(ReadInt64(spelling), member);
      break;
    case KeyType::kUint32:
      error = Store(ReadUint32(spelling), member);
      break;
    case KeyType::kFloat:
      error = Store(ReadFloat(spelling), member);
      break;
    case KeyType::kDuration:
      error = Store(ParseDuration(spelling), member);
      break;
    default:
      CheckDescription(false, "a spelling for a key that is not scalar");
  }
  if (error) return Error::Wrap(fmt::format("field {}", Quote(path)), error);
  return {};
}

class Binder {
 public:
  Error BindLevel(const RecordSpec& record_desc, const Node& level, void* record,
                  const std::string& path) {
    for (const KeySpec& key : record_desc.keys) {
      if (Error error = BindKey(key, level, key.member(record), path)) return error;
    }
    return {};
  }

 private:
  Error BindKey(const KeySpec& key, const Node& level, void* member, const std::string& path) {
    // An embedded record has no path element and no mapping of its own, so it is bound from the
    // same level and adds nothing to enclosing_.
    if (key.embedded) return BindLevel(*key.nested, level, member, path);
    // Keys with attributes appear lower-cased in messages and those without keep their declared
    // spelling, so one path can mix both, as in entries[0].Timeout.
    const std::string element = key.HasAttributes() ? Lower(key.name) : key.name;
    const std::string full = Join(path, element);

    const Node* value = level.Find(key.name);
    // Null counts as absent for an optional key and fails for others, even those with a default:
    // "Mode": null is refused although Mode has the default b.
    if (value != nullptr && value->is_null()) {
      if (!key.optional) {
        return Error::Plain(fmt::format("field {} mustn't be nil", Quote(element)));
      }
      value = nullptr;
    }
    // This runs before inheritance, so the pair is judged only on what this level gives. A null
    // sibling counts as missing: Cert null with Key "k" fails.
    if (!key.optional_with.empty()) {
      const Node* sibling = level.Find(key.optional_with);
      const bool sibling_given = sibling != nullptr && !sibling->is_null();
      if (sibling_given != (value != nullptr)) {
        return Error::Plain(
            fmt::format("values for {} and {} should be both provided or both not in {}",
                        Quote(Lower(key.optional_with)), Quote(element), Quote(path)));
      }
    }
    // Declared out here because value may point at it, and deeper groups may keep its address in
    // enclosing_, until BindGiven returns.
    Node completed;
    if (key.inherit) {
      const Node* outer = FindEnclosing(key.name);
      if (value == nullptr) {
        value = outer;
      } else if (outer != nullptr && value->kind() == Node::Kind::kMap &&
                 outer->kind() == Node::Kind::kMap) {
        completed = *value;
        // The merge is one level deep and the inner entries win, a null one too, since Find
        // returns it. With {"host": "i"} inside and {"Host": "h", "User": "u"} outside, only User
        // is added.
        for (const Node::Entry& entry : outer->map()) {
          if (completed.Find(entry.key) == nullptr) completed.map().push_back(entry);
        }
        value = &completed;
      }
    }
    if (value == nullptr) return BindAbsent(key, level, member, full);
    return BindGiven(key, *value, level, member, full);
  }

  // The same-named key of the innermost enclosing level that has it with a value.
  const Node* FindEnclosing(std::string_view name) const {
    for (auto level = enclosing_.rbegin(); level != enclosing_.rend(); ++level) {
      const Node* found = (*level)->Find(name);
      if (found != nullptr && !found->is_null()) return found;
    }
    return nullptr;
  }

  // The default is tried before the optional rule, so a key with both takes its default. Defaults
  // pass through StoreSpelling only, not through CheckOptions or CheckRange.
  Error BindAbsent(const KeySpec& key, const Node& level, void* member, const std::string& full) {
    if (key.default_value) return StoreSpelling(key, *key.default_value, member, full);
    if (key.optional) {
      key.clear(member);
      return {};
    }
    switch (key.type) {
      case KeyType::kTexts:
      case KeyType::kTextMap:
      case KeyType::kGroups:
        return Mismatch(full);
      case KeyType::kGroup: {
        // Failing here names the group itself: with Needs left out the message is "Needs" is not
        // set, while an empty Needs reports Needs.Source.
        if (HasRequiredKey(*key.nested)) {
          return Error::Plain(fmt::format("{} is not set", Quote(full)));
        }
        // Binding from an empty mapping lets the group's own keys apply their defaults, so
        // Defaults.Number becomes 1. The static node is shared by all calls and is only read.
        static const Node kEmpty = Node::MakeMap();
        return BindGroup(*key.nested, kEmpty, level, member, full);
      }
      default:
        return NotSet(full);
    }
  }

  Error BindGiven(const KeySpec& key, const Node& value, const Node& level, void* member,
                  const std::string& full) {
    const Node::Kind kind = value.kind();
    switch (key.type) {
      case KeyType::kText:
        if (kind != Node::Kind::kText && kind != Node::Kind::kNumber) return Mismatch(full);
        // Options are checked on the spelling before the number is refused, so 3 for Mode reports
        // the options, and a number equal to an option still ends in a mismatch.
        if (Error error = CheckOptions(key, value.text())) return error;
        if (kind == Node::Kind::kNumber) return Mismatch(full, "string", "number");
        return StoreSpelling(key, value.text(), member, full);
      case KeyType::kInt64:
      case KeyType::kUint32:
      case KeyType::kFloat:
        if (kind != Node::Kind::kNumber) return Mismatch(full);
        if (Error error = StoreSpelling(key, value.text(), member, full)) return error;
        // CheckRange reads the number back from the member, so it must come after the store; a
        // value out of range is left in the record.
        return CheckRange(key, member);
      case KeyType::kBool:
        if (kind == Node::Kind::kNumber) return Mismatch(full, "bool", "number");
        if (kind != Node::Kind::kBool) return Mismatch(full);
        *static_cast<bool*>(member) = value.boolean();
        return {};
      case KeyType::kDuration:
        if (kind == Node::Kind::kNumber) return Mismatch(full, "duration", "number");
        if (kind != Node::Kind::kText) return Mismatch(full);
        return StoreSpelling(key, value.text(), member, full);
      case KeyType::kTexts:
        return BindTexts(value, member, full);
      case KeyType::kTextMap:
        return BindTextMap(value, member, full);
      case KeyType::kGroup:
        if (kind == Node::Kind::kNumber) return Mismatch(full, "struct", "number");
        if (kind != Node::Kind::kMap) return Mismatch(full);
        return BindGroup(*key.nested, value, level, member, full);
      case KeyType::kGroups:
        return BindGroups(key, value, level, member, full);
    }
    return {};
  }

  static Error CheckOptions(const KeySpec& key, const std::string& text) {
    if (key.options.empty()) return {};
    for (const std::string& option : key.options) {
      if (text == option) return {};
    }
    return Error::Plain(fmt::format("error: value {} is not defined in options \"[{}]\"",
                                    Quote(text), fmt::join(key.options, " ")));
  }

  static Error CheckRange(const KeySpec& key, const void* member) {
    if (!key.range) return {};
    long double number = 0;
    switch (key.type) {
      case KeyType::kInt64:
        number = *static_cast<const int64_t*>(member);
        break;
      case KeyType::kUint32:
        number = *static_cast<const uint32_t*>(member);
        break;
      default:
        number = *static_cast<const double*>(member);
    }
    if (key.range->Contains(number)) return {};
    return Error::Plain("wrong number range setting");
  }

  // A list of texts, or one text holding a JSON array of them.
  static Error BindTexts(const Node& value, void* member, const std::string& full) {
    Node parsed;
    const Node* list = &value;
    if (value.kind() == Node::Kind::kText) {
      auto array = ReadJson(value.text());
      if (!array.ok() || array->kind() != Node::Kind::kList) return Mismatch(full);
      parsed = std::move(array).value();
      list = &parsed;
    } else if (value.kind() != Node::Kind::kList) {
      return Mismatch(full);
    }
    std::vector<std::string> texts;
    bool all_null = true;
    for (const Node& item : list->list()) {
      switch (item.kind()) {
        case Node::Kind::kText:
        case Node::Kind::kNumber:
          texts.push_back(item.text());
          break;
        case Node::Kind::kNull:
          texts.emplace_back();
          break;
        default:
          return BadEntry();
      }
      all_null = all_null && item.is_null();
    }
    // A null holds its place as an empty text, but a list of nulls alone becomes empty: ["a",
    // null] gives two texts, [null, null] gives none.
    if (all_null) texts.clear();
    *static_cast<std::vector<std::string>*>(member) = std::move(texts);
    return {};
  }

  // emplace does not overwrite, so of two entries with the same key the first stays. Keys keep
  // their case here, unlike described keys.
  static Error BindTextMap(const Node& value, void* member, const std::string& full) {
    if (value.kind() != Node::Kind::kMap) return Mismatch(full);
    std::map<std::string, std::string> texts;
    for (const Node::Entry& entry : value.map()) {
      switch (entry.value.kind()) {
        case Node::Kind::kText:
        case Node::Kind::kNumber:
          texts.emplace(entry.key, entry.value.text());
          break;
        case Node::Kind::kNull:
          texts.emplace(entry.key, std::string());
          break;
        default:
          return BadEntry();
      }
    }
    *static_cast<std::map<std::string, std::string>*>(member) = std::move(texts);
    return {};
  }

  Error BindGroups(const KeySpec& key, const Node& value, const Node& level, void* member,
                   const std::string& full) {
    if (value.kind() != Node::Kind::kList) return Mismatch(full);
    key.clear(member);
    const Node::List& items = value.list();
    for (size_t i = 0; i < items.size(); ++i) {
      // Nulls add no element but still count in the path: the item after a leading null is
      // entries[1] in messages and element 0 of the vector.
      if (items[i].is_null()) continue;
      if (items[i].kind() != Node::Kind::kMap) return BadEntry();
      const std::string entry_path = fmt::format("{}[{}]", full, i);
      if (Error error = BindGroup(*key.nested, items[i], level, key.append(member), entry_path)) {
        return error;
      }
    }
    return {};
  }

  // Pushes the level that holds the group, not the group itself, so a key inside looks outward
  // from there. The pop also runs when BindLevel fails, as the error is returned afterwards.
  Error BindGroup(const RecordSpec& record_desc, const Node& group, const Node& level, void* member,
                  const std::string& path) {
    enclosing_.push_back(&level);
    Error error = BindLevel(record_desc, group, member, path);
    enclosing_.pop_back();
    return error;
  }

  // The mappings enclosing the level being bound, outermost first; `Inherit` looks here.
  std::vector<const Node*> enclosing_;
};

}  // namespace

// The key check runs on each call before the document is read, so a clash in the description is
// reported whatever the document holds. The new Binder starts with no enclosing level, so
// top-level keys have nothing to inherit.
Error BindRecord(const RecordSpec& record_desc, const Node& document, void* record) {
  std::set<std::string> names;
  if (Error error = CheckLevel(record_desc, names)) return error;
  return Binder().BindLevel(record_desc, document, record, "");
}

}  // namespace quarnel::frame::conf
