/*
 * Writes values into the "?" marks of a statement, either for a reader of the log or for the
 * server. RenderSqlForLog and InterpolateSql both walk the text with Substitute and let
 * AppendValue choose the form by the value's type; they differ in their callbacks for texts and
 * timestamps. Only InterpolateSql checks the count of values and the doubles, and it does so
 * before it writes anything.
 */
#include "common/db/sql_render.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "common/db/timestamp.h"

namespace quarnel::db {

using frame::Error;
using frame::Result;

namespace {

// Calls render(out, i) in place of the i-th "?", counting from 0, and stops when either the marks
// or the values run out; the remaining text is copied unchanged. Each "?" byte is a mark, as in
// CountPlaceholders, so the two agree.
template <typename Render>
std::string Substitute(std::string_view sql, size_t count, Render&& render) {
  std::string out;
  out.reserve(sql.size() + 16 * count);
  size_t next = 0;
  while (next < count) {
    size_t mark = sql.find('?');
    if (mark == std::string_view::npos) break;
    out.append(sql.data(), mark);
    render(out, next++);
    // Only the rest of the statement is searched, so a "?" inside a value just written is not
    // taken for a mark.
    sql.remove_prefix(mark + 1);
  }
  out.append(sql.data(), sql.size());
  return out;
}

}  // namespace

size_t CountPlaceholders(std::string_view sql) {
  return static_cast<size_t>(std::count(sql.begin(), sql.end(), '?'));
}

std::string FormatDouble(double v) {
  // Fixed notation spells out every place: the largest double takes 309 digits and the smallest,
  // 5e-324, takes "0." and 324 decimals, so both fit.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", v);
  return std::string(buf, end);
}

namespace {

// Writes one bound value into statement text: NULL and numbers as they are, texts and
// timestamps by the caller's rules (quoted for the log, escaped for the server).
template <typename TextFn, typename TimeFn>
void AppendValue(std::string& out, const Value& value, TextFn&& text, TimeFn&& time) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "NULL";
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          out += FormatDouble(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          text(v);
        } else {
          time(v);
        }
      },
      value.rep());
}

}  // namespace

std::string RenderSqlForLog(std::string_view sql, const Params& params, const Zone& zone) {
  return Substitute(sql, params.size(), [&](std::string& out, size_t i) {
    AppendValue(
        out, params[i],
        [&](const std::string& text) {
          out += '\'';
          for (char c : text) {
            if (c == '\'') out += '\\';
            out += c;
          }
          out += '\'';
        },
        [&](const auto& time) {
          out += '\'';
          out += FormatTimeForLog(time, zone);
          out += '\'';
        });
  });
}

Result<std::string> InterpolateSql(std::string_view sql, const Params& params,
                                   const InterpolateOptions& options) {
  size_t placeholders = CountPlaceholders(sql);
  // Substitute would leave surplus marks in the text and drop surplus values without an error, so
  // the counts must match first.
  if (placeholders != params.size()) {
    return Error::Plain(
        fmt::format("sql: expected {} arguments, got {}", placeholders, params.size()));
  }
  for (const Value& p : params) {
    // SQL has no literal for infinity or NaN, and FormatDouble would write a bare word such as
    // inf.
    if (const double* d = std::get_if<double>(&p.rep()); d && !std::isfinite(*d)) {
      return Error::Plain(fmt::format("unsupported double value {}", *d));
    }
  }
  return Substitute(sql, params.size(), [&](std::string& out, size_t i) {
    AppendValue(
        out, params[i], [&](const std::string& text) { out += '\'' + options.escape(text) + '\''; },
        [&](const auto& time) {
          // The zone is dereferenced here, so options.zone must be set when a timestamp is among
          // the values.
          out +=
              '\'' +
              options.escape(FormatTimeParam(TruncateTime(time, options.truncate), *options.zone)) +
              '\'';
        });
  });
}

}  // namespace quarnel::db
