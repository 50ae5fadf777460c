#include "frame/discovery/published_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

namespace quarnel::frame::discovery {
namespace {

// The IPv4 form of an address text, if it has one: an IPv4 address, or an IPv4-mapped
// IPv6 one. Loopback addresses (127.0.0.0/8, ::1) count as having none.
std::optional<std::string> NonLoopbackIPv4(const InterfaceAddress& a) {
  in_addr v4{};
  if (a.family == AF_INET) {
    if (inet_pton(AF_INET, a.ip.c_str(), &v4) != 1) return std::nullopt;
  } else if (a.family == AF_INET6) {
    in6_addr v6{};
    if (inet_pton(AF_INET6, a.ip.c_str(), &v6) != 1 || !IN6_IS_ADDR_V4MAPPED(&v6)) {
      return std::nullopt;  // ::1 included: it has no IPv4 form
    }
    std::memcpy(&v4, &v6.s6_addr[12], 4);
  } else {
    return std::nullopt;
  }
  if ((ntohl(v4.s_addr) >> 24) == 127) return std::nullopt;
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &v4, text, sizeof(text));
  return std::string(text);
}

std::string AddressText(const sockaddr* sa) {
  char text[INET6_ADDRSTRLEN] = "";
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof(text));
  } else if (sa->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof(text));
  }
  return text;
}

}  // namespace

std::optional<std::vector<NetInterface>> ListInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::vector<NetInterface> out;
  // getifaddrs gives one entry per address; the first entry of a name sets its place.
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    NetInterface* iface = nullptr;
    for (auto& known : out) {
      if (known.name == i->ifa_name) iface = &known;
    }
    if (iface == nullptr) {
      out.push_back(
          {i->ifa_name, (i->ifa_flags & IFF_UP) != 0, (i->ifa_flags & IFF_LOOPBACK) != 0, {}});
      iface = &out.back();
    }
    if (i->ifa_addr == nullptr) continue;
    iface->addresses.push_back({i->ifa_addr->sa_family, AddressText(i->ifa_addr)});
  }
  freeifaddrs(list);
  return out;
}

AddressSources SystemSources() {
  return {[](const std::string& name) {
            const char* v = std::getenv(name.c_str());
            return std::string(v == nullptr ? "" : v);
          },
          ListInterfaces};
}

std::string InternalIPv4(const std::vector<NetInterface>& interfaces) {
  for (const auto& iface : interfaces) {
    if (!iface.up || iface.loopback) continue;
    for (const auto& a : iface.addresses) {
      if (auto ip = NonLoopbackIPv4(a)) return *ip;
    }
  }
  return "";
}

std::string PublishedAddress(const std::string& listen_on, const AddressSources& sources) {
  // Not a host:port split (frame/base/host_port.h) but the first of the colon-separated
  // fields: peers expect a bracketed IPv6 host ("[::]:8080") to be published as written, and
  // whatever follows the host to be kept as it is.
  size_t colon = listen_on.find(':');
  std::string host = listen_on.substr(0, colon);
  if (!host.empty() && host != "0.0.0.0") return listen_on;
  std::string ip = sources.env("POD_IP");
  if (ip.empty()) {
    if (auto interfaces = sources.interfaces()) ip = InternalIPv4(*interfaces);
  }
  if (ip.empty()) return listen_on;
  // The fields after the host, joined again with ":".
  return ip + ":" + (colon == std::string::npos ? "" : listen_on.substr(colon + 1));
}

}  // namespace quarnel::frame::discovery
