// The profiling routes through the real binary: a CPU profile taken under load that
// google-pprof reads and in which it names the binary's own functions, one profile at a
// time, the bound on its duration, and the command line, symbol, trace and index routes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/process/http_testing.h"
#include "tests/support/eventually.h"

namespace quarnel::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof(buf), pipe)) > 0;) out.append(buf, n);
  pclose(pipe);
  return out;
}

// Where `symbol` of the binary lies in process `pid`: the binary's load address (its first
// mapping) plus the symbol's value.
uintptr_t AddressIn(pid_t pid, const std::string& binary, const std::string& symbol) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  uintptr_t base = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.ends_with(" " + binary)) {
      base = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
      break;
    }
  }
  std::istringstream nm(RunCommand("nm --defined-only '" + binary + "'"));
  for (std::string line; std::getline(nm, line);) {
    if (line.ends_with(" T " + symbol)) return base + std::stoull(line.substr(0, 16), nullptr, 16);
  }
  return 0;
}

// True while `pid` has a file named cpu.prof open.
bool HoldsProfileFile(pid_t pid) {
  std::error_code ec;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(fd.path(), link_ec).filename() == "cpu.prof") return true;
  }
  return false;
}

class PprofTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = db::testing::TestServer::FromEnvironment();
    if (!server_) GTEST_SKIP() << "needs the test database server";
    dev_ = FreePort();
    svc_.emplace(*server_, "DevServer:\n  Port: " + std::to_string(dev_) + "\n");
    ASSERT_TRUE(svc_->ready()) << svc_->process().child().Stderr();
    ASSERT_TRUE(WaitForHttp(dev_));
  }

  std::optional<db::testing::TestServer> server_;
  int dev_ = 0;
  std::optional<HttpService> svc_;
};

TEST_F(PprofTest, CpuProfileUnderLoadNamesTheBinarysFunctions) {
  std::atomic<bool> stop{false};
  std::thread load([&] {
    while (!stop) (void)svc_->SearchTv("");
  });
  HttpReply profile;
  std::thread taking(
      [&] { profile = Http("127.0.0.1", dev_, "GET", "/debug/pprof/profile?seconds=3", "", 30s); });
  // The profiler opens its file when it starts, and keeps it open until it stops.
  ASSERT_TRUE(Eventually([&] { return HoldsProfileFile(svc_->pid()); }));
  HttpReply second = Get(dev_, "/debug/pprof/profile?seconds=1");
  taking.join();
  stop = true;
  load.join();

  EXPECT_EQ(second.status, 409);
  EXPECT_THAT(second.body, HasSubstr("a CPU profile is already being taken"));
  ASSERT_EQ(profile.status, 200) << profile.error << profile.body;
  EXPECT_EQ(profile.header("Content-Type"), "application/octet-stream");
  TempDir dir;
  std::string path = dir.Write("cpu.prof", profile.body);
  std::string text =
      RunCommand("google-pprof --text '" + BinaryPath("quarnel/quarnel") + "' '" + path + "' 2>&1");
  size_t total = text.find("Total: ");
  ASSERT_NE(total, std::string::npos) << text;
  EXPECT_GT(std::atoi(text.c_str() + total + 7), 0) << text;
  EXPECT_THAT(text, HasSubstr("quarnel::")) << text;
}

TEST_F(PprofTest, ProfileDurationIsBounded) {
  for (const char* seconds : {"61", "3600", "99999999999999"}) {
    HttpReply reply = Get(dev_, std::string("/debug/pprof/profile?seconds=") + seconds);
    EXPECT_EQ(reply.status, 400) << seconds;
    EXPECT_EQ(reply.body, "Profile duration exceeds the limit of 60 seconds\n") << seconds;
  }
}

TEST_F(PprofTest, CommandLineSymbolsTraceAndIndex) {
  const std::string binary = BinaryPath("quarnel/quarnel");
  HttpReply cmdline = Get(dev_, "/debug/pprof/cmdline");
  EXPECT_EQ(cmdline.status, 200);
  // The arguments separated by NUL bytes: the binary, -f and the configuration's path.
  EXPECT_TRUE(cmdline.body.starts_with(binary + std::string("\0-f\0", 4))) << cmdline.body;
  EXPECT_TRUE(cmdline.body.ends_with("/quarnel.yaml")) << cmdline.body;

  EXPECT_EQ(Get(dev_, "/debug/pprof/symbol").body, "num_symbols: 1\n");
  uintptr_t main_at = AddressIn(svc_->pid(), binary, "main");
  ASSERT_NE(main_at, 0u);
  char hex[32];
  std::snprintf(hex, sizeof(hex), "%#lx", static_cast<unsigned long>(main_at));
  // pprof posts the addresses joined by "+"; unknown and malformed ones are left out.
  HttpReply symbols =
      Http("127.0.0.1", dev_, "POST", "/debug/pprof/symbol", std::string(hex) + "+0x10+junk");
  EXPECT_EQ(symbols.status, 200);
  EXPECT_EQ(symbols.body, "num_symbols: 1\n" + std::string(hex) + " main\n");
  EXPECT_EQ(Get(dev_, "/debug/pprof/symbol?" + std::string(hex)).body, symbols.body);

  HttpReply trace = Get(dev_, "/debug/pprof/trace?seconds=1");
  EXPECT_EQ(trace.status, 501);
  EXPECT_THAT(trace.body, HasSubstr("not available"));

  HttpReply index = Get(dev_, "/debug/pprof/");
  EXPECT_EQ(index.status, 200);
  EXPECT_THAT(index.body, HasSubstr("href=\"profile?seconds=30\""));
  EXPECT_EQ(Get(dev_, "/debug/pprof/goroutine").status, 404);
  EXPECT_EQ(Get(dev_, "/debug/pprof/heap").status, 501);
  // The allocator's report is offered when the binary runs on tcmalloc (not in sanitizer
  // builds).
  if (index.body.find("href=\"allocator\"") != std::string::npos) {
    EXPECT_THAT(Get(dev_, "/debug/pprof/allocator").body, HasSubstr("MALLOC:"));
  }
}

}  // namespace
}  // namespace quarnel::testing
