#include "frame/log/encoder.h"

#include <array>

#include "frame/base/json_string.h"

namespace quarnel::frame::log {
namespace {

void Append(fmt::memory_buffer& out, std::string_view s) {
  out.append(s.data(), s.data() + s.size());
}

// The entry's fields as a key-to-value map: later values replace earlier ones.
struct FieldMap {
  std::array<Field, kMaxFields + 3> items;
  size_t size = 0;

  void Put(const Field& f, size_t limit = kMaxFields + 3) {
    for (size_t i = 0; i < size; ++i) {
      if (items[i].key == f.key) {
        items[i] = f;
        return;
      }
    }
    if (size < limit) items[size++] = f;
  }
  void SortByKey() {
    for (size_t i = 1; i < size; ++i) {
      for (size_t j = i; j > 0 && items[j].key < items[j - 1].key; --j) {
        std::swap(items[j], items[j - 1]);
      }
    }
  }
};

constexpr std::string_view ColourCode(Kind kind) {
  switch (kind) {
    case Kind::kError:
    case Kind::kStack:
    case Kind::kSevere:
      return "31";
    case Kind::kInfo:
      return "34";
    case Kind::kSlow:
    case Kind::kDebug:
      return "33";
    case Kind::kStat:
      return "32";
  }
  return "0";
}

void EncodeJson(fmt::memory_buffer& out, std::string_view time, Kind kind, std::string_view content,
                FieldMap& all) {
  all.Put(Field::Text("@timestamp", time));
  all.Put(Field::Text("level", LevelName(kind)));
  all.Put(Field::Text("content", content));
  all.SortByKey();
  out.push_back('{');
  for (size_t i = 0; i < all.size; ++i) {
    const Field& f = all.items[i];
    if (i > 0) out.push_back(',');
    AppendJsonString(out, f.key);
    out.push_back(':');
    if (f.is_bool) {
      Append(out, f.boolean ? "true" : "false");
    } else {
      AppendJsonString(out, f.text);
    }
  }
  Append(out, "}\n");
}

// The keys the facility writes, in ascending byte order, each with its JSON text. Lines whose
// keys are all among them (every line the facility writes) take a path without sorting and
// without escaping the keys: a slot per key, where a later field replaces an earlier one.
constexpr std::array<std::string_view, 8> kKnownKeys = {
    "@timestamp", "caller", "content", "duration", "level", "span", "trace", "truncated"};
constexpr std::array<std::string_view, 8> kKnownKeysJson = {
    "\"@timestamp\":", "\"caller\":", "\"content\":", "\"duration\":",
    "\"level\":",      "\"span\":",   "\"trace\":",   "\"truncated\":"};
constexpr size_t kNotKnown = kKnownKeys.size();

// By length first (every line looks up each of its fields): only "level" and "trace" share
// one, and their first letters tell them apart.
constexpr size_t KnownKeyIndex(std::string_view key) {
  size_t i = kNotKnown;
  switch (key.size()) {
    case 10:
      i = 0;
      break;
    case 6:
      i = 1;
      break;
    case 7:
      i = 2;
      break;
    case 8:
      i = 3;
      break;
    case 5:
      i = key[0] == 'l' ? 4 : 6;
      break;
    case 4:
      i = 5;
      break;
    case 9:
      i = 7;
      break;
  }
  return i != kNotKnown && key == kKnownKeys[i] ? i : kNotKnown;
}
static_assert([] {
  for (size_t i = 0; i < kKnownKeys.size(); ++i) {
    if (KnownKeyIndex(kKnownKeys[i]) != i) return false;
  }
  return KnownKeyIndex("lever") == kNotKnown && KnownKeyIndex("x") == kNotKnown;
}());

// Writes the line when every key is a known one; false (nothing written) otherwise.
bool EncodeJsonKnownKeys(fmt::memory_buffer& out, std::string_view time, bool time_verbatim,
                         Kind kind, std::string_view content, std::span<const Field> fields) {
  std::array<const Field*, kKnownKeys.size()> slots{};
  size_t distinct = 0;
  for (const Field& f : fields) {
    size_t i = KnownKeyIndex(f.key);
    if (i == kNotKnown) return false;
    if (slots[i] == nullptr) {
      // The general path writes only the first kMaxFields distinct fields.
      if (distinct == kMaxFields) continue;
      ++distinct;
    }
    slots[i] = &f;
  }
  const Field time_field =
      time_verbatim ? Field::Verbatim("@timestamp", time) : Field::Text("@timestamp", time);
  const Field level_field = Field::Verbatim("level", LevelName(kind));
  const Field content_field = Field::Text("content", content);
  slots[0] = &time_field;
  slots[2] = &content_field;
  slots[4] = &level_field;
  out.push_back('{');
  bool first = true;
  for (size_t i = 0; i < slots.size(); ++i) {
    const Field* f = slots[i];
    if (f == nullptr) continue;
    if (!first) out.push_back(',');
    first = false;
    Append(out, kKnownKeysJson[i]);
    if (f->is_bool) {
      Append(out, f->boolean ? "true" : "false");
    } else if (f->verbatim) {
      out.push_back('"');
      Append(out, f->text);
      out.push_back('"');
    } else {
      AppendJsonString(out, f->text);
    }
  }
  Append(out, "}\n");
  return true;
}

void EncodePlain(fmt::memory_buffer& out, bool colour, std::string_view time, Kind kind,
                 std::string_view content, const FieldMap& fields) {
  Append(out, time);
  out.push_back('\t');
  if (colour) {
    Append(out, "\x1b[");
    Append(out, ColourCode(kind));
    Append(out, ";1m");
  }
  out.push_back(' ');
  Append(out, LevelName(kind));
  out.push_back(' ');
  if (colour) Append(out, "\x1b[0;22m");
  out.push_back('\t');
  Append(out, content);
  for (size_t i = 0; i < fields.size; ++i) {
    const Field& f = fields.items[i];
    out.push_back('\t');
    Append(out, f.key);
    out.push_back('=');
    Append(out, f.is_bool ? (f.boolean ? "true" : "false") : f.text);
  }
  out.push_back('\n');
}

}  // namespace

void EncodeLine(fmt::memory_buffer& out, Encoding encoding, bool colour, std::string_view time,
                Kind kind, std::string_view content, std::span<const Field> fields,
                bool time_verbatim) {
  if (encoding == Encoding::kJson &&
      EncodeJsonKnownKeys(out, time, time_verbatim, kind, content, fields)) {
    return;
  }
  FieldMap map;
  for (const Field& f : fields) map.Put(f, kMaxFields);
  if (encoding == Encoding::kJson) {
    EncodeJson(out, time, kind, content, map);
  } else {
    EncodePlain(out, colour, time, kind, content, map);
  }
}

}  // namespace quarnel::frame::log
