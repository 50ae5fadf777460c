// SearchTv through the real binary: the LIKE pattern, the empty text, rows with id 0, and
// a data source without parseTime.
#include <gtest/gtest.h>

#include "tests/process/logic_service.h"

namespace quarnel::testing {
namespace {

// The fixed front of the search statement, up to the quoted pattern. Searches() recognises a
// search by this prefix, and one test completes it with the pattern and the limit, so it has to
// match the logged text character for character.
constexpr std::string_view kNameSearch =
    "SELECT `tvs`.`id`,`tvs`.`name`,`tvs`.`url`,`tvs`.`address`,`tvs`.`update_time` FROM `tvs` "
    "WHERE name LIKE ";

// MySQL replaces an inserted id of 0 with the next auto-increment value unless
// NO_AUTO_VALUE_ON_ZERO is set. The mode holds for one session, so SET and INSERT travel in one
// text. Row 2 has a NULL time, which leaves three rows with a time to read.
constexpr const char* kRows =
    "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_AUTO_VALUE_ON_ZERO'); "
    "INSERT INTO tvs (id, name, url, address, update_time) VALUES "
    "(0, 'CCTV-0', 'http://zero', '', '2024-01-01 00:00:00'), "
    "(1, 'CCTV-1', 'http://one', 'a1', '2024-08-06 02:53:00'), "
    "(2, 'CCTV_2', 'http://two', '', NULL), "
    "(3, 'news', 'http://three', '', '2025-01-02 03:04:05')";

// Both services hold the same rows and differ only in parseTime. The tests only search, so they
// can share the services in any order.
class SearchTvTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = db::testing::TestServer::FromEnvironment();
    // The service pointers stay null here, and SetUp skips each test before using them.
    if (!server_) return;
    service_ = std::make_unique<QuarnelService>(*server_, "parseTime=true");
    service_->Run(kRows);
    text_times_ = std::make_unique<QuarnelService>(*server_, "");
    text_times_->Run(kRows);
  }
  static void TearDownTestSuite() {
    service_.reset();
    text_times_.reset();
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "needs the test database server";
    ASSERT_TRUE(service_->ready()) << service_->Stderr();
    ASSERT_TRUE(text_times_->ready()) << text_times_->Stderr();
  }

  // Counts over the whole log since the process started, so a test compares the count before and
  // after its call.
  static size_t Searches(QuarnelService& service) {
    size_t n = 0;
    for (const SqlRecord& r : service.SqlLog()) n += r.sql.starts_with(kNameSearch) ? 1 : 0;
    return n;
  }

  static inline std::optional<db::testing::TestServer> server_;
  static inline std::unique_ptr<QuarnelService> service_;
  static inline std::unique_ptr<QuarnelService> text_times_;
};

TEST_F(SearchTvTest, NamesMatchAsLikePatternWithoutIdZero) {
  struct Case {
    std::string name;
    std::vector<uint64_t> want;
  };
  // The text is searched as '%text%': "V_" becomes '%V_%' and fits CCTV-1 and CCTV_2, while "V_2"
  // also needs a 2 after the free character and fits only CCTV_2.
  const Case cases[] = {
      {"CCTV", {1, 2}},  // the row with id 0 matches but is left out
      {"%", {1, 2, 3}}, {"V_2", {2}},    {"V_", {1, 2}},  // "_" is any one character
      {"CCTV-1", {1}},  {"nothing", {}},
  };
  for (const Case& c : cases) {
    pb::SearchTvReplay reply;
    grpc::Status status = service_->SearchTv(c.name, &reply);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(IdsOf(reply), c.want) << c.name;
  }
  pb::SearchTvReplay one;
  ASSERT_TRUE(service_->SearchTv("CCTV-1", &one).ok());
  ASSERT_EQ(one.tv_size(), 1);
  EXPECT_EQ(one.tv(0).name(), "CCTV-1");
  EXPECT_EQ(one.tv(0).url(), "http://one");
  auto last = service_->SqlLog().back();
  EXPECT_EQ(last.sql, std::string(kNameSearch) + "'%CCTV-1%' LIMIT 9000");
  EXPECT_EQ(last.rows, 1);
}

TEST_F(SearchTvTest, EmptyTextTouchesNothing) {
  size_t before = Searches(*service_);
  pb::SearchTvReplay reply;
  ASSERT_TRUE(service_->SearchTv("", &reply).ok());
  EXPECT_EQ(reply.tv_size(), 0);
  // Zero bytes means that no field of the reply is set, not just that the list is empty.
  EXPECT_EQ(reply.ByteSizeLong(), 0u);
  EXPECT_EQ(Searches(*service_), before);
}

TEST_F(SearchTvTest, WithoutParseTimeEveryRowIsStillAnswered) {
  pb::SearchTvReplay reply;
  ASSERT_TRUE(text_times_->SearchTv("%", &reply).ok());
  EXPECT_EQ(IdsOf(reply), (std::vector<uint64_t>{1, 2, 3}));
  ASSERT_EQ(reply.tv_size(), 3);
  EXPECT_EQ(reply.tv(2).name(), "news");
  EXPECT_EQ(reply.tv(2).url(), "http://three");
  // The time columns could not be read; the SQL log tells, the reply does not.
  SqlRecord last = text_times_->SqlLog().back();
  // Four, not three: the statement has no condition on the id, so the row with id 0 is read and
  // counted, though the reply omits it.
  EXPECT_EQ(last.rows, 4);
  EXPECT_TRUE(last.error.starts_with("sql: Scan error on column index 4, name \"update_time\": "))
      << last.error;
  // The leading "; " makes this match an error joined on after the first one.
  EXPECT_NE(last.error.find("; sql: Scan error on column index 4"), std::string::npos)
      << "one error for each of the three rows with a time";
}

}  // namespace
}  // namespace quarnel::testing
