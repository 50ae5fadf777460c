// The real binary as a service manager sees it: the readiness, stopping and status messages
// it sends to the datagram socket named by NOTIFY_SOCKET, in their order against what the
// process does (its banner, its listener, its registration, its drain).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include "common/db/testing.h"
#include "frame/base/fd.h"
#include "frame/service/service_manager_testing.h"
#include "tests/faults/fault_testing.h"
#include "tests/process/registration_testing.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using frame::UniqueFd;
using frame::service::testing::NotifySocket;

// True when one connection attempt to `port` on loopback succeeds at once: the listener is
// there now, not eventually.
bool AcceptsNow(int port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
}

std::string WithPort(std::string config, int port) {
  for (size_t at; (at = config.find("{port}")) != std::string::npos;) {
    config.replace(at, 6, std::to_string(port));
  }
  return config;
}

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = db::testing::TestServer::FromEnvironment();
    if (!server_) GTEST_SKIP() << "needs the test database server";
    db_.emplace(*server_);
  }

  // Starts the binary in the test's folder with `config` and the notification socket.
  std::unique_ptr<ChildProcess> Start(const std::string& config) {
    std::string path = dir_.Write("quarnel.yaml", config);
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{BinaryPath("quarnel/quarnel"), "-f", path}, dir_.path(),
        std::vector<std::string>{socket_.Env()});
  }

  std::string Config(const std::string& listen_on) const {
    return "Name: notify\nListenOn: " + listen_on + "\nLog:\n  Level: info\nDB:\n  DataSource: \"" +
           server_->Dsn(db_->name()) + "\"\nHealthyFilter: []\n";
  }

  std::optional<db::testing::TestServer> server_;
  std::optional<db::testing::ScratchDatabase> db_;
  TempDir dir_;
  NotifySocket socket_{dir_};
};

const std::string kStopping =
    "STOPPING=1\nSTATUS=Draining: finishing calls in progress and queued work";

TEST_F(NotifyTest, ReadyOnceTheListenerAcceptsStoppingWhenTheDrainBegins) {
  const int port = FreePort();
  const std::string listen_on = "127.0.0.1:" + std::to_string(port);
  auto child = Start(Config(listen_on));

  auto ready = socket_.Next(30s);
  ASSERT_TRUE(ready.has_value()) << child->Stderr();
  EXPECT_EQ(*ready, "READY=1\nSTATUS=Serving at " + listen_on);
  // Ready means serving already: the banner is out and the port takes a connection now.
  EXPECT_TRUE(AcceptsNow(port));
  EXPECT_NE(child->Stdout().find("Starting rpc server at " + listen_on + "..."), std::string::npos);
  EXPECT_EQ(socket_.Next(0ms), std::nullopt);

  ASSERT_EQ(kill(child->pid(), SIGTERM), 0);
  auto stopping = socket_.Next(30s);
  ASSERT_TRUE(stopping.has_value());
  EXPECT_EQ(*stopping, kStopping);

  ASSERT_TRUE(child->Wait(30s).has_value());
  EXPECT_EQ(child->TermSignal(), SIGTERM);
  // The drain that the message announced ran to its end, and nothing more was sent.
  EXPECT_NE(child->Stdout().find("Stopped rpc server at " + listen_on), std::string::npos);
  EXPECT_EQ(socket_.Rest(), std::vector<std::string>{});
}

// With etcd frozen the registration cannot finish, and neither can the start: no READY
// until etcd answers again and the entry is written.
TEST_F(NotifyTest, ReadyOnlyOnceRegistered) {
  OwnEtcd etcd;
  ASSERT_TRUE(etcd.started());
  const std::string addr = etcd.Var("QUARNEL_ETCD_ADDR");
  const int port = FreePort();
  const std::string key = UniqueEtcdPrefix("/");
  Freeze freeze(etcd.Pid());
  ASSERT_TRUE(freeze.frozen());
  auto child =
      Start(WithPort(RegistrationConfig(*server_, db_->name(), {.hosts = addr, .key = key}), port));
  ASSERT_TRUE(child->WaitForOutput("Starting rpc server at", 30s)) << child->Stderr();
  // Well inside the registration's 5 s: the start is still waiting, not failed.
  EXPECT_EQ(socket_.Next(2s), std::nullopt);
  ASSERT_TRUE(freeze.Thaw());

  auto ready = socket_.Next(30s);
  ASSERT_TRUE(ready.has_value()) << child->Stderr();
  EXPECT_TRUE(ready->starts_with("READY=1\n")) << *ready;
  EXPECT_TRUE(AcceptsNow(port));
  auto entries = EtcdGetPrefix(addr, key + "/");
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front().value, "127.0.0.1:" + std::to_string(port));
}

// A start that fails never reports readiness; a failure once the server is built becomes
// the status the manager shows.
TEST_F(NotifyTest, FailedStartsSendNoReady) {
  // Holds a port, so that the binary's bind fails.
  UniqueFd busy(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(busy.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(busy.get(), 1), 0);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(getsockname(busy.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string busy_address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  // Nothing listens there: registration fails once its time is up.
  const std::string silent_etcd = "127.0.0.1:" + std::to_string(FreePort());

  struct Case {
    std::string name;
    std::string config;
    int status;
    std::vector<std::string> messages;  // each a prefix of the message sent
  };
  const Case cases[] = {
      {"configuration error", "Name: notify\n", 1, {}},
      {"listen address in use",
       Config(busy_address),
       2,
       {"STATUS=Failed: listen tcp " + busy_address + ": bind: Address already in use"}},
      {"etcd unreachable",
       WithPort(RegistrationConfig(*server_, db_->name(), {.hosts = silent_etcd, .key = "/notify"}),
                FreePort()),
       2,
       {"STATUS=Failed: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = Start(c.config);
    ASSERT_EQ(child->Wait(60s), c.status) << child->Stderr();
    std::vector<std::string> sent = socket_.Rest();
    ASSERT_EQ(sent.size(), c.messages.size()) << ::testing::PrintToString(sent);
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_TRUE(sent[i].starts_with(c.messages[i])) << sent[i];
    }
  }
}

}  // namespace
}  // namespace quarnel::testing
