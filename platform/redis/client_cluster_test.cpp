// The client against a real cluster of three masters: keys served by different masters,
// and a slot moved from one master to another while calls run, so that ASK (during the
// move) and MOVED (after it) are answered for real and followed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "platform/redis/client.h"
#include "platform/redis/cluster_slots.h"
#include "tests/support/redis_testing.h"

namespace quarnel::redis {
namespace {

using testing::CommandCalls;
using testing::RedisCli;
using testing::RedisTestEnv;

class RedisClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = RedisTestEnv::FromEnvironment();
    if (!env_) GTEST_SKIP() << "needs the test command's Redis servers";
    std::istringstream list(env_->cluster_addrs);
    for (std::string a; std::getline(list, a, ',');) masters_.push_back(a);
    ASSERT_EQ(masters_.size(), 3u);
    auto made =
        Client::New({.addr = env_->cluster_addrs, .cluster = true, .password = env_->password});
    ASSERT_TRUE(made.ok()) << made.error().text();
    client_ = std::move(made).value();
  }

  std::string Cli(const std::string& addr, const std::vector<std::string>& args) {
    return RedisCli(addr, env_->password, args);
  }
  // Written through redis-cli in cluster mode, which finds the owner itself.
  void HSet(const std::string& key, const std::string& field, const std::string& value) {
    RedisCli(masters_[0], env_->password, {"hset", key, field, value}, {"-c"});
  }
  // The master that serves `key`: the one that does not redirect a question about it.
  std::string OwnerOf(const std::string& key) {
    for (const auto& m : masters_) {
      if (!Cli(m, {"exists", key}).starts_with("MOVED")) return m;
    }
    return "";
  }
  std::string Tag() { return "quarnel-test-" + std::to_string(getpid()) + "-"; }

  std::optional<RedisTestEnv> env_;
  std::vector<std::string> masters_;
  std::unique_ptr<Client> client_;
};

TEST_F(RedisClusterTest, ReadsKeysServedByDifferentMasters) {
  // Keys until each master serves one.
  std::map<std::string, std::string> key_of_master;
  for (int i = 0; key_of_master.size() < 3 && i < 100; ++i) {
    std::string key = Tag() + "tokens-" + std::to_string(i);
    HSet(key, "app", "token-" + std::to_string(i));
    key_of_master.emplace(OwnerOf(key), key);
  }
  ASSERT_EQ(key_of_master.size(), 3u);
  for (const auto& [master, key] : key_of_master) {
    auto got = client_->HGet(key, "app");
    ASSERT_TRUE(got.ok()) << master << ": " << got.error().text();
    EXPECT_EQ(got.value(), "token-" + key.substr(key.rfind('-') + 1));
    EXPECT_EQ(client_->HGet(key, "other").error().kind(), Error::Kind::kNil);
  }
  Error ping = client_->Ping(std::chrono::seconds(1));
  EXPECT_TRUE(ping.ok()) << ping.text();
}

TEST_F(RedisClusterTest, FollowsAskAndMovedWhileASlotMoves) {
  // Two keys of one slot; the slot moves from its master to another one.
  const std::string tag = "{" + Tag() + std::to_string(time(nullptr)) + "}";
  const std::string first = tag + "first", second = tag + "second";
  const std::string slot = std::to_string(KeySlot(first));
  HSet(first, "app", "one");
  HSet(second, "app", "two");
  const std::string source = OwnerOf(first);
  ASSERT_FALSE(source.empty());
  const std::string target = source == masters_[0] ? masters_[1] : masters_[0];
  const std::string source_id = Cli(source, {"cluster", "myid"});
  const std::string target_id = Cli(target, {"cluster", "myid"});
  ASSERT_TRUE(client_->HGet(first, "app").ok());  // the client has read the slot map

  // Calls run all through the move; every one must find its key.
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0}, failures{0};
  std::string first_failure;
  std::thread caller([&] {
    while (!stop) {
      for (const auto& [key, want] : {std::pair{first, "one"}, std::pair{second, "two"}}) {
        auto got = client_->HGet(key, "app");
        ++calls;
        if (!got.ok() || got.value() != want) {
          if (failures++ == 0) first_failure = got.ok() ? got.value() : got.error().text();
        }
      }
    }
  });

  long long asking_before = CommandCalls(target, env_->password, "asking");
  Cli(target, {"cluster", "setslot", slot, "importing", source_id});
  Cli(source, {"cluster", "setslot", slot, "migrating", target_id});
  size_t colon = target.rfind(':');
  std::string moved = Cli(source, {"migrate", target.substr(0, colon), target.substr(colon + 1), "",
                                   "0", "5000", "auth", env_->password, "keys", first});
  ASSERT_EQ(moved, "OK");
  // `first` now lives on the target while its slot still belongs to the source: the
  // source answers ASK, the client asks the target.
  auto during = client_->HGet(first, "app");
  ASSERT_TRUE(during.ok()) << during.error().text();
  EXPECT_EQ(during.value(), "one");
  EXPECT_GT(CommandCalls(target, env_->password, "asking"), asking_before);

  ASSERT_EQ(Cli(source, {"migrate", target.substr(0, colon), target.substr(colon + 1), "", "0",
                         "5000", "auth", env_->password, "keys", second}),
            "OK");
  // The new owner learns it first, then the old one (the other way round, each would send
  // clients to the other for a moment), then the third master.
  Cli(target, {"cluster", "setslot", slot, "node", target_id});
  Cli(source, {"cluster", "setslot", slot, "node", target_id});
  for (const auto& m : masters_) {
    if (m != source && m != target) Cli(m, {"cluster", "setslot", slot, "node", target_id});
  }
  // The client's map still names the source: it answers MOVED, the client follows and
  // re-reads the map, after which nothing about the slot reaches the source any more.
  for (int i = 0; i < 3; ++i) {
    auto after = client_->HGet(second, "app");
    ASSERT_TRUE(after.ok()) << after.error().text();
    EXPECT_EQ(after.value(), "two");
  }
  stop = true;
  caller.join();
  long long source_reads = CommandCalls(source, env_->password, "hget");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(client_->HGet(first, "app").ok());
  EXPECT_EQ(CommandCalls(source, env_->password, "hget"), source_reads);
  EXPECT_GT(calls.load(), 0);
  EXPECT_EQ(failures.load(), 0) << first_failure;
}

}  // namespace
}  // namespace quarnel::redis
