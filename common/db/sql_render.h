// Statement texts with their values written in: the SQL of an SQL log record, and the text
// sent when the DSN asks for client-side substitution (`interpolateParams`).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/db/value.h"
#include "common/db/zone.h"
#include "frame/core/result.h"

namespace quarnel::db {

// For reading only: each "?" from left to right replaced by its value; texts in single
// quotes with a backslash before every single quote inside, integers in decimal, doubles in
// shortest fixed notation, timestamps as FormatTimeForLog in `zone` within single quotes,
// NULL for a null value. "?" beyond the values stay as they are.
std::string RenderSqlForLog(std::string_view sql, const Params& params, const Zone& zone);

// Escapes text for a single-quoted literal of the connection it will be sent on.
using LiteralEscaper = std::function<std::string(std::string_view)>;

struct InterpolateOptions {
  const Zone* zone;             // timestamps are written in this zone
  frame::Duration truncate{0};  // and truncated to this unit first
  LiteralEscaper escape;        // texts and timestamps go through it inside single quotes
};

// The statement to send with its values substituted. Fails when the number of "?" differs
// from the number of values or a double is not finite.
frame::Result<std::string> InterpolateSql(std::string_view sql, const Params& params,
                                          const InterpolateOptions& options);

// Number of "?" in `sql`.
size_t CountPlaceholders(std::string_view sql);

// The shortest fixed-notation text that reads back as `v`.
std::string FormatDouble(double v);

}  // namespace quarnel::db
