/*
 * Pins the readings of both query inputs, above all the line between text that falls back to the
 * default and numbers that are refused.
 */
#include "frame/endpoints/pprof_inputs.h"

#include <gtest/gtest.h>

namespace quarnel::frame::endpoints {
namespace {

TEST(PprofInputs, ProfileSeconds) {
  struct Case {
    std::string_view text;
    std::optional<int> seconds;
  };
  const Case cases[] = {
      {"", kDefaultProfileSeconds},
      {"5", 5},
      {"60", 60},
      {"61", std::nullopt},
      {"0", kDefaultProfileSeconds},
      {"-3", kDefaultProfileSeconds},
      {"5s", kDefaultProfileSeconds},
      {"abc", kDefaultProfileSeconds},
      {"99999999999999999999", std::nullopt},
  };
  // Streaming the text names the failing case, since all cases share this line.
  for (const Case& c : cases) EXPECT_EQ(ProfileSeconds(c.text), c.seconds) << c.text;
}

TEST(PprofInputs, SymbolAddresses) {
  // One word for each base: 0x1f is 31, octal 017 is 8 + 7 = 15, and 31 is decimal. The repeated
  // 31 shows that duplicates stay.
  EXPECT_EQ(SymbolAddresses("0x1f+017+31"), (std::vector<uintptr_t>{31, 15, 31}));
  // Words that are not addresses are skipped; so are empty ones and zero.
  EXPECT_EQ(SymbolAddresses("+0x+zz+0+0x10++9x+"), (std::vector<uintptr_t>{16}));
  EXPECT_TRUE(SymbolAddresses("0xffffffffffffffffff").empty());  // too large
  EXPECT_TRUE(SymbolAddresses("").empty());
}

}  // namespace
}  // namespace quarnel::frame::endpoints
