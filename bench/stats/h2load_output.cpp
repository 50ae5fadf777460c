/*
 * Cuts h2load's text into lines and the lines into words, then reads the words at known places. A
 * missing rate or count of succeeded requests ends in an error, while an unreadable CPU time only
 * leaves that figure unset. The helpers hand around views into the caller's text; the rate is
 * copied, so the result outlives that text.
 */
#include "bench/stats/h2load_output.h"

#include <charconv>
#include <optional>
#include <vector>

namespace quarnel::bench {

namespace {

// Empty parts are dropped, so repeated separators count as one and a trailing newline adds no
// line.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    size_t end = text.find(separator);
    std::string_view part = text.substr(0, end);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts;
}

std::string_view LineStartingWith(std::string_view text, std::string_view start) {
  for (std::string_view line : Split(text, '\n')) {
    if (line.starts_with(start)) return line;
  }
  return {};
}

template <typename T>
std::optional<T> Number(std::string_view text) {
  T value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must use up the whole text: "12x" stops at the x and gives nullopt.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// "1m2.500s" as seconds.
std::optional<double> ShellTime(std::string_view text) {
  size_t m = text.find('m');
  if (m == std::string_view::npos || !text.ends_with('s')) return std::nullopt;
  auto minutes = Number<double>(text.substr(0, m));
  // For "1m2.500s" m is 1 and the size 8, so 5 characters, "2.500", are read and the result is
  // 62.5. The closing 's' comes after the 'm', so the length cannot wrap below zero.
  auto seconds = Number<double>(text.substr(m + 1, text.size() - m - 2));
  if (!minutes || !seconds) return std::nullopt;
  return *minutes * 60 + *seconds;
}

// The second line of `times`: the children's user and system time.
std::optional<double> ChildrenCpuSeconds(std::string_view times) {
  auto lines = Split(times, '\n');
  if (lines.size() < 2) return std::nullopt;
  auto fields = Split(lines[1], ' ');
  if (fields.size() != 2) return std::nullopt;
  auto user = ShellTime(fields[0]);
  auto system = ShellTime(fields[1]);
  if (!user || !system) return std::nullopt;
  return *user + *system;
}

}  // namespace

frame::Result<H2loadFigures> ReadH2load(std::string_view output, std::string_view times,
                                        double seconds) {
  H2loadFigures figures;
  // "finished in 3.00s, 52345.67 req/s, 1.23MB/s"
  auto finished = Split(LineStartingWith(output, "finished in"), ' ');
  // A line of fewer than five words leaves the rate empty, which fails the next check before
  // finished[4] is touched.
  std::string_view rate = finished.size() >= 5 ? finished[3] : std::string_view();
  if (!Number<double>(rate) || !finished[4].starts_with("req/s")) {
    return frame::Error::Plain("h2load printed no \"finished in\" line with a rate");
  }
  figures.calls_per_sec = std::string(rate);
  // "requests: 10 total, 10 started, 10 done, 9 succeeded, 1 failed, ..."
  auto requests = Split(LineStartingWith(output, "requests:"), ' ');
  bool found = false;
  for (size_t i = 0; i + 1 < requests.size(); ++i) {
    if (!requests[i + 1].starts_with("succeeded")) continue;
    auto n = Number<uint64_t>(requests[i]);
    if (!n) break;
    figures.calls_ok = *n;
    found = true;
  }
  if (!found) return frame::Error::Plain("h2load printed no \"requests:\" line with a count");
  if (auto cpu = ChildrenCpuSeconds(times); cpu && seconds > 0) figures.cpu_util = *cpu / seconds;
  return figures;
}

}  // namespace quarnel::bench
