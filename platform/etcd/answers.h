// How this client reads what an etcd server answers. Everything a member sends is outside
// input: a broken or hostile member may send any field value, so each reading below is
// defined for every value a field can hold (no overflow, no unbounded wait).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "etcdserverpb/rpc.pb.h"
#include "platform/etcd/watcher.h"

namespace quarnel::etcd {

// True when a version text ("3.4.23") is 3.4 or later.
bool SupportedVersion(const std::string& version);

// The client URLs of every member of a member list, each once, in the order given.
std::vector<std::string> ClientUrls(const etcdserverpb::MemberListResponse& resp);

// The longest lease a keep-alive plans for. etcd grants at most 9,000,000,000 s, which
// added to a clock reading would overflow; a lease this long is renewed as if it were a
// day long, which only renews it more often than needed.
inline constexpr std::chrono::seconds kLongestPlannedTtl = std::chrono::hours(24);

// The time a keep-alive answer grants: nullopt when the lease is gone (a TTL of 0 or
// less), else the TTL, at most kLongestPlannedTtl.
std::optional<std::chrono::seconds> GrantedTtl(int64_t ttl);

// The events of one watch answer, in the order given. `next_revision` moves past each
// event's revision (never past the largest revision there is); a cancelled watch carries
// no events and moves `next_revision` up to the compacted revision.
std::vector<WatchEvent> ReadWatchAnswer(const etcdserverpb::WatchResponse& resp,
                                        int64_t& next_revision);

}  // namespace quarnel::etcd
