/*
 * Checks the statistics with tables of small cases whose results can be worked out by hand. The
 * Figures helper builds its input through ReadFigure, so the tests of picked figures depend on
 * parsing as well. Picked figures are compared by text, which shows that the printed form
 * survives; computed ones are compared as doubles.
 */
#include "bench/stats/statistics.h"

#include <gtest/gtest.h>

namespace quarnel::bench {
namespace {

std::vector<Figure> Figures(const std::vector<std::string>& texts) {
  std::vector<Figure> figures;
  for (const auto& t : texts) {
    auto f = ReadFigure(t);
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void; the
    // check below then skips the bad text.
    EXPECT_TRUE(f) << t;
    if (f) figures.push_back(*f);
  }
  return figures;
}

TEST(StatisticsTest, ReadsFiguresAsPrinted) {
  struct Case {
    std::string text;
    std::optional<double> want;
  } cases[] = {
      {"52345.67", 52345.67},
      {"0.70", 0.7},
      {"145", 145},
      {"-3.5", -3.5},
      {"-", std::nullopt},  // a run that measured nothing
      {"", std::nullopt},
      {"n/a", std::nullopt},
      {"12 ms", std::nullopt},  // only a whole number
      {"inf", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto f = ReadFigure(c.text);
    // Fatal on a mismatch, since the lines below dereference c.want whenever f has a value.
    ASSERT_EQ(f.has_value(), c.want.has_value());
    if (f) {
      EXPECT_DOUBLE_EQ(f->value, *c.want);
      EXPECT_EQ(f->text, c.text);
    }
  }
}

TEST(StatisticsTest, SpreadKeepsTheTextsOfTheFiguresPicked) {
  struct Case {
    std::vector<std::string> figures;
    std::string median, min, max;
  } cases[] = {
      {{"3.80"}, "3.80", "3.80", "3.80"},
      {{"6.8", "4.5", "15.10"}, "6.8", "4.5", "15.10"},  // ordered by value
      {{"9", "10", "100"}, "10", "9", "100"},            // numbers, not texts
      {{"4", "1", "3", "2"}, "2", "1", "4"},             // even count: the lower middle
      {{"0.50", "0.5", "0.7"}, "0.5", "0.50", "0.7"},    // equal values keep their order
  };
  for (const Case& c : cases) {
    // The texts are compared, not the values: "0.50" and "0.5" are equal as numbers, and only the
    // text shows which of them was picked.
    auto s = SpreadOf(Figures(c.figures));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->median.text, c.median);
    EXPECT_EQ(s->min.text, c.min);
    EXPECT_EQ(s->max.text, c.max);
  }
  EXPECT_FALSE(SpreadOf({}));
}

TEST(StatisticsTest, HighestIsTheBestRound) {
  // As text "9999" would come out highest, so this also shows that values are compared.
  auto figures = Figures({"44000.5", "64600.0", "9999"});
  EXPECT_EQ(Highest(figures)->text, "64600.0");
  EXPECT_FALSE(Highest({}));
}

TEST(StatisticsTest, EachRunAgainstTheBaseRunsOnEitherSide) {
  constexpr auto kNone = std::nullopt;
  struct Case {
    const char* name;
    // Even positions hold base runs and odd ones the other server's. In {100, 50, 100, 75, 50} the
    // middle 100 serves both pairs: 100 / 200 = 0.5 and 150 / 150 = 1.0.
    std::vector<std::optional<double>> turns;
    std::vector<double> want;
  } cases[] = {
      {"one pair", {100, 70, 100}, {0.7}},
      {"the mean of both neighbours", {100, 60, 140}, {0.5}},
      {"a neighbour shared by two runs", {100, 50, 100, 75, 50}, {0.5, 1.0}},
      {"a failed run leaves out its pair", {100, kNone, 100, 80, 100}, {0.8}},
      {"a failed base run leaves out both its pairs", {100, 50, kNone, 50, 100, 90, 100}, {0.9}},
      {"base runs that measured nothing", {0, 50, 0}, {}},
      {"no run of the other server", {100}, {}},
      {"no closing base run", {100, 70}, {}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = NeighbourRatios(c.turns);
    // Sizes must match before the loop indexes c.want; the size also shows that a left-out pair
    // leaves no placeholder behind.
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], c.want[i]);
  }
}

TEST(StatisticsTest, RatioAndCeiling) {
  // The form NeighbourRatios uses: a doubled run over the sum of two base runs, here about 0.82.
  EXPECT_DOUBLE_EQ(*Ratio(5160, 3130 * 2), 5160.0 / 6260);
  EXPECT_FALSE(Ratio(1, 0));
  EXPECT_FALSE(Ratio(1, -1));

  struct Case {
    double direct_calls_per_sec;
    int in_flight;
    double round_trip_ms;
    // Both are set or both are empty in each row, so checking one of them for a value below is
    // enough.
    std::optional<double> ms_per_call, ratio;
  } cases[] = {
      {1000, 1, 0.1, 1.0, 1.0 / 1.1},  // 1 ms statements, 0.1 ms round trip
      {1000, 2, 0.1, 2.0, 2.0 / 2.1},  // two in flight: each call takes twice as long
      {8000, 1, 0.0, 0.125, 1.0},      // no round trip: no ceiling below 1
      {0, 1, 0.1, std::nullopt, std::nullopt},
      {1000, 0, 0.1, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // The rows carry no name, so the trace is put together from their inputs.
    SCOPED_TRACE(testing::Message() << c.direct_calls_per_sec << " calls/s, " << c.in_flight);
    auto got = CeilingOf(c.direct_calls_per_sec, c.in_flight, c.round_trip_ms);
    ASSERT_EQ(got.has_value(), c.ratio.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(got->direct_ms_per_call, *c.ms_per_call);
      EXPECT_DOUBLE_EQ(got->ratio, *c.ratio);
    }
  }
}

}  // namespace
}  // namespace quarnel::bench
