// Connection storms against the real binary with its metrics agent and development server
// on: a thousand concurrent connections, calls cancelled by their callers, requests at and
// over the 4 MiB limit, metadata near the transport's limits, and slow-loris HTTP clients.
// The process survives each, its memory stays bounded (RSS from /proc), and a caller
// outside the storm is served meanwhile.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>

#include "model/testing.h"
#include "tests/faults/fault_testing.h"
#include "tests/process/http_testing.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxMessage = 4 * 1024 * 1024;

// A SearchTvReq of exactly `size` bytes: an empty name and an unknown field 9 (bytes) that
// fills the rest, so the call needs no database.
std::string PaddedSearch(size_t size) {
  // Tag 0x4a (field 9, length-delimited) and a 4-byte length: fits sizes of 2 MiB to 256 MiB.
  const size_t payload = size - 5;
  std::string bytes = "\x4a";
  for (size_t v = payload, i = 0; i < 4; ++i, v >>= 7) {
    bytes.push_back(static_cast<char>((v & 0x7f) | (i < 3 ? 0x80 : 0)));
  }
  bytes.append(payload, 'p');
  return bytes;
}

// Calls `count` callers at once, each on the channel `channel()` gives (a new one for a
// connection each, or the same), and waits for every answer; runs `while_open` before the
// channels are let go. The answers by status.
template <typename Prepare>
StatusCounts Concurrently(
    int count, const std::function<std::shared_ptr<grpc::Channel>()>& channel, Prepare prepare,
    const std::function<void()>& while_open = [] {}) {
  struct Call {
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<pb::QuarnelCenter::Stub> stub;
    grpc::ClientContext ctx;
    pb::SearchTvReq req;
    pb::SearchTvReplay reply;
  };
  std::vector<std::unique_ptr<Call>> calls;
  std::mutex mu;
  std::condition_variable cv;
  int left = count;
  StatusCounts counts;
  for (int i = 0; i < count; ++i) {
    auto call = std::make_unique<Call>();
    call->channel = channel();
    call->stub = pb::QuarnelCenter::NewStub(call->channel);
    call->ctx.set_deadline(std::chrono::system_clock::now() + 30s);
    call->req.set_tvname("");
    calls.push_back(std::move(call));
  }
  for (int i = 0; i < count; ++i) {
    Call& call = *calls[i];
    call.stub->async()->SearchTv(&call.ctx, &call.req, &call.reply, [&](grpc::Status status) {
      std::lock_guard lock(mu);
      ++counts[status.error_code()];
      if (--left == 0) cv.notify_one();
    });
    prepare(i, call.ctx);
  }
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return left == 0; });
  }
  while_open();
  return counts;
}

class StormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = db::testing::TestServer::FromEnvironment();
    if (!server_) GTEST_SKIP() << "needs the test database server";
    agent_port_ = FreePort();
    dev_port_ = FreePort();
    service_.emplace(*server_, "Log:\n  Level: error\nPrometheus:\n  Host: 127.0.0.1\n  Port: " +
                                   std::to_string(agent_port_) +
                                   "\nDevServer:\n  Host: 127.0.0.1\n  Port: " +
                                   std::to_string(dev_port_) + "\n");
    ASSERT_TRUE(service_->ready()) << service_->process().child().Stderr();
    ASSERT_TRUE(WaitForHttp(agent_port_));
    ASSERT_TRUE(WaitForHttp(dev_port_));
    idle_ = UseOf(service_->pid());
  }

  // A caller outside the storm, on a connection of its own: served now.
  bool OtherCallerServed() {
    pb::SearchTvReq req;
    pb::SearchTvReplay reply;
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 5s);
    auto stub = pb::QuarnelCenter::NewStub(FreshChannel());
    return stub->SearchTv(&ctx, req, &reply).ok();
  }

  std::shared_ptr<grpc::Channel> FreshChannel() {
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);  // a connection of its own
    args.SetMaxSendMessageSize(-1);
    return grpc::CreateCustomChannel(service_->process().address(),
                                     grpc::InsecureChannelCredentials(), args);
  }

  void ExpectAlive() {
    EXPECT_EQ(kill(service_->pid(), 0), 0);
    EXPECT_FALSE(service_->process().child().Wait(0ms).has_value()) << "the process ended";
  }

  std::optional<db::testing::TestServer> server_;
  std::optional<HttpService> service_;
  int agent_port_ = 0, dev_port_ = 0;
  ProcessUse idle_;
};

TEST_F(StormTest, AThousandConcurrentConnections) {
  constexpr int kConnections = 1000;
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_max < 3 * kConnections) GTEST_SKIP() << "ulimit -Hn " << files.rlim_max;
  // This process holds a socket per connection; the server inherited its limit at start.
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  rlimit server_files{};
  ASSERT_EQ(prlimit(service_->pid(), RLIMIT_NOFILE, nullptr, &server_files), 0);
  if (server_files.rlim_cur < 2 * kConnections) {
    GTEST_SKIP() << "the server may open only " << server_files.rlim_cur << " files";
  }

  ProcessUse busy;
  bool other_served = false;
  StatusCounts counts = Concurrently(
      kConnections, [&] { return FreshChannel(); }, [](int, grpc::ClientContext&) {},
      [&] {
        busy = UseOf(service_->pid());
        other_served = OtherCallerServed();
      });
  EXPECT_EQ(counts[grpc::OK], kConnections) << Text(counts);
  EXPECT_GE(busy.fds, idle_.fds + kConnections * 9 / 10) << busy.Text();
  EXPECT_TRUE(other_served);
  // About 100 kB per open connection at most.
  EXPECT_LE(busy.rss_kb, idle_.rss_kb + MemoryAllowanceKb(100 * kConnections)) << busy.Text();
  ExpectAlive();
  std::cout << "idle " << idle_.Text() << "; with " << kConnections << " connections "
            << busy.Text() << "\n";
}

TEST_F(StormTest, CallsCancelledByTheirCallers) {
  constexpr int kCalls = 3000;
  auto channel = FreshChannel();
  for (int round = 0; round < 2; ++round) {
    // Half cancelled at once, half with a deadline of a millisecond or two.
    StatusCounts counts = Concurrently(
        kCalls, [&] { return channel; },
        [](int i, grpc::ClientContext& ctx) {
          if (i % 2 == 0) {
            ctx.TryCancel();
          } else {
            ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(i % 3));
          }
        });
    int answered = 0;
    for (const auto& [code, n] : counts) {
      EXPECT_TRUE(code == grpc::OK || code == grpc::CANCELLED || code == grpc::DEADLINE_EXCEEDED)
          << Text(counts);
      answered += n;
    }
    EXPECT_EQ(answered, kCalls);
    EXPECT_TRUE(OtherCallerServed());
  }
  ExpectAlive();
  EXPECT_TRUE(Eventually([&] { return UseOf(service_->pid()).threads <= idle_.threads + 2; }, 30s))
      << "idle " << idle_.Text() << "; now " << UseOf(service_->pid()).Text();
  EXPECT_LE(UseOf(service_->pid()).rss_kb, idle_.rss_kb + MemoryAllowanceKb(64 * 1024));
}

TEST_F(StormTest, RequestsAtAndOverTheSizeLimit) {
  struct Case {
    size_t size;
    grpc::StatusCode want;
  };
  const Case cases[] = {
      {kMaxMessage, grpc::OK},
      {kMaxMessage + 1, grpc::RESOURCE_EXHAUSTED},      // the service's own limit
      {4 * kMaxMessage + 1, grpc::RESOURCE_EXHAUSTED},  // the transport's
  };
  constexpr int kSenders = 8;
  long rss_after_first = 0;
  for (int round = 0; round < 4; ++round) {
    std::vector<std::thread> senders;
    std::atomic<int> wrong{0};
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&, s] {
        auto channel = FreshChannel();
        for (const Case& c : cases) {
          grpc::Status status =
              CallRaw(channel, "/pb.QuarnelCenter/SearchTv", PaddedSearch(c.size));
          if (status.error_code() != c.want) {
            ++wrong;
            ADD_FAILURE() << "sender " << s << ", " << c.size << " bytes: " << status.error_code()
                          << " " << status.error_message();
          }
        }
      });
    }
    EXPECT_TRUE(OtherCallerServed());
    for (std::thread& t : senders) t.join();
    EXPECT_EQ(wrong.load(), 0);
    long rss = UseOf(service_->pid()).rss_kb;
    if (round == 0) rss_after_first = rss;
    // The messages in flight at once: 8 senders of up to 16 MiB each.
    EXPECT_LE(rss, idle_.rss_kb + MemoryAllowanceKb(8 * 40 * 1024)) << "round " << round;
    // Later rounds reuse the memory of the first.
    if (round > 0) {
      EXPECT_LE(rss, rss_after_first + MemoryAllowanceKb(32 * 1024)) << "round " << round;
    }
  }
  ExpectAlive();
}

TEST_F(StormTest, MetadataNearTheTransportLimits) {
  struct Case {
    const char* what;
    int keys;
    size_t value_size;
    grpc::StatusCode want;
  };
  // The transport's limit is 8 KiB of metadata, each entry counted with 32 bytes besides its
  // key and value. Beyond it the call is refused with 8 RESOURCE_EXHAUSTED, or the transport
  // drops the connection (14 UNAVAILABLE) and the caller's next call connects again.
  const Case cases[] = {
      {"one 7 KiB value", 1, 7 * 1024, grpc::OK},
      {"50 keys of 60 bytes", 50, 60, grpc::OK},
      {"one 9 KiB value", 1, 9 * 1024, grpc::RESOURCE_EXHAUSTED},
      {"100 keys of 60 bytes", 100, 60, grpc::RESOURCE_EXHAUSTED},
      {"one 64 KiB value", 1, 64 * 1024, grpc::RESOURCE_EXHAUSTED},
      {"1000 keys of 60 bytes", 1000, 60, grpc::RESOURCE_EXHAUSTED},
  };
  auto stub = pb::QuarnelCenter::NewStub(FreshChannel());
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + 10s);
      for (int k = 0; k < c.keys; ++k) {
        ctx.AddMetadata("x-fault-" + std::to_string(k), std::string(c.value_size, 'm'));
      }
      pb::SearchTvReq req;
      pb::SearchTvReplay reply;
      grpc::Status status = stub->SearchTv(&ctx, req, &reply);
      if (c.want == grpc::RESOURCE_EXHAUSTED) {
        EXPECT_TRUE(status.error_code() == grpc::UNAVAILABLE ||
                    status.error_code() == grpc::RESOURCE_EXHAUSTED)
            << c.what << ": " << status.error_code() << " " << status.error_message();
      } else {
        EXPECT_EQ(status.error_code(), c.want) << c.what << ": " << status.error_message();
      }
    }
    EXPECT_TRUE(OtherCallerServed());
  }
  ExpectAlive();
}

// A client that opens many connections and sends a request head one byte a second. The
// connections the server does not accept within a moment (its accept queue is full) are
// left pending.
class SlowLoris {
 public:
  SlowLoris(int port, int connections) {
    for (int i = 0; i < connections; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(port));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      (void)connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
      pollfd p{fd, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof(error);
      if (poll(&p, 1, 50) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
          error == 0) {
        ++connected_;
        const std::string head = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        (void)send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      }
      fds_.push_back(fd);
    }
    dribbler_ = std::thread([this] {
      while (!stop_.load()) {
        for (int fd : fds_) (void)send(fd, "X", 1, MSG_NOSIGNAL);
        for (int i = 0; i < 10 && !stop_.load(); ++i) std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~SlowLoris() {
    stop_.store(true);
    dribbler_.join();
    for (int fd : fds_) close(fd);
  }
  SlowLoris(const SlowLoris&) = delete;
  SlowLoris& operator=(const SlowLoris&) = delete;

  int connected() const { return connected_; }

 private:
  std::vector<int> fds_;
  int connected_ = 0;
  std::atomic<bool> stop_{false};
  std::thread dribbler_;
};

// Slow clients, more than both HTTP servers have threads: they hold no thread, so the process
// keeps its threads and memory bounded, gRPC callers are served, and both ports answer
// other HTTP callers while the slow clients go on.
TEST_F(StormTest, SlowLorisLeavesTheHttpPortsServing) {
  constexpr int kConnections = 60;  // more than the threads of a server many times over
  ProcessUse peak = UseOf(service_->pid());
  {
    SlowLoris agent_loris(agent_port_, kConnections);
    SlowLoris dev_loris(dev_port_, kConnections);
    ASSERT_GT(agent_loris.connected(), 25);
    ASSERT_GT(dev_loris.connected(), 25);
    const auto start = Clock::now();
    while (Clock::now() - start < 8s) {
      EXPECT_TRUE(OtherCallerServed());
      EXPECT_EQ(Get(agent_port_, "/metrics").status, 200);
      EXPECT_EQ(Get(dev_port_, "/metrics").status, 200);
      peak.Raise(UseOf(service_->pid()));
      std::this_thread::sleep_for(250ms);
    }
  }
  EXPECT_LE(peak.threads, idle_.threads + 16) << peak.Text();
  EXPECT_LE(peak.rss_kb, idle_.rss_kb + MemoryAllowanceKb(32 * 1024)) << peak.Text();
  ExpectAlive();
}

}  // namespace
}  // namespace quarnel::testing
