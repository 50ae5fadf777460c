/*
 * Turns etcd's response fields into values the client can act on: a version verdict, a list of
 * URLs, a bounded lease time and watch events. The functions keep no state; the watch position
 * belongs to the caller and is updated through a reference.
 */
#include "platform/etcd/answers.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace quarnel::etcd {

bool SupportedVersion(const std::string& version) {
  int major = 0, minor = 0;
  const char* p = version.data();
  const char* end = p + version.size();
  auto r = std::from_chars(p, end, major);
  // Major and minor are compared as numbers, so "3.10.1" gives 3 and 10 and passes, while "3"
  // stops here for want of a dot. Text after the minor number is ignored.
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != '.') return false;
  r = std::from_chars(r.ptr + 1, end, minor);
  if (r.ec != std::errc()) return false;
  return major > 3 || (major == 3 && minor >= 4);
}

std::vector<std::string> ClientUrls(const etcdserverpb::MemberListResponse& resp) {
  std::vector<std::string> urls;
  for (const auto& m : resp.members()) {
    for (const auto& u : m.clienturls()) {
      if (std::find(urls.begin(), urls.end(), u) == urls.end()) urls.push_back(u);
    }
  }
  return urls;
}

std::optional<std::chrono::seconds> GrantedTtl(int64_t ttl) {
  if (ttl <= 0) return std::nullopt;
  return std::min(std::chrono::seconds(ttl), kLongestPlannedTtl);
}

std::vector<WatchEvent> ReadWatchAnswer(const etcdserverpb::WatchResponse& resp,
                                        int64_t& next_revision) {
  std::vector<WatchEvent> events;
  if (resp.canceled()) {
    // History before the compacted revision is gone: go on from there, as nothing older
    // can be had.
    next_revision = std::max(next_revision, resp.compact_revision());
    return events;
  }
  events.reserve(static_cast<size_t>(resp.events_size()));
  for (const auto& e : resp.events()) {
    WatchEvent w;
    w.type = e.type() == mvccpb::Event::DELETE ? WatchEvent::Type::kDelete : WatchEvent::Type::kPut;
    w.kv = {e.kv().key(), e.kv().value(), e.kv().lease(), e.kv().mod_revision()};
    const int64_t revision = e.kv().mod_revision();
    // The last event in the answer settles the position. At the int64 maximum it stays put, as
    // adding one would be signed overflow.
    next_revision = revision < std::numeric_limits<int64_t>::max() ? revision + 1 : revision;
    events.push_back(std::move(w));
  }
  return events;
}

}  // namespace quarnel::etcd
