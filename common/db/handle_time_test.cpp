// Timestamps through a handle: parseTime, loc and timeTruncate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "common/db/handle.h"
#include "common/db/testing.h"
#include "common/db/timestamp.h"

namespace quarnel::db {
namespace {

using namespace std::chrono_literals;
using frame::Error;
using frame::SystemTime;
using testing::DatabaseTest;

// 2024-08-06 02:53:00.12 UTC.
const SystemTime kT = SystemTime{} + 1722912780s + 120ms;

class TimeTest : public DatabaseTest {
 protected:
  // Writes `t` through a handle opened with `params` and returns what the column holds,
  // as the server's text.
  std::string StoreAndShow(std::string_view params, SystemTime t) {
    // Opens a handle for each call, so that every case runs under its own DSN parameters.
    auto db = OpenHandle(params);
    if (!db) return "<no handle>";
    auto w = db->Exec("INSERT INTO `tvs` (`name`,`update_time`) VALUES (?,?)", {"t", t});
    EXPECT_TRUE(w.ok()) << w.error().text();
    std::string shown;
    // The cast makes the server render the column, so a mistake in reading times cannot hide one
    // in writing them. If the insert failed, id 0 is looked up and `shown` stays empty.
    Error err =
        db->Query("SELECT CAST(update_time AS CHAR) FROM tvs WHERE id = ?",
                  {w.ok() ? w->insert_id : 0}, [&](const Row& row) { return Scan(row, 0, shown); });
    EXPECT_TRUE(err.ok()) << err.text();
    return shown;
  }
};

TEST_F(TimeTest, SentAsTextInTheLocZone) {
  struct Case {
    const char* params;
    SystemTime t;
    const char* stored;
  };
  // kT is 02:53:00.12 UTC, so adding 879999us gives .999999 of the same second. Shanghai is 8
  // hours ahead, giving 10:53, and an hour's truncation gives 10:00. New York is 4 hours behind in
  // August, giving 22:53 the day before. "%2F" is the escaped slash of the zone name.
  const Case cases[] = {
      // DATETIME(0) cuts the fraction, it does not round.
      {"", kT, "2024-08-06 02:53:00"},
      {"", kT + 879999us, "2024-08-06 02:53:00"},
      {"", kT + 879999999ns, "2024-08-06 02:53:00"},
      {"loc=Asia%2FShanghai", kT, "2024-08-06 10:53:00"},
      {"loc=Asia%2FShanghai&timeTruncate=1h", kT, "2024-08-06 10:00:00"},
      {"interpolateParams=true&loc=America%2FNew_York", kT, "2024-08-05 22:53:00"},
      {"", kZeroTime, "0000-00-00 00:00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StoreAndShow(c.params, c.t), c.stored) << c.params;
  }
}

TEST_F(TimeTest, LocalMeansTheHostZone) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned; afterwards `old` only
  // tells whether TZ was set.
  std::string saved = old ? old : "";
  // Tokyo is 9 hours ahead of UTC, so 02:53 is stored as 11:53.
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  EXPECT_EQ(StoreAndShow("loc=Local", kT), "2024-08-06 11:53:00");
  // Restores the variable, or removes it if there was none, so that later tests in this process
  // see the original zone.
  old ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
  tzset();
}

TEST_F(TimeTest, ParseTimeReadsTimestampsInTheLocZone) {
  Run("INSERT INTO tvs (id, update_time) VALUES (1, '2024-08-06 10:53:00'), (2, NULL),"
      " (3, '0000-00-00 00:00:00')");
  auto db = OpenHandle("parseTime=true&loc=Asia%2FShanghai");
  ASSERT_TRUE(db);
  std::vector<std::optional<SystemTime>> times;
  Error err = db->Query("SELECT update_time FROM tvs ORDER BY id", {}, [&](const Row& row) {
    std::optional<SystemTime> t;
    Error e = Scan(row, 0, t);
    times.push_back(t);
    return e;
  });
  ASSERT_TRUE(err.ok()) << err.text();
  ASSERT_EQ(times.size(), 3u);
  // 10:53 in Shanghai is 02:53 UTC; the column holds whole seconds, so the 120ms of kT are taken
  // off.
  EXPECT_EQ(times[0], kT - 120ms);
  EXPECT_FALSE(times[1].has_value());
  // The zero date is a value of its own, kept apart from NULL, which leaves the optional empty.
  EXPECT_EQ(times[2], kZeroTime);
}

TEST_F(TimeTest, WithoutParseTimeTimesAreText) {
  Run("INSERT INTO tvs (id, update_time) VALUES (1, '2024-08-06 10:53:00')");
  for (const char* params : {"", "interpolateParams=true"}) {
    auto db = OpenHandle(params);
    ASSERT_TRUE(db);
    std::string text;
    std::optional<SystemTime> t;
    // The column is selected twice so that one copy converts to a string while the other fails as
    // a timestamp, which is why the error names index 1.
    Error err =
        db->Query("SELECT update_time, update_time FROM tvs WHERE id = ?", {1}, [&](const Row& r) {
          return JoinErrors({Scan(r, 0, text), Scan(r, 1, t)});
        });
    EXPECT_EQ(text, "2024-08-06 10:53:00");
    EXPECT_FALSE(t.has_value());
    EXPECT_EQ(err.text(),
              "sql: Scan error on column index 1, name \"update_time\": cannot store text "
              "\"2024-08-06 10:53:00\" into a timestamp");
  }
}

}  // namespace
}  // namespace quarnel::db
