#include "frame/log/encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace quarnel::frame::log {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that a JSON string may carry as they are: printable ASCII but quote and backslash.
constexpr std::array<bool, 256> kVerbatim = [] {
  std::array<bool, 256> verbatim{};
  for (int c = 0x20; c < 0x80; ++c) verbatim[c] = c != '"' && c != '\\';
  return verbatim;
}();

void Append(fmt::memory_buffer& out, std::string_view s) {
  out.append(s.data(), s.data() + s.size());
}

// Index of the first of the 8 bytes at `p` that needs attention (not printable ASCII, or a
// quote or a backslash), or 8 when none does. Checked a word at a time because most text
// needs no escape at all. Each test below may also flag bytes above a flagged one (a borrow
// runs upward), never one below it, so the lowest flag is exact.
size_t FirstToEscape(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  // The first byte in the lowest place, so that borrows run toward later bytes.
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  uint64_t control = (x - kOnes * 0x20) & ~x & kHigh;  // a byte below 0x20
  uint64_t flags =
      (x & kHigh) | control | has_zero(x ^ (kOnes * '"')) | has_zero(x ^ (kOnes * '\\'));
  return static_cast<size_t>(std::countr_zero(flags)) / 8;  // 64 / 8 when none is flagged
}

// Length of the valid UTF-8 sequence at s[i] (a non-ASCII lead byte), or 0 when the byte at
// s[i] does not start one. Overlong forms, surrogates and values above U+10FFFF are invalid.
size_t Utf8Length(std::string_view s, size_t i, uint32_t* rune) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return k < s.size() && at(k) >= lo && at(k) <= hi;
  };
  unsigned c = at(i);
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(i + 1)) return 0;
    *rune = (c & 0x1F) << 6 | (at(i + 1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned hi = c == 0xED ? 0x9F : 0xBF;
    if (!cont(i + 1, lo, hi) || !cont(i + 2)) return 0;
    *rune = (c & 0x0F) << 12 | (at(i + 1) & 0x3F) << 6 | (at(i + 2) & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    if (!cont(i + 1, lo, hi) || !cont(i + 2) || !cont(i + 3)) return 0;
    *rune =
        (c & 0x07) << 18 | (at(i + 1) & 0x3F) << 12 | (at(i + 2) & 0x3F) << 6 | (at(i + 3) & 0x3F);
    return 4;
  }
  return 0;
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

// Escapes s[i, limit) to `w`, where room for six bytes per byte read is; advances both. A
// valid UTF-8 sequence starting before `limit` is taken whole, so `i` may end past it.
void AppendJsonPiece(char*& w, std::string_view s, size_t& i, size_t limit) {
  auto put = [&w](std::string_view text) {
    std::memcpy(w, text.data(), text.size());
    w += text.size();
  };
  while (i < limit) {
    if (i + 8 <= limit) {
      // The whole word is copied, but only its bytes before the first to escape count; with
      // 8 bytes left to read, the room holds at least 48.
      size_t verbatim = FirstToEscape(s.data() + i);
      std::memcpy(w, s.data() + i, 8);
      w += verbatim;
      i += verbatim;
      if (verbatim == 8) continue;
    } else if (kVerbatim[static_cast<unsigned char>(s[i])]) {
      *w++ = s[i++];
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      *w++ = '\\';
      switch (c) {
        case '"':
        case '\\':
          *w++ = static_cast<char>(c);
          break;
        case '\b':
          *w++ = 'b';
          break;
        case '\f':
          *w++ = 'f';
          break;
        case '\n':
          *w++ = 'n';
          break;
        case '\r':
          *w++ = 'r';
          break;
        case '\t':
          *w++ = 't';
          break;
        default:
          put("u00");
          *w++ = kHex[c >> 4];
          *w++ = kHex[c & 0xF];
      }
      ++i;
      continue;
    }
    uint32_t rune = 0;
    size_t n = Utf8Length(s, i, &rune);
    if (n == 0) {
      put("\\ufffd");
      ++i;
    } else if (rune == 0x2028 || rune == 0x2029) {
      put(rune == 0x2028 ? "\\u2028" : "\\u2029");
      i += n;
    } else {
      put(s.substr(i, n));
      i += n;
    }
  }
}

}  // namespace

void AppendJsonString(fmt::memory_buffer& out, std::string_view s) {
  // Written through a pointer into room for the longest result of a piece of the text (six
  // bytes for each byte read, as \ufffd), then cut to what was written: one size check per
  // piece instead of one per byte. The pieces keep that room small for long texts.
  constexpr size_t kPiece = 4096;
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    const size_t limit = std::min(s.size(), i + kPiece);
    const size_t first = out.size();
    out.resize(first + 6 * (limit - i));
    char* w = out.data() + first;
    AppendJsonPiece(w, s, i, limit);
    out.resize(static_cast<size_t>(w - out.data()));
  }
  out.push_back('"');
}

void EncodeLine(fmt::memory_buffer& out, Encoding encoding, bool colour, std::string_view time,
                Kind kind, std::string_view content, std::span<const Field> fields) {
  FieldMap map;
  for (const Field& f : fields) map.Put(f, kMaxFields);
  if (encoding == Encoding::kJson) {
    EncodeJson(out, time, kind, content, map);
  } else {
    EncodePlain(out, colour, time, kind, content, map);
  }
}

}  // namespace quarnel::frame::log
