// loadgen: sends one kind of unary call to a pb.QuarnelCenter server and prints calls per
// second, the outcome counts and latency percentiles as greppable "name value" lines.
//
//   loadgen --target 127.0.0.1:8080 --connections 4 --concurrency 64 SearchTv TvName=abc
#include <grpc/grpc.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/loadgen/call_driver.h"
#include "bench/loadgen/options_reader.h"

using namespace quarnel::bench;

namespace {

// Goes to standard output when asked for with --help, and to standard error after a usage mistake,
// so it does not mix with the figures a script reads.
constexpr const char* kUsage =
    R"(usage: loadgen --target HOST:PORT [options] METHOD [Field=value ...]
       loadgen --etcd HOST:PORT --etcd-key PREFIX [options] METHOD [Field=value ...]

  METHOD Field=value ...   the call, e.g. SearchTv TvName=abc, Auth Mac=00:11:22:33:44:55,
                           UpdateTv ID=0 Name=x Url=http://u/{n} Fail=true
                           ({n} becomes the call's sequence number)
  --etcd HOST:PORT[,...]   take the targets from etcd: every instance registered under
  --etcd-key PREFIX        PREFIX, kept current by watching it; calls go round robin over
                           the instances, one connection each (--connections is ignored),
                           and a call that found no connection goes to another instance
  --connections N          separate connections to the server (default 1)
  --concurrency N          calls in flight (default 1); with --rate, the most calls
                           outstanding (default 1000)
  --threads N              client threads driving the calls (default 1)
  --duration SECONDS       measured time (default 10)
  --calls N                send N calls instead of running for a duration
  --warmup SECONDS         unmeasured time before the measured one (default 0)
  --rate R                 open loop: R calls per second on a fixed schedule, whatever the
                           latency; latency counts from each call's scheduled time
  --metadata KEY=VALUE     request metadata (repeatable)
  --expect-code N          the status code that counts as success (default 0)
  --timeout SECONDS        deadline of each call (default 10; 0 sets none)
  --print-reply            print the first successful reply
  --acked-file FILE        write the {n} of every call answered with the expected code to
                           FILE, one a line (what a check of the stored effects reads)
)";

// Exit status 2 marks a bad command line; a run that could not be carried out ends with 1. Because
// this never returns, the checks in main need no else branch.
[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "loadgen: %s\n\n%s", message.c_str(), kUsage);
  std::exit(2);
}

}  // namespace

// Reads all options first, then parses the request, prints the run's settings, and only then
// generates load. Mistakes in the command line or the request therefore end the program before
// anything is printed to standard output or any call is sent.
int main(int argc, char** argv) {
  LoadOptions o;
  // Remembers whether --concurrency appeared, since a value of 1 in the options could be either
  // the default or the user's choice.
  bool concurrency_given = false;
  std::vector<std::string> request_words;
  OptionsReader r(argc, argv);
  while (r.Next()) {
    if (!r.IsOption()) {
      // Positional words are collected in order and may be mixed with options; a word such as
      // TvName=abc arrives whole, because the reader splits only words that start with two dashes.
      request_words.push_back(r.word());
    } else if (r.Is("--help") || r.Is("-h")) {
      // Help ends the program at once, without looking at later words or asking for a target.
      std::fputs(kUsage, stdout);
      return 0;
    } else if (r.Is("--target")) {
      o.target = r.Text();
    } else if (r.Is("--etcd")) {
      o.etcd = r.Text();
    } else if (r.Is("--etcd-key")) {
      o.etcd_key = r.Text();
    } else if (r.Is("--connections")) {
      o.connections = r.Count();
    } else if (r.Is("--concurrency")) {
      o.concurrency = r.Count();
      concurrency_given = true;
    } else if (r.Is("--threads")) {
      o.threads = r.Count();
    } else if (r.Is("--duration")) {
      o.duration = r.Seconds();
    } else if (r.Is("--calls")) {
      o.calls = static_cast<uint64_t>(r.Count());
    } else if (r.Is("--warmup")) {
      o.warmup = r.Seconds();
    } else if (r.Is("--rate")) {
      o.rate = r.Positive();
    } else if (r.Is("--metadata")) {
      std::string kv = r.Text();
      // The split is at the first equals sign, so a=b=c gives the key a and the value b=c. An
      // empty value is accepted, an empty key is not.
      size_t eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) UsageError("--metadata wants KEY=VALUE");
      o.metadata.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (r.Is("--expect-code")) {
      // 0 to 16 is the range of the gRPC status codes.
      o.expected_code = r.Integer(0, 16);
    } else if (r.Is("--timeout")) {
      o.call_timeout = r.Seconds();
    } else if (r.Is("--print-reply")) {
      // A flag reads no value, so the word after it is still free to be the method name.
      o.print_reply = true;
    } else if (r.Is("--acked-file")) {
      o.acked_file = r.Text();
    } else {
      UsageError("unknown option " + r.word());
    }
    // Checked after each option, so the neutral value that a failed read leaves in the options
    // never reaches a run.
    if (!r.error().empty()) UsageError(r.error());
  }
  if (o.target.empty() && o.etcd.empty()) UsageError("--target or --etcd is required");
  if (!o.etcd.empty() && o.etcd_key.empty()) UsageError("--etcd wants --etcd-key");
  // Has to wait until the loop is over, because --rate and --concurrency can come in either order.
  // In an open loop the concurrency is a ceiling on outstanding calls, and a ceiling of 1 would
  // hold the schedule back as soon as one call outlasts the interval between calls.
  if (o.rate && !concurrency_given) o.concurrency = 1000;

  auto request = RequestTemplate::Parse(request_words);
  if (!request.ok()) UsageError(request.error().text());

  std::printf("method %s\n", request->full_method().c_str());
  if (o.etcd.empty()) {
    // When both --target and --etcd are given, the etcd form is the one reported.
    std::printf("target %s\n", o.target.c_str());
  } else {
    std::printf("target etcd %s %s\n", o.etcd.c_str(), o.etcd_key.c_str());
  }
  std::printf("mode %s\n", o.rate ? "open" : "closed");
  std::printf("connections %d\n", o.connections);
  std::printf("concurrency %d\n", o.concurrency);
  if (o.rate) std::printf("offered_rate %.1f\n", *o.rate);
  std::printf("expected_code %d\n", o.expected_code);
  // Standard output is usually block buffered when it goes to a pipe or a file; flushing here lets
  // a reader see the settings while the load is still running.
  std::fflush(stdout);

  auto figures = RunLoad(o, *request);
  if (!figures.ok()) {
    std::fprintf(stderr, "loadgen: %s\n", figures.error().text().c_str());
    // The failure is repeated on standard output in the "name value" form, so a script that
    // captures only that stream finds an error line in place of the figures.
    std::printf("error \"%s\"\n", figures.error().text().c_str());
    return 1;
  }
  PrintFigures(*figures, stdout);
  return 0;
}
