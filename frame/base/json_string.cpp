#include "frame/base/json_string.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "frame/base/utf8.h"

namespace quarnel::frame {
namespace {

constexpr char kHex[] = "0123456789abcdef";

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;

constexpr bool IsHtml(char c) { return c == '<' || c == '>' || c == '&'; }

// Bytes written as they are: printable ASCII (and DEL) but the quote, the backslash and,
// with HTML escaping, < > &.
template <bool kEscapeHtml>
constexpr std::array<bool, 256> kVerbatim = [] {
  std::array<bool, 256> verbatim{};
  for (int c = 0x20; c < 0x80; ++c) {
    verbatim[c] = c != '"' && c != '\\' && !(kEscapeHtml && IsHtml(static_cast<char>(c)));
  }
  return verbatim;
}();

// Index of the first of the 8 bytes at `p` that needs attention, or 8 when none does.
// Checked a word at a time because most text needs no escape at all. Each test may also
// flag bytes above a flagged one (a borrow runs upward), never one below it, so the lowest
// flag is exact.
template <bool kEscapeHtml>
size_t FirstToEscape(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  // The first byte in the lowest place, so that borrows run toward later bytes.
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  uint64_t control = (x - kOnes * 0x20) & ~x & kHigh;  // a byte below 0x20
  uint64_t flags =
      (x & kHigh) | control | has_zero(x ^ (kOnes * '"')) | has_zero(x ^ (kOnes * '\\'));
  if constexpr (kEscapeHtml) {
    flags |=
        has_zero(x ^ (kOnes * '<')) | has_zero(x ^ (kOnes * '>')) | has_zero(x ^ (kOnes * '&'));
  }
  return static_cast<size_t>(std::countr_zero(flags)) / 8;  // 64 / 8 when none is flagged
}

// Escapes s[i, limit) to `w`, where room for six bytes per byte read is; advances both. A
// valid UTF-8 sequence starting before `limit` is taken whole, so `i` may end past it.
template <bool kEscapeHtml>
void AppendPiece(char*& w, std::string_view s, size_t& i, size_t limit) {
  auto put = [&w](std::string_view text) {
    std::memcpy(w, text.data(), text.size());
    w += text.size();
  };
  auto put_unit = [&w](unsigned code) {
    char esc[6] = {'\\',
                   'u',
                   kHex[(code >> 12) & 0xF],
                   kHex[(code >> 8) & 0xF],
                   kHex[(code >> 4) & 0xF],
                   kHex[code & 0xF]};
    std::memcpy(w, esc, sizeof esc);
    w += sizeof esc;
  };
  while (i < limit) {
    if (i + 8 <= limit) {
      // The whole word is copied, but only its bytes before the first to escape count; with
      // 8 bytes left to read, the room holds at least 48.
      size_t verbatim = FirstToEscape<kEscapeHtml>(s.data() + i);
      std::memcpy(w, s.data() + i, 8);
      w += verbatim;
      i += verbatim;
      if (verbatim == 8) continue;
    } else if (kVerbatim<kEscapeHtml>[static_cast<unsigned char>(s[i])]) {
      *w++ = s[i++];
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          put("\\\"");
          break;
        case '\\':
          put("\\\\");
          break;
        case '\b':
          put("\\b");
          break;
        case '\f':
          put("\\f");
          break;
        case '\n':
          put("\\n");
          break;
        case '\r':
          put("\\r");
          break;
        case '\t':
          put("\\t");
          break;
        default:
          put_unit(c);  // another control character, or < > & with HTML escaping
      }
      ++i;
      continue;
    }
    char32_t code = 0;
    size_t n = DecodeUtf8(s.substr(i), code);
    if (n == 0) {
      put("\\ufffd");
      ++i;
    } else if (code == 0x2028 || code == 0x2029) {
      put_unit(code);
      i += n;
    } else {
      put(s.substr(i, n));
      i += n;
    }
  }
}

}  // namespace

void AppendJsonString(fmt::memory_buffer& out, std::string_view s, JsonEscaping escaping) {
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
    if (escaping == JsonEscaping::kHtml) {
      AppendPiece<true>(w, s, i, limit);
    } else {
      AppendPiece<false>(w, s, i, limit);
    }
    out.resize(static_cast<size_t>(w - out.data()));
  }
  out.push_back('"');
}

bool JsonVerbatim(std::string_view s) {
  for (char c : s) {
    if (!kVerbatim<false>[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

std::string JsonString(std::string_view s, JsonEscaping escaping) {
  fmt::memory_buffer out;
  AppendJsonString(out, s, escaping);
  return fmt::to_string(out);
}

}  // namespace quarnel::frame
