/*
 * Checks PeerAddress against a table pairing transport peer texts with the expected address, for
 * IPv4, IPv6, Unix socket, undecodable and empty input.
 */
#include "frame/rpcserver/codec.h"

#include <gtest/gtest.h>

namespace quarnel::frame::rpc {
namespace {

// Escapes are decoded once, so %25eth0 gives %eth0, and one bad escape leaves the valid %5B beside
// it undecoded too.
TEST(PeerAddressTest, HostAndPortWithoutSchemeOrEscapes) {
  struct Case {
    const char* transport;
    const char* want;
  } cases[] = {
      {"ipv4:127.0.0.1:39370", "127.0.0.1:39370"},
      {"ipv6:%5B::1%5D:39370", "[::1]:39370"},
      {"ipv6:%5Bfe80::1%25eth0%5D:443", "[fe80::1%eth0]:443"},  // a zone
      {"ipv6:[::1]:5000", "[::1]:5000"},                       // already plain
      {"unix:/run/quarnel.sock", "/run/quarnel.sock"},
      {"ipv6:%5B::1%ZZ", "%5B::1%ZZ"},  // not decodable: kept
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PeerAddress(c.transport), c.want) << c.transport;
}

}  // namespace
}  // namespace quarnel::frame::rpc
