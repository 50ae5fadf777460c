// Host-name lookups bounded by a deadline.
//
// getaddrinfo has no time limit of its own: a name server that does not answer holds it
// for the resolver's whole retry schedule (tens of seconds with the usual resolv.conf). An
// address in numeric form is read at once; a host name is looked up on a thread of its own
// (detached: a lookup nobody waits for any more ends by itself), and the caller waits for
// it only until its deadline. Callers that ask for the same name and port while a lookup
// runs share it, so a silent name server holds at most one thread per name.
#pragma once

#include <sys/socket.h>

#include <string_view>
#include <vector>

#include "platform/redis/address.h"
#include "platform/redis/error.h"
#include "platform/redis/socket.h"

namespace quarnel::redis {

// One address a host resolved to, ready for socket() and connect().
struct ResolvedAddress {
  int family = 0;
  sockaddr_storage addr{};
  socklen_t len = 0;
};

// The TCP addresses of `ep`, in the resolver's order. Errors read
// "<what>: lookup <host>: <cause>"; a deadline that passes first is a kTimeout error with
// the cause "i/o timeout".
Result<std::vector<ResolvedAddress>> Resolve(const Endpoint& ep, Deadline deadline,
                                             std::string_view what);

}  // namespace quarnel::redis
