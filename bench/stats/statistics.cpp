/*
 * Picks figures out of a set by value while keeping their text, and computes ratios between them.
 * Input that allows no answer gives nullopt or a shorter list. The division guard sits in Ratio,
 * which NeighbourRatios goes through as well.
 */
#include "bench/stats/statistics.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quarnel::bench {

std::optional<Figure> ReadFigure(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars accepts "inf" and "nan", so they are refused here; a NaN would also break the
  // ordering that SpreadOf and Highest rely on.
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) {
    return std::nullopt;
  }
  return Figure{value, std::string(text)};
}

std::optional<Spread> SpreadOf(std::vector<Figure> figures) {
  if (figures.empty()) return std::nullopt;
  std::stable_sort(figures.begin(), figures.end(),
                   [](const Figure& a, const Figure& b) { return a.value < b.value; });
  // Four figures give index 3 / 2 = 1, the lower middle, so the median is always a figure that was
  // measured and has a text.
  return Spread{figures[(figures.size() - 1) / 2], figures.front(), figures.back()};
}

std::optional<Figure> Highest(std::span<const Figure> figures) {
  auto best = std::max_element(figures.begin(), figures.end(),
                               [](const Figure& a, const Figure& b) { return a.value < b.value; });
  if (best == figures.end()) return std::nullopt;
  return *best;
}

std::vector<double> NeighbourRatios(std::span<const std::optional<double>> turns) {
  std::vector<double> ratios;
  // Turns 1, 3, 5, ... are the other server's, each between two base turns.
  for (size_t i = 1; i + 1 < turns.size(); i += 2) {
    const auto& before = turns[i - 1];
    const auto& run = turns[i];
    const auto& after = turns[i + 1];
    if (!before || !run || !after) continue;
    // Doubling the run equals dividing by the mean: 60 between 100 and 140 gives 120 / 240 = 0.5.
    if (auto r = Ratio(2 * *run, *before + *after)) ratios.push_back(*r);
  }
  return ratios;
}

std::optional<double> Ratio(double a, double b) {
  // Written as a negation so that a NaN divisor is refused too.
  if (!(b > 0)) return std::nullopt;
  return a / b;
}

std::optional<Ceiling> CeilingOf(double direct_calls_per_sec, int in_flight, double round_trip_ms) {
  if (!(direct_calls_per_sec > 0) || in_flight <= 0) return std::nullopt;
  double statement_ms = in_flight * 1000.0 / direct_calls_per_sec;
  return Ceiling{statement_ms, statement_ms / (statement_ms + round_trip_ms)};
}

}  // namespace quarnel::bench
