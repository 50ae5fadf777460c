// Any bytes a client sends have one framing: a complete request lies within the bytes, its
// head ends with the empty line, has no line feed without its carriage return and its body
// keeps to the limit, and more bytes after a complete request never change where it ends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "frame/http/request_framing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarnel::frame::http;
  constexpr size_t kMaxHead = 512;
  constexpr size_t kMaxBody = 256;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  RequestFrame frame = FrameRequest(bytes, kMaxHead, kMaxBody);
  if (frame.kind == RequestFrame::Kind::kComplete) {
    if (frame.size > bytes.size() || frame.head_size > frame.size) __builtin_trap();
    if (frame.head_size > kMaxHead || frame.size - frame.head_size > kMaxBody) __builtin_trap();
    if (bytes.substr(frame.head_size - 4, 4) != "\r\n\r\n") __builtin_trap();
    for (size_t i = 0; i < frame.head_size; ++i) {
      if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) __builtin_trap();
    }
    if (frame.expect_line + frame.expect_size > frame.head_size) __builtin_trap();
    std::string more(bytes);
    more += "GET / HTTP/1.1\r\n\r\n";
    RequestFrame again = FrameRequest(more, kMaxHead, kMaxBody);
    if (again.kind != RequestFrame::Kind::kComplete || again.size != frame.size) __builtin_trap();
  }
  if (frame.awaits_continue && frame.expect_line + frame.expect_size > frame.head_size) {
    __builtin_trap();
  }
  return 0;
}
