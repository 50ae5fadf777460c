/*
 * Finds the end of the first request by scanning the bytes from their start on each call, with no
 * state kept between calls, so a caller can simply ask again with a longer buffer. It settles
 * where the head ends, walks the header lines for a length, then compares that length with the
 * bytes at hand. The first check that fails decides the kind, so their order is part of the
 * result.
 */
#include "frame/http/request_framing.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace quarnel::frame::http {
namespace {

// Sizes are compared first because this form of std::equal reads as many characters of `b` as `a`
// has. The casts keep bytes above 127 from reaching std::tolower as negative values, which is
// undefined.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A Content-Length value: decimal digits only, saturating far above any body limit.
std::optional<size_t> ParseLength(std::string_view text) {
  // At most 18 digits, leading zeros included, so the sum below cannot overflow a 64-bit size_t.
  if (text.empty() || text.size() > 18) return std::nullopt;
  size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  return value;
}

// True when a line feed in `head` lacks its carriage return.
bool HasBareLineFeed(std::string_view head) {
  for (size_t at = head.find('\n'); at != std::string_view::npos; at = head.find('\n', at + 1)) {
    if (at == 0 || head[at - 1] != '\r') return true;
  }
  return false;
}

}  // namespace

RequestFrame FrameRequest(std::string_view bytes, size_t max_head, size_t max_body) {
  RequestFrame frame;
  const size_t end = bytes.substr(0, max_head).find("\r\n\r\n");
  // Refused as soon as it arrives: no later byte can mend it.
  if (HasBareLineFeed(bytes.substr(0, end == std::string_view::npos ? max_head : end + 4))) {
    frame.kind = RequestFrame::Kind::kMalformed;
    return frame;
  }
  if (end == std::string_view::npos) {
    // The search above stops at `max_head`, so once that many bytes are here without an empty
    // line, more bytes cannot complete the head.
    if (bytes.size() >= max_head) frame.kind = RequestFrame::Kind::kHeadTooLarge;
    return frame;
  }
  frame.head_size = end + 4;

  std::optional<size_t> length;
  bool expects_continue = false;
  // Header lines start after the request line; the head ends with an empty line.
  size_t line = bytes.find("\r\n") + 2;
  // The last header line ends at `end`, which moves `line` to `end + 2` and stops the loop;
  // without header lines it starts there.
  while (line < end + 2) {
    const size_t line_end = bytes.find("\r\n", line);
    std::string_view text = bytes.substr(line, line_end - line);
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
      std::string_view name = text.substr(0, colon);
      std::string_view value = Trim(text.substr(colon + 1));
      if (SameName(name, "Content-Length")) {
        std::optional<size_t> parsed = ParseLength(value);
        // Two different lengths could frame the request two ways: refuse it.
        if (!parsed || (length && *length != *parsed)) {
          frame.kind = RequestFrame::Kind::kMalformed;
          return frame;
        }
        length = parsed;
      } else if (SameName(name, "Transfer-Encoding")) {
        frame.kind = RequestFrame::Kind::kLengthRequired;
        return frame;
      } else if (SameName(name, "Expect") && SameName(value, "100-continue")) {
        expects_continue = true;
        frame.expect_line = line;
        frame.expect_size = line_end + 2 - line;
      }
    }
    line = line_end + 2;
  }

  const size_t body = length.value_or(0);
  if (body > max_body) {
    frame.kind = RequestFrame::Kind::kBodyTooLarge;
    return frame;
  }
  // `head_size` never exceeds the bytes at hand, so the difference cannot wrap. A 41-byte head
  // with length 4 and 9 bytes after it gives size 45; the other 5 bytes stay outside the frame.
  if (bytes.size() - frame.head_size >= body) {
    frame.kind = RequestFrame::Kind::kComplete;
    frame.size = frame.head_size + body;
    return frame;
  }
  frame.awaits_continue = expects_continue;
  return frame;
}

}  // namespace quarnel::frame::http
