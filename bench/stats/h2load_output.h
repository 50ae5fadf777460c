// The figures of an h2load run, read from its output, for the "name value" files that the
// load generator writes (calls_per_sec, calls_ok, cpu_util), so that bench/run treats the
// runs of both generators alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frame/core/result.h"

namespace quarnel::bench {

struct H2loadFigures {
  std::string calls_per_sec;  // as h2load printed it
  uint64_t calls_ok = 0;
  // h2load's CPU seconds per second of `seconds`; nullopt without a reading of its time.
  std::optional<double> cpu_util;
};

// `output` is h2load's standard output ("finished in 3.00s, 52345.67 req/s, ..." and
// "requests: ... N succeeded, ..."). `times` is what the shell's `times` printed right
// after h2load ended in a subshell of its own, whose second line is the CPU time of its
// children ("0m1.250s 0m0.310s"): h2load's, user and system. `seconds` is the span that CPU
// time is spread over. An error names the line that is missing.
frame::Result<H2loadFigures> ReadH2load(std::string_view output, std::string_view times,
                                        double seconds);

}  // namespace quarnel::bench
