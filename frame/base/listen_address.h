// Trial binds of TCP listen addresses: a listener that fails to bind learns from the
// transport only that it failed, so the cause is found by binding the same address once,
// and worded as "listen tcp <address>: bind: address already in use".
#pragma once

#include <string>

namespace quarnel::frame {

// Binds `host_port` ("host:port", "[v6]:port" or ":port" for every interface) once and
// releases it. Returns the problem as "listen tcp <host_port>: <cause>", or an empty text
// when the bind succeeded.
std::string ListenProblem(const std::string& host_port);

}  // namespace quarnel::frame
