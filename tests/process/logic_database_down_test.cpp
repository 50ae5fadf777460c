// The three methods while the database is down, and again once it is back, without a
// restart of the service: SearchTv answers an empty reply, Auth the store's error as
// 2 UNKNOWN, UpdateTv at once.
#include <gtest/gtest.h>

#include "tests/process/logic_service.h"

namespace quarnel::testing {
namespace {

pb::UpdateTvReq Report(uint64_t id, std::string name, std::string url) {
  pb::UpdateTvReq req;
  req.set_id(id);
  req.set_name(std::move(name));
  req.set_url(std::move(url));
  return req;
}

TEST(DatabaseDownTest, AnswersWhileDownAndRecoversWithoutRestart) {
  if (!db::testing::TestServer::FromEnvironment()) {
    GTEST_SKIP() << "needs the test environment";
  }
  db::testing::OwnServer own;
  ASSERT_TRUE(own.server()) << "cannot start a database server of the test's own";
  QuarnelService service(*own.server(), "parseTime=true");
  ASSERT_TRUE(service.ready()) << service.Stderr();
  service.Run("INSERT INTO tvs (id, name, url) VALUES (1, 'CCTV-1', 'http://one')");
  bool enable = true;
  ASSERT_TRUE(service.Auth("known", &enable).ok());
  pb::SearchTvReplay before;
  ASSERT_TRUE(service.SearchTv("CCTV", &before).ok());
  ASSERT_EQ(IdsOf(before), std::vector<uint64_t>{1});

  own.Stop();
  pb::SearchTvReplay down;
  grpc::Status search = service.SearchTv("CCTV", &down);
  EXPECT_TRUE(search.ok()) << search.error_message();
  EXPECT_EQ(down.tv_size(), 0);

  grpc::Status auth = service.Auth("new", &enable);
  EXPECT_EQ(auth.error_code(), grpc::UNKNOWN);
  EXPECT_FALSE(auth.error_message().empty());
  // The lookup failed first (its record is in the SQL log); the insert that followed could
  // not even start its transaction, and its error is the answer.
  bool lookup_failed = false;
  for (const SqlRecord& r : service.SqlLog()) {
    lookup_failed |= r.sql.ends_with("WHERE mac = 'new'") && !r.error.empty();
  }
  EXPECT_TRUE(lookup_failed);

  // Reports are answered at once; their work fails in the background and is dropped.
  grpc::Status by_id = service.UpdateTv(Report(1, "", ""));
  EXPECT_TRUE(by_id.ok()) << by_id.error_message();
  grpc::Status by_url = service.UpdateTv(Report(0, "lost", "http://lost"));
  EXPECT_TRUE(by_url.ok()) << by_url.error_message();
  EXPECT_TRUE(Eventually([&] {
    for (const SqlRecord& r : service.SqlLog()) {
      if (r.sql.ends_with("WHERE url = 'http://lost'") && !r.error.empty()) return true;
    }
    return false;
  }));

  own.Restart();
  EXPECT_TRUE(Eventually([&] { return service.Auth("known", &enable).ok(); }));
  EXPECT_FALSE(enable);
  pb::SearchTvReplay after;
  ASSERT_TRUE(service.SearchTv("CCTV", &after).ok());
  EXPECT_EQ(IdsOf(after), std::vector<uint64_t>{1});
  ASSERT_TRUE(service.UpdateTv(Report(0, "after", "http://after")).ok());
  EXPECT_TRUE(Eventually([&] {
    return service.Select("SELECT name FROM {db}.tvs WHERE url = 'http://after'") ==
           std::vector<std::string>{"after"};
  }));
  EXPECT_EQ(service.Select("SELECT COUNT(*) FROM {db}.tvs WHERE url = 'http://lost'"),
            std::vector<std::string>{"0"})
      << "a failed report is not retried";
}

}  // namespace
}  // namespace quarnel::testing
