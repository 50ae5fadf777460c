#include "frame/stat/remote_report.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "frame/log/console_capture.h"
#include "frame/stat/request_stats.h"
#include "tests/support/report_receiver.h"

namespace quarnel::frame::stat {
namespace {

using std::chrono::milliseconds;
using Receiver = quarnel::testing::ReportReceiver;

RequestReport Sample() {
  RequestReport r;
  r.Name = "quarnel.rpc";
  r.Timestamp = 1709647629;
  r.Pid = 4242;
  r.ReqsPerSecond = 0.1f;
  r.Average = 3.7f;
  r.Median = 1e-7f;
  r.Top90th = 16777217.0f;  // not a float: reads back as 16777216
  r.Top99th = 0;
  r.Top99p9th = 1e21f;
  return r;
}

TEST(RemoteReportTest, JsonKeysInOrderAndShortestFloats) {
  EXPECT_EQ(ReportJson(Sample()),
            R"({"name":"quarnel.rpc","tm":1709647629,"pid":4242,"qps":0.1,"drops":0,)"
            R"("avg":3.7,"med":1e-7,"t90":16777216,"t99":0,"t99p9":1e+21})");
  RequestReport odd;
  odd.Name = "a<b>&\"c\"";
  EXPECT_TRUE(ReportJson(odd).starts_with(R"({"name":"a\u003cb\u003e\u0026\"c\"",)"));
}

TEST(RemoteReportTest, PostsTheReportAsJson) {
  Receiver receiver(200);
  EXPECT_TRUE(PostReport(receiver.Url(), Sample()).ok());
  EXPECT_EQ(receiver.Bodies(), std::vector<std::string>{ReportJson(Sample())});
  EXPECT_EQ(receiver.ContentTypes(), std::vector<std::string>{"application/json; charset=utf-8"});
}

TEST(RemoteReportTest, CredentialsInTheUrlGoAsBasicAuthorisation) {
  Receiver receiver(200);
  EXPECT_TRUE(PostReport(receiver.Url("reporter:pw-Zq81@"), Sample()).ok());
  EXPECT_TRUE(PostReport(receiver.Url(), Sample()).ok());
  EXPECT_EQ(receiver.Authorizations(),
            (std::vector<std::string>{"Basic cmVwb3J0ZXI6cHctWnE4MQ==", ""}));
}

TEST(RemoteReportTest, AnotherStatusWritesItsLineAndFails) {
  log::ConsoleCapture console;
  Receiver receiver(500);
  Error err = PostReport(receiver.Url(), Sample());
  EXPECT_EQ(err.text(), "submit failed");
  std::string errors = console.err().Read();
  EXPECT_NE(errors.find("write report failed, code: 500, reason: 500 Internal Server Error"),
            std::string::npos)
      << errors;
}

TEST(RemoteReportTest, TransportFailuresCarryTheirOwnText) {
  // A port that was just free: bound for a moment, never listened on.
  int port = 0;
  {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    close(fd);
  }
  Error err = PostReport("http://127.0.0.1:" + std::to_string(port) + "/r", Sample());
  EXPECT_NE(err.text().find("connection failed"), std::string::npos) << err.text();
  // A password in the URL's user part is never shown.
  err = PostReport("http://reporter:pw-Zq81@127.0.0.1:" + std::to_string(port) + "/r", Sample());
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(err.text().find("pw-Zq81"), std::string::npos) << err.text();
  EXPECT_NE(err.text().find("reporter:******@"), std::string::npos) << err.text();
}

TEST(RemoteReportTest, AnEndpointThatNeverAnswersIsCutAtFiveSeconds) {
  Receiver receiver(200, std::chrono::seconds(6));
  auto start = std::chrono::steady_clock::now();
  Error err = PostReport(receiver.Url(), Sample());
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(err.ok());
  EXPECT_LT(took, std::chrono::milliseconds(6500));
}

// A drain's last report has less than 5 s left: its deadline cuts the exchange, the wait for
// an exchange still running included.
TEST(RemoteReportTest, ADeadlineCutsTheExchangeAndTheWaitForTheOneBefore) {
  Receiver slow(200, std::chrono::seconds(3));
  auto start = std::chrono::steady_clock::now();
  Error err = PostReport(slow.Url(), Sample(), start + milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1500));
  EXPECT_FALSE(err.ok());

  std::thread before([&] { (void)PostReport(slow.Url(), Sample()); });
  ASSERT_TRUE([&] {  // until the exchange before has reached the endpoint
    for (int i = 0; i < 500 && slow.Bodies().size() < 2; ++i) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    return slow.Bodies().size() == 2;
  }());
  Receiver fast(200);
  start = std::chrono::steady_clock::now();
  err = PostReport(fast.Url(), Sample(), start + milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1500));
  EXPECT_FALSE(err.ok());
  EXPECT_TRUE(fast.Bodies().empty());
  before.join();
}

// The collector's minute: the remote report is sent even with stat lines off, and with them
// on the stat line follows an error.
TEST(RemoteReportTest, CollectorSendsEachReportBeforeItsStatLine) {
  log::ConsoleCapture console;
  Receiver ok(200);
  InstallRemoteReport(ok.Url());
  LogConf conf;
  conf.Stat = false;
  conf.Level = "info";
  ASSERT_TRUE(log::SetUp(conf).ok());
  auto stats = std::make_shared<RequestStats>("svc");
  stats->Add(milliseconds(3));
  stats->Report();
  ASSERT_EQ(ok.Bodies().size(), 1u);
  EXPECT_NE(ok.Bodies()[0].find(R"("name":"svc")"), std::string::npos);
  EXPECT_EQ(console.out().Read(), "");
}

}  // namespace
}  // namespace quarnel::frame::stat
