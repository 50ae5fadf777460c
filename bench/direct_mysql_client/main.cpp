// direct_mysql_client: the database side of SearchTv or Auth without the service around it.
// Each of N threads keeps one connection and sends the call's statement back to back, as the
// service would for N calls in flight; it prints the same figures as loadgen, so the two can
// be compared line by line (code_0 counts successes, other codes are MariaDB error numbers).
//
//   QUARNEL_MYSQL_PASSWORD=... direct_mysql_client --addr 127.0.0.1:3306 --user quarnel
//       --database quarnel_bench --threads 2 --duration 10 search Arena
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/direct_mysql_client/statement_loop.h"
#include "bench/loadgen/figures.h"
#include "bench/loadgen/options_reader.h"

using namespace quarnel::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kUsage =
    "usage: direct_mysql_client --addr HOST:PORT --user USER --database DB [--threads N]\n"
    "           [--duration SECONDS] [--warmup SECONDS] search TEXT | mac MAC\n"
    "The password is read from QUARNEL_MYSQL_PASSWORD.\n";

[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "direct_mysql_client: %s\n%s", message.c_str(), kUsage);
  std::exit(2);
}

struct Window {
  Clock::time_point start, measure_from, end;
};

// One thread's loop over its own connection; a connection failure lands in `error`.
void Drive(const MysqlTarget& target, const StatementCall& call, const Window& w,
           RunFigures& figures, std::string& error, size_t& rows_first) {
  mysql_thread_init();
  {
    auto conn = DirectConnection::Open(target);
    if (!conn.ok()) {
      error = conn.error().text();
    } else {
      std::this_thread::sleep_until(w.start);
      for (Clock::time_point t0; (t0 = Clock::now()) < w.end;) {
        unsigned number = 0;
        size_t rows = 0;
        quarnel::frame::Error e = conn->Run(call, number, rows);
        if (t0 >= w.measure_from) {
          figures.Count(e ? static_cast<int>(number) : 0, Clock::now() - t0, e.text());
        }
        if (!e && rows_first == SIZE_MAX) rows_first = rows;
      }
    }
  }
  mysql_thread_end();
}

}  // namespace

int main(int argc, char** argv) {
  MysqlTarget target;
  int threads = 1;
  std::chrono::nanoseconds duration = std::chrono::seconds(10), warmup{0};
  std::vector<std::string> words;
  OptionsReader r(argc, argv);
  while (r.Next()) {
    if (!r.IsOption()) {
      words.push_back(r.word());
    } else if (r.Is("--addr")) {
      std::string addr = r.Text();
      size_t colon = addr.rfind(':');
      if (colon == std::string::npos) UsageError("--addr wants HOST:PORT");
      target.host = addr.substr(0, colon);
      target.port = static_cast<unsigned>(std::atoi(addr.c_str() + colon + 1));
    } else if (r.Is("--user")) {
      target.user = r.Text();
    } else if (r.Is("--database")) {
      target.database = r.Text();
    } else if (r.Is("--threads")) {
      threads = r.Count();
    } else if (r.Is("--duration")) {
      duration = r.Seconds();
    } else if (r.Is("--warmup")) {
      warmup = r.Seconds();
    } else {
      UsageError("unknown option " + r.word());
    }
    if (!r.error().empty()) UsageError(r.error());
  }
  if (const char* pw = std::getenv("QUARNEL_MYSQL_PASSWORD")) target.password = pw;
  if (words.size() != 2 || (words[0] != "search" && words[0] != "mac")) {
    UsageError("expected: search TEXT | mac MAC");
  }
  StatementCall call = words[0] == "search" ? NameSearch(words[1]) : MacLookup(words[1]);

  mysql_library_init(0, nullptr, nullptr);
  std::printf("statement %s\nthreads %d\n", words[0] == "search" ? "name_search" : "mac_lookup",
              threads);
  std::fflush(stdout);

  Window w;
  // Connections open during the first half second, before the clock starts.
  w.start = Clock::now() + std::chrono::milliseconds(500);
  w.measure_from = w.start + warmup;
  w.end = w.measure_from + duration;
  std::vector<RunFigures> per_thread(threads);
  std::vector<std::string> errors(threads);
  std::vector<size_t> rows(threads, SIZE_MAX);
  double cpu_before = ProcessCpuSeconds();
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i) {
    running.emplace_back(Drive, std::cref(target), std::cref(call), std::cref(w),
                         std::ref(per_thread[i]), std::ref(errors[i]), std::ref(rows[i]));
  }
  for (auto& t : running) t.join();
  Clock::time_point finished = Clock::now();
  double cpu = ProcessCpuSeconds() - cpu_before;
  mysql_library_end();

  for (const std::string& e : errors) {
    if (!e.empty()) {
      std::fprintf(stderr, "direct_mysql_client: cannot connect: %s\n", e.c_str());
      std::printf("error \"cannot connect\"\n");
      return 1;
    }
  }
  RunFigures all;
  for (const RunFigures& f : per_thread) all.Merge(f);
  all.elapsed = finished - w.measure_from;
  all.cpu_util = cpu / std::chrono::duration<double>(finished - w.start).count();
  if (rows[0] != SIZE_MAX) std::printf("rows_per_call %zu\n", rows[0]);
  PrintFigures(all, stdout);
  return 0;
}
