/*
 * Converts column texts into typed fields. Each Scan overload hands the matching Row accessor to
 * ScanWith, which handles NULL and names the column in a failure; the numeric accessors share
 * ParseNumber. A field is assigned only after its conversion succeeded.
 */
#include "common/db/row.h"

#include <fmt/format.h>

#include <charconv>

#include "common/db/dsn_values.h"
#include "common/db/timestamp.h"
#include "frame/base/text.h"

namespace quarnel::db {

using frame::Error;
using frame::Result;
using frame::SystemTime;

namespace {

// A column text shortened for an error message.
std::string Shown(std::string_view text) {
  constexpr size_t kMax = 64;
  // 64 bytes are shown whole; of 65, the first 64 are quoted and "..." follows outside the quotes.
  if (text.size() <= kMax) return frame::Quote(text);
  return frame::Quote(text.substr(0, kMax)) + "...";
}

Error NullError(std::string_view type) {
  return Error::Plain(fmt::format("converting NULL to {} is unsupported", type));
}

template <typename T>
Result<T> ParseNumber(std::string_view text, std::string_view type) {
  T value{};
  // from_chars ignores the locale and accepts no leading space or plus sign.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // 18446744073709551616 as uint64 ends here, while "-1" as uint64 is a syntax error below.
  if (ec == std::errc::result_out_of_range) {
    return Error::Plain(fmt::format("converting {} to {}: value out of range", Shown(text), type));
  }
  // Checking `end` rejects "12abc", for which from_chars reports success after reading 12.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return Error::Plain(fmt::format("converting {} to {}: invalid syntax", Shown(text), type));
  }
  return value;
}

template <typename T>
Error ScanWith(const Row& row, size_t i, T& field, Result<T> (Row::*convert)(size_t) const) {
  // Returns before the accessor runs, so its NULL error is seen only by direct callers of the
  // accessor.
  if (row.IsNull(i)) return {};
  Result<T> v = (row.*convert)(i);
  if (!v.ok()) {
    return Error::Plain(fmt::format("sql: Scan error on column index {}, name {}: {}", i,
                                    frame::Quote(row.name(i)), v.error().text()));
  }
  field = std::move(v).value();
  return {};
}

}  // namespace

Result<int64_t> Row::Int64(size_t i) const {
  if (IsNull(i)) return NullError("int64");
  return ParseNumber<int64_t>(Bytes(i), "int64");
}

Result<uint64_t> Row::Uint64(size_t i) const {
  if (IsNull(i)) return NullError("uint64");
  return ParseNumber<uint64_t>(Bytes(i), "uint64");
}

Result<double> Row::Double(size_t i) const {
  if (IsNull(i)) return NullError("double");
  return ParseNumber<double>(Bytes(i), "double");
}

Result<std::string> Row::Text(size_t i) const {
  if (IsNull(i)) return NullError("text");
  return std::string(Bytes(i));
}

Result<SystemTime> Row::Time(size_t i) const {
  if (IsNull(i)) return NullError("timestamp");
  // Both conditions are needed: a text column fails even with parseTime set, and a DATETIME fails
  // without it.
  if (!columns_[i].is_time || !settings_.parse_time) {
    return Error::Plain(fmt::format("cannot store text {} into a timestamp", Shown(Bytes(i))));
  }
  // `loc` is dereferenced, so it must be set whenever parse_time is true.
  return ParseTimeText(Bytes(i), *settings_.loc);
}

Error Scan(const Row& row, size_t i, int64_t& field) {
  return ScanWith(row, i, field, &Row::Int64);
}
Error Scan(const Row& row, size_t i, uint64_t& field) {
  return ScanWith(row, i, field, &Row::Uint64);
}
Error Scan(const Row& row, size_t i, double& field) {
  return ScanWith(row, i, field, &Row::Double);
}
Error Scan(const Row& row, size_t i, std::string& field) {
  return ScanWith(row, i, field, &Row::Text);
}
Error Scan(const Row& row, size_t i, SystemTime& field) {
  return ScanWith(row, i, field, &Row::Time);
}
Error Scan(const Row& row, size_t i, std::optional<SystemTime>& field) {
  SystemTime t{};
  // ScanWith also reports success for NULL, so without this check the default `t` would overwrite
  // the field.
  if (row.IsNull(i)) return {};
  if (Error err = ScanWith(row, i, t, &Row::Time)) return err;
  field = t;
  return {};
}

Error JoinErrors(const std::vector<Error>& errors) {
  std::string text;
  for (const Error& e : errors) {
    // Successful entries add no separator: ok, "a", ok, "b" becomes "a; b".
    if (e.ok()) continue;
    if (!text.empty()) text += "; ";
    text += e.text();
  }
  // If no entry failed, the result is itself a success.
  return text.empty() ? Error() : Error::Plain(std::move(text));
}

}  // namespace quarnel::db
