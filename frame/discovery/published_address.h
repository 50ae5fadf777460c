// The address the server announces in etcd, worked out from its listen address.
//
// A listen address whose host (the text before the first ":") is neither empty nor
// "0.0.0.0" is published as it is: host names, specific addresses, bracketed IPv6. For the
// others the host is replaced by the value of POD_IP or, when that is empty, by the
// machine's internal IPv4 address, keeping everything after the first ":"; with neither,
// the listen address is published as it is.
//
// The environment and the interface list come through `AddressSources`, so tests can
// supply their own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::frame::discovery {

// One address of an interface: an IP address in text form with its family (AF_INET or
// AF_INET6), or another kind (link-layer and such: any other family, `ip` empty).
struct InterfaceAddress {
  int family = 0;
  std::string ip;
};

// One network interface, with its addresses in the order the system lists them.
struct NetInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::vector<InterfaceAddress> addresses;
};

struct AddressSources {
  // The value of an environment variable, empty when unset.
  std::function<std::string(const std::string& name)> env;
  // The interfaces in the system's order; nullopt when they cannot be listed.
  std::function<std::optional<std::vector<NetInterface>>()> interfaces;
};

// The process's environment and the system's interfaces (getifaddrs).
AddressSources SystemSources();

// The system's interfaces in its order, each with its addresses; nullopt when getifaddrs
// fails.
std::optional<std::vector<NetInterface>> ListInterfaces();

// The first address with an IPv4 form (IPv4, or IPv4-mapped IPv6) that is not a loopback
// address, of the first interface that is up and not a loopback interface and has one; in
// dotted decimal. Empty when nothing qualifies.
std::string InternalIPv4(const std::vector<NetInterface>& interfaces);

// The published address for `listen_on` (above).
std::string PublishedAddress(const std::string& listen_on, const AddressSources& sources);

}  // namespace quarnel::frame::discovery
