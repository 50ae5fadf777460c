/*
 * Checks how Scan moves one cell of a row into a C++ variable and how JoinErrors folds several
 * errors into one. The Scan tests share a fixture of four columns, of which only update_time is
 * marked as a time column. A test fills the cells and then builds a fresh Row for each call, so a
 * changed setting takes effect at the next Scan.
 */
#include "common/db/row.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quarnel::db {
namespace {

using namespace std::chrono_literals;

// An empty string still gives a cell that is not NULL: its length is 0 and its null flag false.
Cell Text(const char* s) { return Cell{s, std::strlen(s), false}; }

struct RowFixture {
  std::vector<Column> columns{{"id"}, {"name"}, {"update_time", true}, {"note"}};
  std::vector<Cell> cells;
  Zone loc = Zone::Utc();
  // Points at this object's own loc, so a copied fixture would go on using the zone of the first
  // one.
  ReadSettings settings{false, &loc};
  Row row() const { return Row(columns, cells, settings); }
};

TEST(Scan, NullLeavesTheFieldAlone) {
  RowFixture f;
  f.cells = {Cell{}, Cell{}, Cell{}, Cell{}};
  int64_t id = 7;
  std::string name = "kept";
  std::optional<frame::SystemTime> t = frame::SystemTime{} + 5s;
  EXPECT_TRUE(Scan(f.row(), 0, id).ok());
  EXPECT_TRUE(Scan(f.row(), 1, name).ok());
  EXPECT_TRUE(Scan(f.row(), 2, t).ok());
  EXPECT_EQ(id, 7);
  EXPECT_EQ(name, "kept");
  EXPECT_EQ(t, frame::SystemTime{} + 5s);
}

TEST(Scan, TimeColumnsNeedParseTime) {
  RowFixture f;
  f.cells = {Text("1"), Text("x"), Text("2024-08-06 02:53:00"), Text("n")};
  std::optional<frame::SystemTime> t;
  frame::Error err = Scan(f.row(), 2, t);
  EXPECT_EQ(err.text(),
            "sql: Scan error on column index 2, name \"update_time\": cannot store text "
            "\"2024-08-06 02:53:00\" into a timestamp");
  EXPECT_FALSE(t.has_value());

  f.settings.parse_time = true;
  ASSERT_TRUE(Scan(f.row(), 2, t).ok());
  // 1722912780 s after the epoch is 2024-08-06 02:53:00 in UTC, the fixture's zone.
  EXPECT_EQ(t, frame::SystemTime{} + 1722912780s);
  // A text column is no timestamp, parseTime or not.
  EXPECT_FALSE(Scan(f.row(), 3, t).ok());
}

TEST(Scan, ConversionErrorsNameTheColumn) {
  RowFixture f;
  f.cells = {Text("12x"), Text("99999999999999999999"), Text(""), Text("1.5")};
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  EXPECT_EQ(Scan(f.row(), 0, i).text(),
            "sql: Scan error on column index 0, name \"id\": converting \"12x\" to int64: invalid "
            "syntax");
  // Twenty digits exceed the int64 maximum, 9223372036854775807, so this is a range error and not
  // a syntax error.
  EXPECT_EQ(Scan(f.row(), 1, i).text(),
            "sql: Scan error on column index 1, name \"name\": converting \"99999999999999999999\" "
            "to int64: value out of range");
  EXPECT_TRUE(Scan(f.row(), 3, d).ok());
  EXPECT_EQ(d, 1.5);
  EXPECT_FALSE(Scan(f.row(), 3, u).ok());
  EXPECT_EQ(i, 0);
}

TEST(JoinErrors, JoinsWithSemicolons) {
  EXPECT_TRUE(JoinErrors({frame::Error(), frame::Error()}).ok());
  EXPECT_EQ(JoinErrors({frame::Error::Plain("a"), frame::Error(), frame::Error::Plain("b")}).text(),
            "a; b");
}

}  // namespace
}  // namespace quarnel::db
