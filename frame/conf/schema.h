// Declarative descriptions of settings records.
//
// A record is described once, as the ordered list of its keys, each with a type and its
// attributes; the one generic binder (binder.h) reads that description to load a document
// into the record, apply the defaults and run every check, in description order, depth
// first. For example:
//
//   const Schema<LogConf> schema{
//       Field("ServiceName", &LogConf::ServiceName).Optional(),
//       Field("Mode", &LogConf::Mode).Default("console").Options({"console", "file"}),
//       Field("KeepDays", &LogConf::KeepDays).Optional(),
//   };
//
// A key without attributes is required. The attributes:
//   Default(V)      absent: the key takes V, read with the key's type (not checked against
//                   options or range)
//   Optional()      absent or null: the key is left at its zero value; a group's keys too,
//                   defaults included
//   OptionalWith(K) optional while its sibling K is absent; exactly one of the two given fails
//   Options({...})  a given text must be one of these (case-sensitive)
//   Range("[lo:hi)") a given number must lie in the range
//   Inherit()       a group absent at its level is taken from the enclosing levels, innermost
//                   first; a present one is completed with the keys it lacks from there
// Key types follow the member's C++ type: std::string, int64_t, uint32_t, double, bool,
// std::chrono::nanoseconds (a duration text), std::vector<std::string>,
// std::map<std::string, std::string> (names keep their case), a described record (Group),
// a list of them (Groups), or a record whose keys sit at this level (Embedded).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "frame/conf/binder.h"
#include "frame/conf/document.h"
#include "frame/conf/scalar_readers.h"
#include "frame/core/result.h"

namespace quarnel::frame::conf {

// Scalar types first: only they take a default.
enum class KeyType {
  kText,
  kInt64,
  kUint32,
  kFloat,
  kBool,
  kDuration,
  kTexts,
  kTextMap,
  kGroup,
  kGroups,
};

// One key with its type erased, as the binder reads it. Built only by the factories below,
// whose member pointers make `type` and the accessors agree by construction.
struct KeySpec {
  std::string name;  // as spelled in the record; a file key matches it ignoring case
  KeyType type = KeyType::kText;
  bool embedded = false;  // a group whose keys sit at this level; adds no path element
  std::optional<std::string> default_value;
  bool optional = false;
  std::string optional_with;  // the sibling K of optional=K
  std::vector<std::string> options;
  std::optional<NumberRange> range;
  bool inherit = false;
  std::shared_ptr<const RecordSpec> nested;  // the description of a group or a list entry

  std::function<void*(void* record)> member;
  std::function<void(void* member)> clear;    // sets the member to its zero value
  std::function<void*(void* member)> append;  // kGroups: appends a zero entry, returns it

  // Whether any attribute is set; such a key is named in lower case in paths.
  bool HasAttributes() const;
};

struct RecordSpec {
  std::vector<KeySpec> keys;
};

constexpr bool IsScalar(KeyType type) { return type <= KeyType::kDuration; }

// Stops the process when a description misuses an attribute: a programming error, which
// any test that builds the description reveals.
void CheckDescription(bool ok, const char* what);

// A key of record R under construction; the attribute methods return the key.
template <typename R>
class Key {
 public:
  explicit Key(KeySpec record_desc) : spec_(std::move(record_desc)) {}

  Key Default(std::string spelling) && {
    CheckDescription(IsScalar(spec_.type) && !spec_.optional, "Default on a scalar key");
    spec_.default_value = std::move(spelling);
    return std::move(*this);
  }
  Key Optional() && {
    CheckDescription(!spec_.embedded && !spec_.default_value, "Optional without Default");
    spec_.optional = true;
    return std::move(*this);
  }
  Key OptionalWith(std::string sibling) && {
    spec_.optional_with = std::move(sibling);
    return std::move(*this).Optional();
  }
  Key Options(std::vector<std::string> values) && {
    CheckDescription(spec_.type == KeyType::kText && !values.empty(), "Options on a text key");
    spec_.options = std::move(values);
    return std::move(*this);
  }
  Key Range(std::string_view range) && {
    const KeyType type = spec_.type;
    CheckDescription(type == KeyType::kInt64 || type == KeyType::kUint32 || type == KeyType::kFloat,
                     "Range on a number key");
    spec_.range = NumberRange::Parse(range);
    CheckDescription(spec_.range.has_value(), "Range written as [lo:hi)");
    return std::move(*this);
  }
  Key Inherit() && {
    CheckDescription(spec_.type == KeyType::kGroup && !spec_.embedded, "Inherit on a group");
    spec_.inherit = true;
    return std::move(*this);
  }

  const KeySpec& record_desc() const { return spec_; }

 private:
  KeySpec spec_;
};

// The description of record R: its keys in binding order.
template <typename R>
class Schema {
 public:
  Schema(std::initializer_list<Key<R>> keys) {
    auto record_desc = std::make_shared<RecordSpec>();
    for (const Key<R>& key : keys) record_desc->keys.push_back(key.record_desc());
    spec_ = std::move(record_desc);
  }

  const std::shared_ptr<const RecordSpec>& record_desc() const { return spec_; }

  // A new record bound from a document whose top level is a mapping.
  Result<R> Bind(const Node& document) const {
    R record{};
    if (Error error = BindRecord(*spec_, document, &record)) return error;
    return record;
  }

 private:
  std::shared_ptr<const RecordSpec> spec_;
};

namespace internal {

template <typename T>
constexpr KeyType KeyTypeOf() {
  if constexpr (std::is_same_v<T, std::string>)
    return KeyType::kText;
  else if constexpr (std::is_same_v<T, int64_t>)
    return KeyType::kInt64;
  else if constexpr (std::is_same_v<T, uint32_t>)
    return KeyType::kUint32;
  else if constexpr (std::is_same_v<T, double>)
    return KeyType::kFloat;
  else if constexpr (std::is_same_v<T, bool>)
    return KeyType::kBool;
  else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>)
    return KeyType::kDuration;
  else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    return KeyType::kTexts;
  else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    return KeyType::kTextMap;
  } else {
    static_assert(sizeof(T) == 0, "no key type for this member; use Group, Groups or Embedded");
  }
}

template <typename R, typename T>
KeySpec MemberKey(std::string name, KeyType type, T R::*member) {
  KeySpec record_desc;
  record_desc.name = std::move(name);
  record_desc.type = type;
  record_desc.member = [member](void* record) -> void* {
    return &(static_cast<R*>(record)->*member);
  };
  record_desc.clear = [](void* value) { *static_cast<T*>(value) = T{}; };
  return record_desc;
}

}  // namespace internal

template <typename R, typename T>
Key<R> Field(std::string name, T R::*member) {
  return Key<R>(internal::MemberKey(std::move(name), internal::KeyTypeOf<T>(), member));
}

template <typename R, typename G>
Key<R> Group(std::string name, G R::*member, const Schema<G>& schema) {
  KeySpec record_desc = internal::MemberKey(std::move(name), KeyType::kGroup, member);
  record_desc.nested = schema.record_desc();
  return Key<R>(std::move(record_desc));
}

template <typename R, typename G>
Key<R> Groups(std::string name, std::vector<G> R::*member, const Schema<G>& schema) {
  KeySpec record_desc = internal::MemberKey(std::move(name), KeyType::kGroups, member);
  record_desc.nested = schema.record_desc();
  record_desc.append = [](void* list) -> void* {
    return &static_cast<std::vector<G>*>(list)->emplace_back();
  };
  return Key<R>(std::move(record_desc));
}

template <typename R, typename G>
Key<R> Embedded(G R::*member, const Schema<G>& schema) {
  KeySpec record_desc = internal::MemberKey(std::string(), KeyType::kGroup, member);
  record_desc.embedded = true;
  record_desc.nested = schema.record_desc();
  return Key<R>(std::move(record_desc));
}

}  // namespace quarnel::frame::conf
