/*
 * Makes trace and span ids from a random engine that each thread creates and seeds on its first
 * use, so generating an id needs no lock. The engine's 64-bit outputs are copied straight into the
 * id bytes, and at least one of them is drawn again until it is non-zero.
 */
#include "platform/otel/sdk/id_generator.h"

#include <cstring>
#include <random>

namespace otel::sdk::trace {
namespace {

// Next changes the state without a lock, so an instance must stay with one thread.
class Xoshiro256 {
 public:
  Xoshiro256() {
    std::random_device seed;
    // splitmix64 spreads the seed over the four words, which must not all be zero.
    uint64_t x = (static_cast<uint64_t>(seed()) << 32) ^ seed();
    // An all-zero state would yield zero for ever and hang NextNonZero. The mixing steps are
    // reversible and x differs each time, so at most one word can be zero.
    for (uint64_t& word : s_) {
      x += 0x9E3779B97F4A7C15ULL;
      uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      word = z ^ (z >> 31);
    }
  }

  uint64_t Next() {
    uint64_t result = Rotl(s_[1] * 5, 7) * 9;
    uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
  }

  uint64_t NextNonZero() {
    uint64_t v;
    do {
      v = Next();
    } while (v == 0);
    return v;
  }

 private:
  // k must be from 1 to 63, as shifting a 64-bit value by 64 is undefined.
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

Xoshiro256& ThreadEngine() {
  thread_local Xoshiro256 engine;
  return engine;
}

}  // namespace

otel::trace::TraceId RandomIdGenerator::GenerateTraceId() {
  std::array<uint8_t, 16> bytes;
  uint64_t hi = ThreadEngine().Next();
  uint64_t lo = ThreadEngine().NextNonZero();  // so the id is never all zero
  std::memcpy(bytes.data(), &hi, 8);
  std::memcpy(bytes.data() + 8, &lo, 8);
  return otel::trace::TraceId(bytes);
}

otel::trace::SpanId RandomIdGenerator::GenerateSpanId() {
  std::array<uint8_t, 8> bytes;
  uint64_t v = ThreadEngine().NextNonZero();
  std::memcpy(bytes.data(), &v, 8);
  return otel::trace::SpanId(bytes);
}

}  // namespace otel::sdk::trace
