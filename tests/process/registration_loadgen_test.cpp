// Scaling out through the registry: two instances registered under one prefix, the load
// generator following the prefix, one instance killed while the calls run.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <thread>

#include "tests/process/quarnel_process.h"
#include "tests/process/registration_testing.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;

// The "name value..." lines of the load generator's output, by name.
std::multimap<std::string, std::string> Lines(const std::string& out) {
  std::multimap<std::string, std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    size_t space = line.find(' ');
    if (space != std::string::npos) lines.emplace(line.substr(0, space), line.substr(space + 1));
  }
  return lines;
}

uint64_t Number(const std::multimap<std::string, std::string>& lines, const std::string& name) {
  auto it = lines.find(name);
  return it == lines.end() ? 0 : std::stoull(it->second);
}

TEST(RegistrationLoad, CallsSpreadOverInstancesAndMoveToTheSurvivor) {
  auto db_server = db::testing::TestServer::FromEnvironment();
  auto etcd = EtcdEnv("QUARNEL_ETCD_ADDR");
  if (!db_server || !etcd) GTEST_SKIP() << "no test database or etcd";
  db::testing::ScratchDatabase db(*db_server);
  const std::string key = UniqueEtcdPrefix("/");
  const std::string config =
      RegistrationConfig(*db_server, db.name(), {.hosts = *etcd, .key = key});
  TempDir dir_a, dir_b, dir_load;
  QuarnelProcess a(dir_a, config), b(dir_b, config);
  ASSERT_TRUE(a.ready() && b.ready());

  constexpr int kInFlight = 4;
  ChildProcess load(
      {BinaryPath("bench/loadgen"), "--etcd", *etcd, "--etcd-key", key + "/", "--duration", "20",
       "--concurrency", std::to_string(kInFlight), "SearchTv", "TvName=x"},
      dir_load.path());
  ASSERT_TRUE(load.WaitForOutput("running", 15s)) << load.Stdout() << load.Stderr();
  std::this_thread::sleep_for(3s);
  a.child().Kill();  // SIGKILL while calls are in flight

  ASSERT_EQ(load.Wait(60s), 0) << load.Stdout() << load.Stderr();
  const std::string out = load.Stdout();
  auto lines = Lines(out);
  // Both instances served, the dead one only until it died.
  std::map<std::string, std::pair<uint64_t, uint64_t>> per_instance;
  for (auto [it, end] = lines.equal_range("instance_calls"); it != end; ++it) {
    std::istringstream fields(it->second);
    std::string address, ok_word, failed_word;
    uint64_t ok = 0, failed = 0;
    fields >> address >> ok_word >> ok >> failed_word >> failed;
    per_instance[address] = {ok, failed};
  }
  ASSERT_EQ(per_instance.size(), 2u) << out;
  EXPECT_GT(per_instance[a.address()].first, 0u) << out;
  EXPECT_GT(per_instance[b.address()].first, 0u) << out;
  EXPECT_EQ(per_instance[b.address()].second, 0u) << out;
  // No more failures than the calls in flight at the kill.
  EXPECT_LE(Number(lines, "calls_failed"), static_cast<uint64_t>(kInFlight)) << out;

  // The dead instance's entry lapsed and the watch removed it; calls went on after that.
  auto removed = lines.find("instance_removed");
  ASSERT_NE(removed, lines.end()) << out;
  std::istringstream fields(removed->second);
  std::string removed_key, removed_address, word;
  uint64_t ok_at_removal = 0;
  fields >> removed_key >> removed_address >> word >> ok_at_removal;
  EXPECT_EQ(removed_address, a.address());
  EXPECT_GT(Number(lines, "calls_ok"), ok_at_removal) << out;
}

}  // namespace
}  // namespace quarnel::testing
