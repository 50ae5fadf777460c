// Where one HTTP/1.1 request ends in the bytes a client has sent so far, so that the HTTP
// servers can gather a whole request without holding a thread and hand it on complete.
//
// A request is its head (request line and header lines, ended by an empty line) and, when
// the head has a Content-Length, that many bytes of body. Bodies of other framings
// (Transfer-Encoding) are not taken: no route of these servers needs them, and a client that
// sends one is told to send a length instead.
//
// Lines end with CR LF. A line feed without its carriage return anywhere in a head refuses
// the request: the HTTP library that answers it skips a header line that ends that way,
// while a framing by CR LF reads it as part of the line it ends, so the two would disagree
// on a Content-Length after it and on where the next request begins.
#pragma once

#include <cstddef>
#include <string_view>

namespace quarnel::frame::http {

struct RequestFrame {
  enum class Kind {
    kIncomplete,      // more bytes are needed
    kComplete,        // the first `size` bytes are one whole request
    kHeadTooLarge,    // no end of the head within the head limit (431)
    kBodyTooLarge,    // a Content-Length above the body limit (413)
    kLengthRequired,  // a Transfer-Encoding body (411)
    kMalformed,       // a Content-Length that is not one decimal number, or a line feed
                      // without its carriage return in the head (400)
  };
  Kind kind = Kind::kIncomplete;
  size_t head_size = 0;  // bytes of the head with its empty line, once it is complete
  size_t size = 0;       // head and body (kComplete)
  // The head is complete, asks "Expect: 100-continue" and the body has not all come: the
  // client may wait for an interim answer before it sends the body. `expect_line` and
  // `expect_size` locate that header line (with its line end) in the bytes.
  bool awaits_continue = false;
  size_t expect_line = 0;
  size_t expect_size = 0;
};

// Frames the request at the start of `bytes`. A head longer than `max_head` bytes, or a body
// longer than `max_body`, is refused before any of it is used.
RequestFrame FrameRequest(std::string_view bytes, size_t max_head, size_t max_body);

}  // namespace quarnel::frame::http
