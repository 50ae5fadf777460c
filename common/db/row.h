// Rows of a read, as the caller's scanner sees them, and the conversions that move a
// column into a record field.
//
// Every column arrives as the server's text form (or NULL). Typed accessors convert that
// text and fail with a conversion error; `Scan` applies the store's rules on top: a NULL
// column leaves the field unchanged, and a failed conversion becomes
// `sql: Scan error on column index <i>, name "<name>": <conversion error>`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/zone.h"
#include "frame/core/clock.h"
#include "frame/core/result.h"

namespace quarnel::db {

struct Column {
  std::string name;      // "table.column" when the DSN sets columnsWithAlias
  bool is_time = false;  // a DATE, DATETIME or TIMESTAMP column
};

// One column value of the current row: its bytes, valid while the scanner runs.
struct Cell {
  const char* data = nullptr;
  size_t size = 0;
  bool null = true;
};

// How column texts become values, from the DSN.
struct ReadSettings {
  bool parse_time = false;  // time columns may be read as timestamps
  const Zone* loc = nullptr;
};

class Row {
 public:
  Row(const std::vector<Column>& columns, const std::vector<Cell>& cells,
      const ReadSettings& settings)
      : columns_(columns), cells_(cells), settings_(settings) {}

  size_t size() const { return columns_.size(); }
  const std::string& name(size_t i) const { return columns_[i].name; }
  bool IsNull(size_t i) const { return cells_[i].null; }
  // The column's text form; empty for NULL.
  std::string_view Bytes(size_t i) const { return {cells_[i].data, cells_[i].size}; }

  // Conversions of a non-NULL column; NULL and malformed texts fail.
  frame::Result<int64_t> Int64(size_t i) const;
  frame::Result<uint64_t> Uint64(size_t i) const;
  frame::Result<double> Double(size_t i) const;
  frame::Result<std::string> Text(size_t i) const;
  // Only time columns of a handle whose DSN sets parseTime convert; their text is read as
  // a reading in the DSN's `loc` zone. Without parseTime they are text and fail here.
  frame::Result<frame::SystemTime> Time(size_t i) const;

 private:
  const std::vector<Column>& columns_;
  const std::vector<Cell>& cells_;
  const ReadSettings& settings_;
};

// Moves column `i` of `row` into `field`: NULL leaves the field as it was; a conversion
// failure leaves it as it was too and returns the scan error naming the column.
frame::Error Scan(const Row& row, size_t i, int64_t& field);
frame::Error Scan(const Row& row, size_t i, uint64_t& field);
frame::Error Scan(const Row& row, size_t i, double& field);
frame::Error Scan(const Row& row, size_t i, std::string& field);
frame::Error Scan(const Row& row, size_t i, frame::SystemTime& field);
frame::Error Scan(const Row& row, size_t i, std::optional<frame::SystemTime>& field);

// Several errors of one read, as one: their texts joined by "; " (empty ones skipped).
frame::Error JoinErrors(const std::vector<frame::Error>& errors);

}  // namespace quarnel::db
