/*
 * Opens TCP sockets for listen addresses, with one routine behind both public functions. Bind
 * splits the address, resolves it, creates the socket, sets its options and binds; a step that
 * fails there puts its cause in `problem` and returns an empty descriptor. ListenProblem keeps
 * only that text, while OpenListener also listens and passes ownership of the socket to its
 * caller.
 */
#include "frame/base/listen_address.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "frame/base/host_port.h"

namespace quarnel::frame {

namespace {

// Binds `host_port` (and listens on it with `listen_too`); returns the socket or the problem.
UniqueFd Bind(const std::string& host_port, bool listen_too, std::string& problem) {
  const std::string prefix = "listen tcp " + host_port + ": ";
  std::string why;
  std::optional<HostPort> split = SplitHostPort(host_port, &why);
  if (!split) {
    problem = prefix + "address " + host_port + ": " + why;
    return {};
  }
  std::string host(split->host);
  std::string port(split->port);
  // An empty host is every interface: one IPv6 socket that takes IPv4 as well, as the
  // transports open it, or IPv4 alone on a host without IPv6.
  std::vector<int> families = {AF_UNSPEC};
  if (host.empty()) families = {AF_INET6, AF_INET};
  for (int family : families) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    // A null host with AI_PASSIVE resolves to the wildcard address. Only the first result is used,
    // even for a name with several.
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
      problem = prefix + gai_strerror(rc);
      return {};
    }
    // Frees the list on each way out, but not before bind has read the address stored in it.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, freeaddrinfo);
    UniqueFd fd(socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Only an unsupported address family moves on, from IPv6 to IPv4; the last family falls to the
    // error below, so the loop ends by returning.
    if (!fd && errno == EAFNOSUPPORT && family != families.back()) continue;
    if (!fd) {
      problem = prefix + "socket: " + strerror(errno);
      return {};
    }
    int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (host.empty() && found->ai_family == AF_INET6) {
      int zero = 0;
      // The default of this option depends on the host, and it has to be set before bind.
      setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
    }
    if (bind(fd.get(), found->ai_addr, found->ai_addrlen) != 0) {
      problem = prefix + "bind: " + strerror(errno);
      return {};
    }
    if (listen_too && listen(fd.get(), SOMAXCONN) != 0) {
      problem = prefix + "listen: " + strerror(errno);
      return {};
    }
    problem.clear();
    return fd;
  }
  return {};
}

}  // namespace

std::string ListenProblem(const std::string& host_port) {
  std::string problem;
  // The returned descriptor is a temporary, closed at the end of this statement, which releases
  // the port.
  Bind(host_port, false, problem);
  return problem;
}

UniqueFd OpenListener(const std::string& host_port, std::string& problem) {
  return Bind(host_port, true, problem);
}

}  // namespace quarnel::frame
