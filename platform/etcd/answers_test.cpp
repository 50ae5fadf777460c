/*
 * Runs the answer readers on hand-built messages and edge values, with no server involved. The
 * cases cover malformed versions, leases that are gone or enormous, revisions at the top of their
 * range, and URLs shared between members.
 */
#include "platform/etcd/answers.h"

#include <gtest/gtest.h>

#include <limits>

namespace quarnel::etcd {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(EtcdAnswers, SupportedVersions) {
  struct Case {
    const char* version;
    bool supported;
  };
  // "3.10.1" would fail a comparison by text, where "10" sorts before "4". The last three cases
  // stop in parsing: no digits, no dot, no number.
  const Case cases[] = {{"3.4.0", true}, {"3.4.23", true},  {"3.10.1", true},
                        {"4.0.0", true}, {"3.3.27", false}, {"2.3.8", false},
                        {"", false},     {"3", false},      {"x.y", false}};
  for (const Case& tc : cases) {
    EXPECT_EQ(SupportedVersion(tc.version), tc.supported) << tc.version;
  }
}

TEST(EtcdAnswers, GrantedTtlIsBoundedForEveryValue) {
  EXPECT_FALSE(GrantedTtl(0));
  EXPECT_FALSE(GrantedTtl(-5));
  EXPECT_EQ(GrantedTtl(10), std::chrono::seconds(10));
  // etcd's own largest lease and anything a broken member may send: planning with these
  // must not overflow a clock reading.
  for (int64_t ttl : {int64_t{9'000'000'000}, kMax}) {
    // Being an ASSERT, this ends the test before the dereference below if no time was granted.
    ASSERT_EQ(GrantedTtl(ttl), kLongestPlannedTtl) << ttl;
    // On a clock that counts nanoseconds, kMax seconds would overflow in the unit conversion
    // alone; the cap of 24 hours fits easily.
    auto deadline = std::chrono::steady_clock::now() + *GrantedTtl(ttl);
    EXPECT_GT(deadline, std::chrono::steady_clock::now());
  }
}

TEST(EtcdAnswers, WatchAnswersMoveTheNextRevision) {
  etcdserverpb::WatchResponse resp;
  for (int64_t revision : {int64_t{7}, kMax}) {
    auto* e = resp.add_events();
    e->set_type(revision == kMax ? mvccpb::Event::DELETE : mvccpb::Event::PUT);
    e->mutable_kv()->set_key("k");
    e->mutable_kv()->set_mod_revision(revision);
  }
  // Revision 7 moves the position from 1 to 8, then the kMax event moves it to kMax, where it must
  // stop.
  int64_t next = 1;
  std::vector<WatchEvent> events = ReadWatchAnswer(resp, next);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, WatchEvent::Type::kPut);
  EXPECT_EQ(events[1].type, WatchEvent::Type::kDelete);
  EXPECT_EQ(next, kMax);  // the largest revision there is, not one past it

  etcdserverpb::WatchResponse cancelled;
  cancelled.set_canceled(true);
  cancelled.set_compact_revision(40);
  // A compacted revision of 40 lifts the position from 12 to 40; the later 3 is below it and
  // changes nothing.
  next = 12;
  EXPECT_TRUE(ReadWatchAnswer(cancelled, next).empty());
  EXPECT_EQ(next, 40);
  cancelled.set_compact_revision(3);  // an older compaction never moves the watch back
  EXPECT_TRUE(ReadWatchAnswer(cancelled, next).empty());
  EXPECT_EQ(next, 40);
}

TEST(EtcdAnswers, ClientUrlsOnceEachInOrder) {
  etcdserverpb::MemberListResponse resp;
  auto* a = resp.add_members();
  a->add_clienturls("http://127.0.0.1:1");
  a->add_clienturls("http://127.0.0.1:2");
  auto* b = resp.add_members();
  // Repeats a URL of the first member, so duplicates must be caught across members and not just
  // within one.
  b->add_clienturls("http://127.0.0.1:2");
  b->add_clienturls("http://127.0.0.1:3");
  EXPECT_EQ(ClientUrls(resp), (std::vector<std::string>{"http://127.0.0.1:1", "http://127.0.0.1:2",
                                                        "http://127.0.0.1:3"}));
}

}  // namespace
}  // namespace quarnel::etcd
