#include "frame/log/log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "frame/core/stacktrace.h"
#include "frame/log/console_sink.h"
#include "frame/base/no_destructor.h"
#include "frame/log/time_layout.h"

namespace quarnel::frame::log {

void Severe(std::string_view message) { internal::Emit(Kind::kSevere, message, {}); }

void Flush() { internal::FlushSinks(); }

frame::Error Close() {
  std::shared_ptr<SinkSet> set = internal::ExchangeSinkSet(nullptr);
  if (!set) return {};
  return set->Close();
}

void FatalStop(const frame::Error& error) {
  std::string text = error.text();
  text += "\n\n";
  text += CurrentStack(0);
  Fallback(text);
  Severe(text);
  Flush();
  // Lines reached their streams with write(2); only others' stdio buffers need a flush.
  // Static destructors are skipped: background threads may still be running.
  std::fflush(nullptr);
  std::_Exit(1);
}

void Fallback(std::string_view text) {
  static NoDestructor<TimeLayout> prefix("2006/01/02 15:04:05 ");
  fmt::memory_buffer line;
  prefix->AppendLocal(line, Now());
  line.append(text.data(), text.data() + text.size());
  if (text.empty() || text.back() != '\n') line.push_back('\n');
  (void)StandardError().Write({line.data(), line.size()});
}

}  // namespace quarnel::frame::log
