// The five profiling routes, served on the metrics agent's port always and on the
// development server's when EnablePprof is on:
//
//   /debug/pprof/          an index of what this process can give; below it "allocator"
//                          (tcmalloc's statistics report, when tcmalloc is the allocator),
//                          "heap" (501: the allocator takes no heap samples) and 404
//                          "Unknown profile" for any other name
//   /debug/pprof/cmdline   the command line, arguments separated by NUL bytes
//   /debug/pprof/profile   a CPU profile of the whole process over ?seconds=N (1 to 60,
//                          default 30; 400 above 60), in gperftools' format, which
//                          google-pprof reads; 409 while another profile is being taken
//   /debug/pprof/symbol    the pprof symbol protocol: "num_symbols: 1", then for each
//                          address of a "+"-separated list (the POST body, or the query of a
//                          GET) that lies in a function, "0x<address> <function>"
//   /debug/pprof/trace     501: a native program has no runtime execution tracer
#pragma once

#include "frame/core/error.h"
#include "frame/http/route_table.h"

namespace quarnel::frame::endpoints {

// Attaches the five routes to `routes`, in the order above.
Error AttachProfilingRoutes(http::RouteTable& routes);

}  // namespace quarnel::frame::endpoints
