/*
 * Runs ReadH2load on a sample of h2load's output and on broken variants of it. The first test
 * holds the output fixed and varies the shell's times; the second varies the output and checks
 * which line the error names.
 */
#include "bench/stats/h2load_output.h"

#include <gtest/gtest.h>

namespace quarnel::bench {
namespace {

// The lines before "finished in" show that lines are found by their start, not by their position.
constexpr const char* kOutput = R"(starting benchmark...
spawning thread #0: 4 total client(s). Timing-based test with 1s of warm-up time and 3s of main duration for measurements.
Warm-up started for thread #0.

finished in 3.00s, 52345.67 req/s, 1.23MB/s
requests: 157037 total, 157037 started, 157037 done, 157030 succeeded, 7 failed, 0 errored, 0 timeout
status codes: 157037 2xx, 0 3xx, 0 4xx, 0 5xx
)";

TEST(H2loadOutputTest, ReadsTheRateTheSuccessesAndItsCpuShare) {
  struct Case {
    const char* name;
    std::string times;
    std::optional<double> cpu_util;
  } cases[] = {
      {"children's user and system time", "0m0.004s 0m0.001s\n0m1.250s 0m0.750s\n", 0.5},
      {"minutes count", "0m0.004s 0m0.001s\n1m0.000s 0m4.000s\n", 16.0},
      {"no reading of the time", "", std::nullopt},
      {"an unreadable time", "0m0.004s 0m0.001s\n1.2s 0.1s\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = ReadH2load(kOutput, c.times, 4);
    ASSERT_TRUE(f.ok()) << f.error().text();
    EXPECT_EQ(f->calls_per_sec, "52345.67");
    EXPECT_EQ(f->calls_ok, 157030u);
    ASSERT_EQ(f->cpu_util.has_value(), c.cpu_util.has_value());
    if (f->cpu_util) {
      EXPECT_DOUBLE_EQ(*f->cpu_util, *c.cpu_util);
    }
  }
}

TEST(H2loadOutputTest, NamesTheLineItMisses) {
  struct Case {
    std::string output;
    std::string error;
  } cases[] = {
      {"", "no \"finished in\" line"},
      {"connect: Connection refused\n", "no \"finished in\" line"},
      {"finished in 3.00s, 0.00 req/s, 0B/s\n", "no \"requests:\" line"},
      {"finished in 3.00s\nrequests: 0 total, 0 started, 0 done, 0 succeeded\n",
       "no \"finished in\" line"},
  };
  for (const Case& c : cases) {
    auto f = ReadH2load(c.output, "", 4);
    ASSERT_FALSE(f.ok());
    EXPECT_NE(f.error().text().find(c.error), std::string::npos) << f.error().text();
  }
}

}  // namespace
}  // namespace quarnel::bench
