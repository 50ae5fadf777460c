// Drives unary calls of one kind against a gRPC server and counts what comes back.
//
// Closed loop (no rate): each of `concurrency` slots issues its next call as soon as the
// previous one ends, so the server's speed sets the pace. Open loop (a rate): calls are issued
// on a fixed schedule whatever the latency, up to `concurrency` outstanding, and each call's
// latency counts from its scheduled time, so a server that falls behind shows the queueing
// delay instead of hiding it.
//
// Every call goes through the generic stub with a pre-encoded request, and one thread per
// completion queue drives its share of the slots without hand-offs: the generator's own cost
// per call stays as small as the runtime allows, which matters when it has a single core.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/loadgen/figures.h"
#include "bench/loadgen/request_template.h"
#include "frame/core/result.h"

namespace quarnel::bench {

struct LoadOptions {
  std::string target;  // host:port
  // Instead of a target: the instances registered under `etcd_key` in the etcd at `etcd`
  // (comma-separated endpoints), one connection each (registered_targets.h).
  std::string etcd;
  std::string etcd_key;
  int connections = 1;
  // Calls in flight (closed loop) or the most calls outstanding (open loop).
  int concurrency = 1;
  int threads = 1;
  std::optional<double> rate;     // calls per second; set means open loop
  std::optional<uint64_t> calls;  // a call count instead of a duration
  std::chrono::nanoseconds duration = std::chrono::seconds(10);
  // Unmeasured time before the measured one (duration runs only).
  std::chrono::nanoseconds warmup{0};
  std::chrono::nanoseconds call_timeout = std::chrono::seconds(10);  // 0: no deadline
  std::vector<std::pair<std::string, std::string>> metadata;
  int expected_code = 0;
  bool print_reply = false;  // print the first successful reply to standard output
  // When set, the sequence numbers ({n}) of the calls answered with the expected code are
  // written there at the end, one a line, in increasing order.
  std::string acked_file;
};

// Connects every connection first (failing when one cannot connect within 5 seconds), then
// runs the load and returns the merged figures. With etcd, the calls go round robin over the
// registered instances as they come and go, a call that failed before it reached a server
// goes to another instance (up to three in all; counted as retried, and only its last
// outcome counts), and the figures count each instance's calls.
frame::Result<RunFigures> RunLoad(const LoadOptions& options, const RequestTemplate& request);

}  // namespace quarnel::bench
