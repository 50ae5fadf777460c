// The request as JSON, as the statistics link writes it into its log lines.
//
// Generic over any message, through protobuf reflection:
//   - keys are the declared field names ("TvName", "ID"), in declaration order;
//   - fields with zero values are left out (0, "", false, empty lists and maps, unset
//     messages); a set message field is written even when it is empty;
//   - <, >, & and U+2028, U+2029 are written as \u003c, \u003e, \u0026, \u2028, \u2029,
//     control characters as \n, \r, \t or \u00XX, and each byte that is not part of valid
//     UTF-8 as \ufffd;
//   - enums are written as their numbers, bytes as standard base64, 64-bit integers as
//     plain numbers, map entries ordered by their key text, and a set member of a oneof as
//     an ordinary field;
//   - floating-point values are written in their shortest form, in exponent notation below
//     1e-6 and from 1e21 on; NaN and the infinities cannot be written and fail the encoding
//     with "json: unsupported value: NaN" (or +Inf, -Inf).
#pragma once

#include <fmt/format.h>
#include <google/protobuf/message.h>

#include <string_view>

#include "frame/core/error.h"

namespace quarnel::frame::interceptors {

// Appends `msg` as one JSON object to `out`. On failure `out` holds a partial text.
Error AppendRequestJson(fmt::memory_buffer& out, const google::protobuf::Message& msg);

}  // namespace quarnel::frame::interceptors
