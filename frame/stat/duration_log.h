// The durations recorded in one minute, in arrival order, in fixed-size chunks.
//
// A minute at a high call rate holds millions of durations, appended one at a time under the
// collector's lock. In one growing array each doubling would copy the whole minute inside
// that lock, stalling every completing call for milliseconds; here an append writes into the
// last chunk or starts a new one, and what is stored never moves. Not thread-safe: the
// collector's lock guards it.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "frame/core/clock.h"

namespace quarnel::frame::stat {

class DurationLog {
 public:
  // 32 KiB of durations: a chunk is taken every few milliseconds at 50,000 calls/s, and the
  // list of chunks a minute needs stays short enough to grow by copying.
  static constexpr size_t kChunkSize = 4096;

  void Append(Duration duration) {
    if (size_ % kChunkSize == 0) chunks_.push_back(std::make_unique_for_overwrite<Chunk>());
    (*chunks_.back())[size_ % kChunkSize] = duration;
    ++size_;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Every duration, in arrival order, in one array (for the report, outside the lock).
  std::vector<Duration> ToVector() const;

 private:
  using Chunk = std::array<Duration, kChunkSize>;
  std::vector<std::unique_ptr<Chunk>> chunks_;  // all full but the last
  size_t size_ = 0;
};

}  // namespace quarnel::frame::stat
