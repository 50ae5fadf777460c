#include "frame/stat/duration_log.h"

#include <algorithm>

namespace quarnel::frame::stat {

std::vector<Duration> DurationLog::ToVector() const {
  std::vector<Duration> all;
  all.reserve(size_);
  for (const auto& chunk : chunks_) {
    const size_t n = std::min(kChunkSize, size_ - all.size());
    all.insert(all.end(), chunk->begin(), chunk->begin() + static_cast<ptrdiff_t>(n));
  }
  return all;
}

}  // namespace quarnel::frame::stat
