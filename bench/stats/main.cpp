// bench_stats: the statistics of bench/run's figures, so that the scripts only run the tools
// and print. Each command prints one line; it prints nothing and exits with status 1 when
// there is nothing to compute (no figure, a division by zero), and with 2 on a usage error.
// A figure argument that is "-" or empty is no figure (a run that measured nothing).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/stats/h2load_output.h"
#include "bench/stats/statistics.h"

using namespace quarnel::bench;

namespace {

constexpr const char* kUsage =
    R"(usage: bench_stats COMMAND ARGS...

  median FIGURE...          "median min max" of the figures, each as given (no figure:
                            "-" or empty, left out)
  highest FIGURE...         the highest figure, as given
  pairs TURN...             turns base, other, base, ..., base ("-": a failed run): "median
                            min max" of each other run over the mean of the base runs on
                            either side of it, two decimals
  ratio A B [DECIMALS]      A / B (two decimals by default)
  difference A B [DECIMALS] A - B (two decimals by default)
  ceiling DIRECT_CALLS_PER_SEC IN_FLIGHT ROUND_TRIP_MS
                            "ratio ms_per_call": the best ratio to the direct client that a
                            server adding the round trip to each call can reach, and the
                            direct client's time per call
  h2load OUTPUT TIMES SECONDS
                            h2load's output file as "name value" lines (calls_per_sec,
                            calls_ok, cpu_util), TIMES the shell's `times` after it
)";

// Ends the process with status 2, so callers go on without handling a failed check. [[noreturn]]
// also lets main end on a call to it.
[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "bench_stats: %s\n\n%s", message.c_str(), kUsage);
  std::exit(2);
}

std::string ReadFile(const char* path) {
  std::ifstream in(path);
  // An unreadable file counts as a usage error, status 2, unlike a file whose content lacks a
  // line, which gives status 1.
  if (!in) UsageError(std::string("cannot read ") + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A figure argument: a number, or "-" or "" for none.
std::optional<Figure> FigureArgument(const char* text) {
  std::string_view t(text);
  // ReadFigure gives nullopt for these too, so they are told apart first: "-" means no figure,
  // while "abc" ends the program.
  if (t.empty() || t == "-") return std::nullopt;
  auto figure = ReadFigure(t);
  if (!figure) UsageError(std::string("not a number: ") + text);
  return figure;
}

// The figures of a command that needs them all; nullopt when one is missing.
std::optional<std::vector<double>> AllFigures(int argc, char** argv) {
  std::vector<double> values;
  for (int i = 0; i < argc; ++i) {
    auto f = FigureArgument(argv[i]);
    // Stops at the first missing figure, so the arguments after it are not checked: "- abc" gives
    // nullopt, not a usage error.
    if (!f) return std::nullopt;
    values.push_back(f->value);
  }
  return values;
}

// Leaves missing figures out, so positions shift: "5 - 7" gives two figures. That suits a median
// or a maximum but not Pairs, where the position tells whose turn it is.
std::vector<Figure> FigureArguments(int argc, char** argv) {
  std::vector<Figure> figures;
  for (int i = 0; i < argc; ++i) {
    if (auto f = FigureArgument(argv[i])) figures.push_back(*f);
  }
  return figures;
}

// Returns the exit status: 1, with nothing printed, when there was no figure to pick from.
int PrintSpread(const std::optional<Spread>& s) {
  if (!s) return 1;
  std::printf("%s %s %s\n", s->median.text.c_str(), s->min.text.c_str(), s->max.text.c_str());
  return 0;
}

int Pairs(int argc, char** argv) {
  std::vector<std::optional<double>> turns;
  for (int i = 0; i < argc; ++i) {
    auto f = FigureArgument(argv[i]);
    // A failed run keeps its place as nullopt. Dropping it would move every later turn by one and
    // swap base runs with the other server's.
    turns.push_back(f ? std::optional<double>(f->value) : std::nullopt);
  }
  std::vector<Figure> ratios;
  for (double r : NeighbourRatios(turns)) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", r);
    // The ratio is ordered by its full value and printed by its rounded text, so 0.701 and 0.704
    // still sort correctly though both read "0.70".
    ratios.push_back({r, text});
  }
  return PrintSpread(SpreadOf(std::move(ratios)));
}

int H2load(const char* output, const char* times, const char* seconds) {
  auto span = FigureArgument(seconds);
  // A missing span is a usage error here, although "-" is accepted as a figure elsewhere.
  if (!span) UsageError("h2load wants the SECONDS of the run");
  auto figures = ReadH2load(ReadFile(output), ReadFile(times), span->value);
  if (!figures.ok()) {
    // On failure this one line named "error" stands in place of the figures.
    std::printf("error \"%s\"\n", figures.error().text().c_str());
    return 1;
  }
  // The rate goes out as the text h2load printed, with no rounding of its own.
  std::printf("calls_per_sec %s\n", figures->calls_per_sec.c_str());
  std::printf("calls_ok %llu\n", static_cast<unsigned long long>(figures->calls_ok));
  // The line is left out, not printed as zero, when the CPU time could not be read or the span is
  // not above 0.
  if (figures->cpu_util) std::printf("cpu_util %.2f\n", *figures->cpu_util);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) UsageError("no command");
  std::string command = argv[1];
  // With no arguments after the command n is 0, and the loops over args read nothing.
  int n = argc - 2;
  char** args = argv + 2;
  if (command == "median") return PrintSpread(SpreadOf(FigureArguments(n, args)));
  if (command == "highest") {
    auto figures = FigureArguments(n, args);
    auto best = Highest(figures);
    if (!best) return 1;
    std::printf("%s\n", best->text.c_str());
    return 0;
  }
  if (command == "pairs") return Pairs(n, args);
  if (command == "ratio" || command == "difference") {
    if (n != 2 && n != 3) UsageError(command + " wants A B [DECIMALS]");
    int decimals = 2;
    if (n == 3) {
      auto d = FigureArgument(args[2]);
      // The range is checked on the double, before the cast, so the precision handed to printf is
      // a small non-negative int.
      if (!d || d->value < 0 || d->value > 9) UsageError("DECIMALS: 0 to 9");
      decimals = static_cast<int>(d->value);
    }
    // Only the first two arguments are operands; DECIMALS was read above.
    auto ab = AllFigures(2, args);
    if (!ab) return 1;
    // Only the ratio can come out empty, when B is not above 0. A difference always has a value
    // and may be negative: "difference 3 5" prints -2.00.
    std::optional<double> r = command == "ratio" ? Ratio((*ab)[0], (*ab)[1]) : (*ab)[0] - (*ab)[1];
    if (!r) return 1;
    std::printf("%.*f\n", decimals, *r);
    return 0;
  }
  if (command == "ceiling") {
    if (n != 3) UsageError("ceiling wants DIRECT_CALLS_PER_SEC IN_FLIGHT ROUND_TRIP_MS");
    auto values = AllFigures(3, args);
    if (!values) return 1;
    auto c = CeilingOf((*values)[0], static_cast<int>((*values)[1]), (*values)[2]);
    if (!c) return 1;
    // "ceiling 1000 2 0.1" prints "0.95 2.000": 2 ms per call, and 2 / 2.1 as the ratio.
    std::printf("%.2f %.3f\n", c->ratio, c->direct_ms_per_call);
    return 0;
  }
  if (command == "h2load") {
    if (n != 3) UsageError("h2load wants OUTPUT TIMES SECONDS");
    return H2load(args[0], args[1], args[2]);
  }
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  UsageError("unknown command " + command);
}
