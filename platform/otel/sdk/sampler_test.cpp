// The ratio sampler's decision from the trace id, and the parent-based rules around it.
#include "platform/otel/sdk/sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/otel/sdk/id_generator.h"

namespace otel::sdk::trace {
namespace {

using otel::trace::SpanContext;
using otel::trace::SpanId;
using otel::trace::SpanKind;
using otel::trace::TraceFlags;
using otel::trace::TraceId;

// A trace id whose 56 least significant bits are `randomness`; the first 9 bytes are noise
// that must not matter.
TraceId WithRandomness(uint64_t randomness) {
  std::array<uint8_t, 16> bytes;
  bytes.fill(0xA5);
  // Writes the lowest byte of the value into byte 15 and moves up to byte 9, the big-endian order
  // in which the sampler reads it back. The 0xA5 filler also keeps the id from being all zero when
  // the randomness is 0.
  for (int i = 15; i >= 9; --i) {
    bytes[i] = static_cast<uint8_t>(randomness & 0xFF);
    randomness >>= 8;
  }
  return TraceId(bytes);
}

constexpr uint64_t k2p56 = uint64_t{1} << 56;

// Without a parent argument the default, invalid context makes this a root span.
Decision Decide(const Sampler& s, const TraceId& id, const SpanContext& parent = {}) {
  return s.ShouldSample(parent, id, "op", SpanKind::kServer, {});
}

TEST(TraceIdRatioBasedSamplerTest, SamplesWhenTheRandomnessReachesTheThreshold) {
  struct Case {
    double ratio;
    uint64_t randomness;
    bool sampled;
  };
  // Most ratios come in pairs around the threshold, R = T and R = T - 1, to pin the comparison as
  // "at least". For 0.25, T is three quarters of 2^56. For 0x1p-58 the scaled ratio is 0.25, which
  // rounds to 0, so T = 2^56 is one above the largest R. For 0x1p-56 it is 1, so T = 2^56 - 1 and
  // only the largest R passes.
  const Case cases[] = {
      {0.5, k2p56 / 2, true},  // T = 2^56 - 2^55
      {0.5, k2p56 / 2 - 1, false},
      {0.25, k2p56 / 4 * 3, true},
      {0.25, k2p56 / 4 * 3 - 1, false},
      {1.0, 0, true},  // 1 or more: every trace
      {7.0, 0, true},
      {0.0, k2p56 - 1, false},  // 0 or less: none
      {-1.0, k2p56 - 1, false},
      {std::numeric_limits<double>::quiet_NaN(), k2p56 - 1, false},
      {0x1p-58, k2p56 - 1, false},  // rounds to a probability of 0
      {0x1p-56, k2p56 - 1, true},   // the smallest ratio that samples anything
      {0x1p-56, k2p56 - 2, false},
  };
  for (const Case& c : cases) {
    TraceIdRatioBasedSampler sampler(c.ratio);
    EXPECT_EQ(Decide(sampler, WithRandomness(c.randomness)) == Decision::kRecordAndSample,
              c.sampled)
        << "ratio " << c.ratio << " R " << c.randomness;
  }
}

TEST(TraceIdRatioBasedSamplerTest, AHigherRatioSamplesASupersetAtAboutThatRate) {
  RandomIdGenerator ids;
  TraceIdRatioBasedSampler low(0.1), high(0.5);
  int n_low = 0, n_high = 0;
  constexpr int kTraces = 20000;
  for (int i = 0; i < kTraces; ++i) {
    TraceId id = ids.GenerateTraceId();
    bool in_low = Decide(low, id) == Decision::kRecordAndSample;
    bool in_high = Decide(high, id) == Decision::kRecordAndSample;
    // An implication: sampled at 0.1 must mean sampled at 0.5. It holds for each id, not just on
    // average, because the higher ratio has the lower threshold.
    ASSERT_TRUE(!in_low || in_high) << id.ToHex();
    ASSERT_EQ(Decide(high, id), Decide(high, id)) << "the same trace id, the same decision";
    n_low += in_low;
    n_high += in_high;
  }
  // Binomial bounds of about 6 standard deviations.
  EXPECT_NEAR(n_low, kTraces * 0.1, 260);
  // The standard deviation is sqrt(20000 * 0.5 * 0.5), about 71, and six of them are about 424.
  // For 0.1 it is about 42, which gives about 255.
  EXPECT_NEAR(n_high, kTraces * 0.5, 430);
}

TEST(ParentBasedSamplerTest, FollowsTheParentAndAsksTheRootSamplerOtherwise) {
  // The largest possible randomness, which still falls short of the threshold 2^56 + 1 that a
  // ratio of 0 sets.
  TraceId id = WithRandomness(k2p56 - 1);
  SpanId parent_span(std::array<uint8_t, 8>{0, 0, 0, 0, 0, 0, 0, 1});
  auto parent = [&](bool sampled, bool remote) {
    return SpanContext(id, parent_span, TraceFlags(sampled ? 1 : 0), remote);
  };
  struct Case {
    const char* name;
    SpanContext parent;
    std::shared_ptr<const Sampler> root;
    Decision want;
  };
  auto never = std::make_shared<TraceIdRatioBasedSampler>(0.0);
  auto always = std::make_shared<TraceIdRatioBasedSampler>(1.0);
  // Where there is a parent, the root sampler is the one that would decide the opposite, so a case
  // passes only if the root sampler was not followed.
  const Case cases[] = {
      {"root, ratio 1", {}, always, Decision::kRecordAndSample},
      {"root, ratio 0", {}, never, Decision::kDrop},
      {"remote sampled parent", parent(true, true), never, Decision::kRecordAndSample},
      {"remote unsampled parent", parent(false, true), always, Decision::kDrop},
      {"local sampled parent", parent(true, false), never, Decision::kRecordAndSample},
      {"local unsampled parent", parent(false, false), always, Decision::kDrop},
  };
  for (const Case& c : cases) {
    ParentBasedSampler sampler(c.root);
    EXPECT_EQ(Decide(sampler, id, c.parent), c.want) << c.name;
  }
  EXPECT_EQ(ParentBasedSampler(std::make_shared<TraceIdRatioBasedSampler>(0.5)).GetDescription(),
            "ParentBased{root:TraceIdRatioBased{0.5}}");
}

}  // namespace
}  // namespace otel::sdk::trace
