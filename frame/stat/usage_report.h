// The usage report: once a minute, the CPU figure and the memory use of the process as a
// stat line.
//
// The CPU figure, in thousandths of one processor core, is a moving average of CPU readings
// updated every 250 ms: new = trunc(old × 0.95 + reading × 0.05), about the last 5 seconds.
// This process takes no CPU readings: every reading is 0, so the figure stays 0. Load
// shedding compares the same figure with CpuThreshold, so no call is ever shed.
//
// Memory figures come from the allocator the process runs on (tcmalloc in the server):
//   Alloc       bytes in use;
//   TotalAlloc  the highest Alloc seen since start (sampled every 250 ms): the allocator
//               keeps no running total of bytes ever allocated, and counting every
//               allocation would tax every call; the peak is the never-decreasing figure an
//               operator can use instead;
//   Sys         bytes held from the operating system;
//   NumGC       always 0: this allocator has no reclamation cycles.
#pragma once

#include <cstdint>
#include <string>

#include "frame/base/allocator.h"

namespace quarnel::frame::stat {

// The current CPU figure (read by the shedding link).
int64_t CpuFigure();

// Starts the report's background work: the 250 ms update and the 60 s line. Called first
// thing when the process starts; later calls do nothing.
void StartUsageReport();

// One step of the moving average.
int64_t NextCpuFigure(int64_t old_figure, int64_t reading);

// "CPU: 0m, MEMORY: Alloc=1.2Mi, TotalAlloc=3.4Mi, Sys=5.6Mi, NumGC=0"
std::string UsageLine(int64_t cpu, const AllocatorFigures& now, uint64_t peak_in_use);

}  // namespace quarnel::frame::stat
