// TCP listen addresses: listening sockets opened by the process itself, and trial binds for
// listeners the transport opens (it reports only that it failed, so the cause is found by
// binding the same address once). Problems are worded as
// "listen tcp <address>: bind: address already in use".
#pragma once

#include <string>

#include "frame/base/fd.h"

namespace quarnel::frame {

// Binds `host_port` ("host:port", "[v6]:port" or ":port" for every interface) once and
// releases it. Returns the problem as "listen tcp <host_port>: <cause>", or an empty text
// when the bind succeeded.
std::string ListenProblem(const std::string& host_port);

// A listening socket on `host_port` (same forms; the every-interface one is an IPv6 socket
// that takes IPv4 too, or IPv4 alone without IPv6), with SO_REUSEADDR and without
// SO_REUSEPORT, so a port in use is reported rather than shared. None, with the problem in
// `problem` worded as ListenProblem words it, when it cannot be opened.
UniqueFd OpenListener(const std::string& host_port, std::string& problem);

}  // namespace quarnel::frame
