// The statistics of bench/run: the middle and spread of repeated measurements, the best of
// interleaved rounds, the ratio of one server to another measured in alternating turns, and
// the ceiling that one round trip per call sets on a ratio to a direct client.
//
// Figures travel between the tools and the scripts as text. A figure picked from a set (a
// median, the best round) keeps the text its tool printed, so that a summary line reads the
// same as the run's own file; computed figures are numbers the caller formats.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::bench {

// A measured figure: its value and the text it was printed as.
struct Figure {
  double value = 0;
  std::string text;
};

// Reads a figure. "-" (a run that measured nothing), an empty text and anything that is not
// a whole decimal number give nullopt.
std::optional<Figure> ReadFigure(std::string_view text);

struct Spread {
  Figure median;  // of an even count, the lower of the two middle figures
  Figure min;
  Figure max;
};

// Nullopt when there is no figure.
std::optional<Spread> SpreadOf(std::vector<Figure> figures);
std::optional<Figure> Highest(std::span<const Figure> figures);

// Alternating turns of two servers, base first and last: base, other, base, other, ...,
// base. Each run of the other server is set against the mean of the base runs on either
// side of it, so that a drift of the machine's speed touches both sides of a pair alike; the
// result holds one ratio per such run, in turn order. A turn without a figure (a failed run)
// leaves out the pairs it belongs to, as does a pair whose base runs measured nothing.
std::vector<double> NeighbourRatios(std::span<const std::optional<double>> turns);

// a / b; nullopt unless b is above 0.
std::optional<double> Ratio(double a, double b);

struct Ceiling {
  double direct_ms_per_call;  // the direct client's time per call
  double ratio;               // that time over itself plus one round trip
};

// A server that sends a direct client's statement and adds one round trip to every call
// answers no faster than statement + round trip, so with `in_flight` calls in flight its ratio
// to a direct client doing `direct_calls_per_sec` cannot pass `ratio`. Nullopt unless the
// direct figure and the count are above 0.
std::optional<Ceiling> CeilingOf(double direct_calls_per_sec, int in_flight, double round_trip_ms);

}  // namespace quarnel::bench
