/*
 * Flushes buffered output, writes the panic report to standard error and exits; the flushes are
 * explicit because std::_Exit does not promise any.
 */
#include "frame/core/abnormal_end.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "frame/core/stacktrace.h"

namespace quarnel::frame {

void AbnormalEnd(const Error& err) {
  std::cout.flush();
  std::fflush(nullptr);
  std::string stack = err.stack().empty() ? CurrentStack(1) : err.stack();
  std::string report = fmt::format("panic: {}\n\n{}\n", err.text(), stack);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace quarnel::frame
