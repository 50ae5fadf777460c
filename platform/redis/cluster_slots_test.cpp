// Key slots, redirections and the slot map, checked against what Redis itself answers
// (the slots below are CLUSTER KEYSLOT answers of a Redis 7 server).
#include "platform/redis/cluster_slots.h"

#include <gtest/gtest.h>

namespace quarnel::redis {
namespace {

TEST(ClusterSlotsTest, KeySlotMatchesTheServer) {
  EXPECT_EQ(Crc16("123456789"), 0x31C3);  // the CRC16/XMODEM check value
  struct Case {
    const char* key;
    int slot;
  } cases[] = {
      {"123456789", 12739},
      {"foo", 12182},
      {"", 0},
      {"{user1000}.following", 3443},  // hash tags: both keys in one slot
      {"{user1000}.followers", 3443},
      {"foo{bar}{zap}", 5061},  // the first tag only: the slot of "bar"
      {"foo{}{bar}", 8363},     // an empty first tag: the whole key
      {"foo{{bar}}zap", 4015},  // the tag is "{bar"
      {"{}", 15257},
      {"a{b", 13340},  // no closing brace
      {"}{x}", 16287},
  };
  for (const auto& c : cases) EXPECT_EQ(KeySlot(c.key), c.slot) << c.key;
}

TEST(ClusterSlotsTest, ParseRedirect) {
  const Endpoint from{"10.0.0.9", 7000};
  struct Case {
    const char* text;
    std::optional<Redirect::Kind> kind;
    int slot;
    Endpoint to;
  } cases[] = {
      {"MOVED 3999 127.0.0.1:6381", Redirect::Kind::kMoved, 3999, {"127.0.0.1", 6381}},
      {"ASK 3999 127.0.0.1:6381", Redirect::Kind::kAsk, 3999, {"127.0.0.1", 6381}},
      {"MOVED 1 :6390", Redirect::Kind::kMoved, 1, {"10.0.0.9", 6390}},  // host unknown
      {"MOVED 16383 ::1:7001", Redirect::Kind::kMoved, 16383, {"::1", 7001}},
      {"MOVED 16384 127.0.0.1:6381", std::nullopt, 0, {}},  // no such slot
      {"MOVED 12 127.0.0.1", std::nullopt, 0, {}},
      {"ERR unknown command", std::nullopt, 0, {}},
      {"WRONGTYPE Operation against a key holding the wrong kind of value", std::nullopt, 0, {}},
  };
  for (const auto& c : cases) {
    auto r = ParseRedirect(c.text, from);
    ASSERT_EQ(r.has_value(), c.kind.has_value()) << c.text;
    if (!r) continue;
    EXPECT_EQ(r->kind, *c.kind) << c.text;
    EXPECT_EQ(r->slot, c.slot) << c.text;
    EXPECT_EQ(r->to, c.to) << c.text;
  }
}

Reply Int(long long v) { return {Reply::Type::kInteger, "", v, {}}; }
Reply Str(std::string s) { return {Reply::Type::kString, std::move(s), 0, {}}; }
Reply Arr(std::vector<Reply> e) { return {Reply::Type::kArray, "", 0, std::move(e)}; }

TEST(ClusterSlotsTest, SlotMapFromClusterSlots) {
  // Two ranges on one master (with a replica), one on another whose host is unknown, and
  // slots nobody serves.
  Reply reply = Arr({
      Arr({Int(0), Int(99), Arr({Str("127.0.0.1"), Int(7000), Str("id-a"), Arr({})}),
           Arr({Str("127.0.0.1"), Int(7100), Str("id-a-replica"), Arr({})})}),
      Arr({Int(100), Int(199), Arr({Str(""), Int(7001), Str("id-b"), Arr({})})}),
      Arr({Int(16000), Int(16383), Arr({Str("127.0.0.1"), Int(7000), Str("id-a")})}),
  });
  auto map = SlotMap::FromClusterSlots(reply, Endpoint{"10.1.1.1", 7001});
  ASSERT_TRUE(map.ok()) << map.error().text();
  EXPECT_EQ(map->masters(), (std::vector<Endpoint>{{"127.0.0.1", 7000}, {"10.1.1.1", 7001}}));
  EXPECT_EQ(*map->Owner(0), (Endpoint{"127.0.0.1", 7000}));
  EXPECT_EQ(*map->Owner(150), (Endpoint{"10.1.1.1", 7001}));
  EXPECT_EQ(*map->Owner(16383), (Endpoint{"127.0.0.1", 7000}));
  EXPECT_EQ(map->Owner(200), nullptr);

  auto refused = SlotMap::FromClusterSlots(
      {Reply::Type::kError, "ERR This instance has cluster support disabled", 0, {}}, {});
  EXPECT_EQ(refused.error().kind(), Error::Kind::kServer);
  EXPECT_EQ(refused.error().text(), "ERR This instance has cluster support disabled");
  auto broken =
      SlotMap::FromClusterSlots(Arr({Arr({Int(5), Int(1), Arr({Str("h"), Int(1)})})}), {});
  EXPECT_EQ(broken.error().kind(), Error::Kind::kProtocol);
}

}  // namespace
}  // namespace quarnel::redis
