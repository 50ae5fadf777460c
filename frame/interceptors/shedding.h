// The shedding link (unary only, one per server) and the process's shedding statistics.
//
// Load shedding compares the CPU figure with CpuThreshold. This system takes no CPU
// readings, so its figure is always 0, below every threshold that installs the link: no
// call is ever shed. The link counts each call and, when the rest of the chain returns with
// an outcome that is not the context's deadline error, a pass; a call that panicked is none. The
// first shedding link of the process starts the reporter, which writes once a minute the stat line
//   "(rpc) shedding_stat [1m], cpu: 0, total: <calls>, pass: <passes>, drop: 0"
// and resets the counters.
#pragma once

#include <cstdint>

#include "frame/chain/handler.h"

namespace quarnel::frame::interceptors {

chain::UnaryInterceptor UnarySheddingInterceptor();

// The reporter's tick: writes the stat line and resets the counters (exposed for tests).
void ReportSheddingStat();

}  // namespace quarnel::frame::interceptors
