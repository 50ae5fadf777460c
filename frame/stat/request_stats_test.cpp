// The collector in a process of its own: the log facility and the remote report are set once
// per process, and this test needs both on.
#include "frame/stat/request_stats.h"

#include <gtest/gtest.h>

#include <chrono>

#include "frame/log/console_capture.h"
#include "frame/log/log.h"
#include "frame/stat/remote_report.h"
#include "tests/support/report_receiver.h"

namespace quarnel::frame::stat {
namespace {

using std::chrono::milliseconds;
using Receiver = quarnel::testing::ReportReceiver;

// The last report of a stopping process: the partial minute, sent and written once, and
// nothing after it; nothing at all from a collector that never recorded a request.
TEST(RequestStatsTest, TheLastReportComesOnceAndOnlyAfterRequests) {
  log::ConsoleCapture console;
  Receiver receiver;
  InstallRemoteReport(receiver.Url());
  LogConf conf;
  conf.Level = "info";
  conf.Stat = true;
  ASSERT_TRUE(log::SetUp(conf).ok());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);

  auto idle = std::make_shared<RequestStats>("idle");
  EXPECT_EQ(idle->ReportLast(deadline), "");

  auto stats = std::make_shared<RequestStats>("svc");
  stats->Add(milliseconds(3));
  stats->Add(milliseconds(5));
  EXPECT_EQ(stats->ReportLast(deadline), "");
  stats->Add(milliseconds(7));
  stats->Report();
  EXPECT_EQ(stats->ReportLast(deadline), "");

  const std::vector<std::string> bodies = receiver.Bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies[0].find(R"("name":"svc")"), std::string::npos) << bodies[0];
  log::Flush();
  const std::string out = console.out().Read();
  EXPECT_EQ(out.find("(idle)"), std::string::npos) << out;
  const size_t line = out.find("(svc) - qps: 0.0/s, drops: 0, avg time: 4.0ms");
  ASSERT_NE(line, std::string::npos) << out;
  EXPECT_EQ(out.find("(svc)", line + 1), std::string::npos) << out;
}

}  // namespace
}  // namespace quarnel::frame::stat
