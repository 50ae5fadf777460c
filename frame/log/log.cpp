#include "frame/log/log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "frame/base/local_time.h"
#include "frame/core/stacktrace.h"
#include "frame/log/console_sink.h"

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
  fmt::memory_buffer line;
  std::string prefix = DateTimeText(Now());
  line.append(prefix.data(), prefix.data() + prefix.size());
  line.push_back(' ');
  line.append(text.data(), text.data() + text.size());
  if (text.empty() || text.back() != '\n') line.push_back('\n');
  (void)StandardError().Write({line.data(), line.size()});
}

}  // namespace quarnel::frame::log
