/*
 * Checks how a listen address becomes the published one, first against made-up interface lists and
 * then against the machine's own. The table test passes each row's POD_IP and interfaces through
 * AddressSources, so its results do not depend on the host's environment or network. The second
 * test calls ListInterfaces and InternalIPv4 directly, and needs a machine whose loopback
 * interface is up and holds 127.0.0.1.
 */
#include "frame/discovery/published_address.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace quarnel::frame::discovery {
namespace {

constexpr int kLink = AF_PACKET;  // a link-layer address: not an IP address

NetInterface Iface(std::string name, bool up, bool loopback,
                   std::vector<InterfaceAddress> addresses) {
  return {std::move(name), up, loopback, std::move(addresses)};
}

const NetInterface kLoopback =
    Iface("lo", true, true, {{kLink, ""}, {AF_INET, "127.0.0.1"}, {AF_INET6, "::1"}});

TEST(PublishedAddress, Rules) {
  using Interfaces = std::optional<std::vector<NetInterface>>;
  struct Case {
    const char* name;
    std::string listen_on;
    std::string pod_ip;
    Interfaces interfaces;
    std::string want;
  };
  const Interfaces eth = std::vector<NetInterface>{
      kLoopback,
      Iface("eth0", false, false, {{AF_INET, "10.0.0.9"}}),  // down
      Iface("eth1", true, false,
            {{kLink, ""}, {AF_INET6, "fe80::1"}, {AF_INET, "192.168.1.5"}, {AF_INET, "10.0.0.7"}}),
      Iface("eth2", true, false, {{AF_INET, "172.16.0.1"}}),
  };
  const Case cases[] = {
      {"0.0.0.0 with POD_IP", "0.0.0.0:8080", "10.1.2.3", eth, "10.1.2.3:8080"},
      {"empty host with POD_IP", ":8080", "10.1.2.3", eth, "10.1.2.3:8080"},
      {"empty host: first up non-loopback interface, its first IPv4", ":8080", "", eth,
       "192.168.1.5:8080"},
      {"0.0.0.0: the same", "0.0.0.0:8080", "", eth, "192.168.1.5:8080"},
      {"the fields after the host are kept", "0.0.0.0:8080:x", "", eth, "192.168.1.5:8080:x"},
      {"specific address unchanged, POD_IP or not", "127.0.0.1:8080", "10.1.2.3", eth,
       "127.0.0.1:8080"},
      {"host name unchanged", "localhost:8080", "", eth, "localhost:8080"},
      {"bracketed IPv6 unchanged", "[::]:8080", "10.1.2.3", eth, "[::]:8080"},
      {"IPv4-mapped IPv6 has an IPv4 form", ":8080", "",
       std::vector<NetInterface>{kLoopback,
                                 Iface("eth0", true, false, {{AF_INET6, "::ffff:10.9.8.7"}})},
       "10.9.8.7:8080"},
      {"loopback addresses skipped on any interface", ":8080", "",
       std::vector<NetInterface>{
           Iface("eth0", true, false,
                 {{AF_INET, "127.0.0.2"}, {AF_INET6, "::ffff:127.0.0.1"}, {AF_INET, "10.0.0.1"}})},
       "10.0.0.1:8080"},
      {"an interface with no IPv4 is passed over", ":8080", "",
       std::vector<NetInterface>{Iface("eth0", true, false, {{AF_INET6, "2001:db8::1"}}),
                                 Iface("eth1", true, false, {{AF_INET, "10.0.0.2"}})},
       "10.0.0.2:8080"},
      {"nothing qualifies: unchanged", "0.0.0.0:8080", "",
       std::vector<NetInterface>{kLoopback,
                                 Iface("eth0", true, false, {{AF_INET6, "2001:db8::1"}})},
       "0.0.0.0:8080"},
      {"interfaces cannot be listed: unchanged", ":8080", "", std::nullopt, ":8080"},
  };
  for (const Case& tc : cases) {
    AddressSources sources{
        [&](const std::string& name) { return name == "POD_IP" ? tc.pod_ip : std::string(); },
        [&] { return tc.interfaces; }};
    EXPECT_EQ(PublishedAddress(tc.listen_on, sources), tc.want) << tc.name;
  }
}

TEST(PublishedAddress, SystemInterfacesIncludeTheLoopback) {
  auto interfaces = ListInterfaces();
  ASSERT_TRUE(interfaces.has_value());
  bool loopback = false;
  for (const auto& i : *interfaces) {
    if (i.loopback && i.up) {
      loopback = true;
      bool has_127 = false;
      for (const auto& a : i.addresses) has_127 = has_127 || a.ip == "127.0.0.1";
      EXPECT_TRUE(has_127) << i.name;
    }
  }
  EXPECT_TRUE(loopback);
  // Searching back from position 0 can match only a prefix. An empty result, from a machine with
  // no qualifying address, passes too.
  EXPECT_EQ(InternalIPv4(*interfaces).rfind("127.", 0), std::string::npos);
}

}  // namespace
}  // namespace quarnel::frame::discovery
