/*
 * Checks the sink set through the facility's public calls: routing by kind, the two gates, and
 * closing. Most tests install FileLikeSinks, whose five MemorySinks keep their lines and note
 * their closing in one shared journal, then log and compare what each sink received.
 * ConsoleCapture supplies the standing clock and catches whatever goes to the console streams
 * instead.
 */
#include "frame/log/sink_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/log/console_capture.h"
#include "frame/log/log.h"

namespace quarnel::frame::log {
namespace {

using std::chrono::milliseconds;

// Keeps the lines it is given; records its closing in a shared journal.
class MemorySink : public Sink {
 public:
  MemorySink(std::string name, std::vector<std::string>* journal, bool fail_close = false)
      : name_(std::move(name)), journal_(journal), fail_close_(fail_close) {}

  frame::Error Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    // Tested under the lock that Close takes, so a line racing with the closing is either kept or
    // refused.
    if (closed_) return frame::Error::Plain("error: log file closed");
    lines_.emplace_back(line);
    return {};
  }
  frame::Error Close() override {
    // Noted before the failure is decided, so a sink that fails to close still appears in the
    // journal.
    journal_->push_back(name_);
    if (fail_close_) return frame::Error::Plain("cannot close " + name_);
    std::lock_guard lock(mu_);
    closed_ = true;
    return {};
  }
  std::vector<std::string> lines() {
    // Returns a copy made under the lock; callers can walk it while other threads go on writing.
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  const std::string name_;
  std::vector<std::string>* journal_;
  const bool fail_close_;
  std::mutex mu_;
  std::vector<std::string> lines_;  // guarded by mu_
  bool closed_ = false;             // guarded by mu_
};

// Five sinks that share one journal; the sink named by `failing` refuses to close, and the empty
// default matches none. The sinks hold a pointer to the journal member, so this object must stay
// in place for as long as any of them may be closed.
struct FileLikeSinks {
  explicit FileLikeSinks(std::string failing = "") {
    auto make = [&](const std::string& name) {
      return std::make_shared<MemorySink>(name, &journal, name == failing);
    };
    info = make("info");
    error = make("error");
    severe = make("severe");
    slow = make("slow");
    stat = make("stat");
  }
  SinkOutputs outputs() const { return {info, error, severe, slow, stat}; }

  std::vector<std::string> journal;
  std::shared_ptr<MemorySink> info, error, severe, slow, stat;
};

// The content of a JSON line up to its first escape.
std::string Content(const std::string& line) {
  // 11 is the length of the key with its colon and opening quote, so `at` is the first byte of the
  // value. The line must have a content field. A stack line ends at the escaped line break before
  // its stack, which leaves just the message.
  size_t at = line.find("\"content\":\"") + 11;
  return line.substr(at, line.find_first_of("\"\\", at) - at);
}

TEST(SinkSetTest, EachKindReachesItsOutput) {
  ConsoleCapture console;
  FileLikeSinks sinks;
  test_hooks::InstallSinks(sinks.outputs(), Duration::zero());
  auto request = WithContext(Context::Background());
  request.Debugf("debug");
  Infof("info");
  Error("error");
  request.Slowf("slow");
  Statf("stat");
  Stack("stack");
  Severe("severe");
  auto contents = [](const std::shared_ptr<MemorySink>& sink) {
    std::vector<std::string> out;
    for (const std::string& line : sink->lines()) out.push_back(Content(line));
    return out;
  };
  EXPECT_EQ(contents(sinks.info), (std::vector<std::string>{"debug", "info"}));
  EXPECT_EQ(contents(sinks.error), (std::vector<std::string>{"error", "stack"}));
  EXPECT_EQ(contents(sinks.slow), (std::vector<std::string>{"slow"}));
  EXPECT_EQ(contents(sinks.stat), (std::vector<std::string>{"stat"}));
  EXPECT_EQ(contents(sinks.severe), (std::vector<std::string>{"severe"}));
  // The installed set covers every kind, so nothing may leak to the console.
  EXPECT_EQ(console.out().Read() + console.err().Read(), "");
}

TEST(SinkSetTest, StackLineCarriesTheCallingThreadsStack) {
  ConsoleCapture console;
  Stack("crashed in ", 42);
  std::string line = console.err().Read();
  // In the raw string \n is two characters: the JSON escape between the message and the stack.
  EXPECT_TRUE(
      line.starts_with(R"({"@timestamp":"2024-03-05T14:07:09.123Z","content":"crashed in 42\n)"))
      << line;
  // gtest builds the test's class name from the test name, so a symbolized stack of this thread
  // contains it.
  EXPECT_NE(line.find("StackLineCarriesTheCallingThreadsStack"), std::string::npos) << line;
  EXPECT_EQ(line.find("\"caller\""), std::string::npos);
  EXPECT_TRUE(line.ends_with("\",\"level\":\"error\"}\n"));
}

TEST(SinkSetTest, StackGateSuppressesWithinTheCooldownAndReportsTheCount) {
  ConsoleCapture console;  // the fake clock stands; the gate's first cooldown starts now
  FileLikeSinks sinks;
  test_hooks::InstallSinks(sinks.outputs(), milliseconds(100));

  // With the clock counted from the gate's start, the lines come at 0, 100, 101, 101, 251 and 401
  // ms. The third passes with a count of two, the fifth is 150 ms after it and reports one, and
  // the sixth finds a count of zero.
  Stack("first");  // within the cooldown after start: suppressed
  console.clock().Advance(milliseconds(100));
  Stack("second");  // exactly the cooldown: still suppressed
  console.clock().Advance(milliseconds(1));
  Stack("third");   // passes, after the report of two
  Stack("fourth");  // suppressed again
  console.clock().Advance(milliseconds(150));
  Stack("fifth");
  console.clock().Advance(milliseconds(150));
  Stack("sixth");  // nothing was suppressed in between: no report

  std::vector<std::string> contents;
  for (const std::string& line : sinks.error->lines()) contents.push_back(Content(line));
  EXPECT_EQ(contents, (std::vector<std::string>{"Discarded 2 error messages", "third",
                                                "Discarded 1 error messages", "fifth", "sixth"}));
  // The report is written by the facility itself, so its caller is not this test.
  EXPECT_NE(sinks.error->lines()[0].find("\"caller\":\"log/facility.cpp:"), std::string::npos);
}

TEST(SinkSetTest, ThrottledErrorsPassAGateOfTheirOwn) {
  ConsoleCapture console;
  FileLikeSinks sinks;
  test_hooks::InstallSinks(sinks.outputs(), milliseconds(100));
  // Moves just past the first cooldown, so both gates are ready to let one line through.
  console.clock().Advance(milliseconds(101));

  ThrottledError("bad 1");
  ThrottledError("bad 2");  // within the cooldown: counted
  Stack("crash");           // the stack gate is not the throttle gate's: passes
  console.clock().Advance(milliseconds(150));
  ThrottledError("bad 3");

  std::vector<std::string> contents;
  for (const std::string& line : sinks.error->lines()) contents.push_back(Content(line));
  ASSERT_EQ(contents.size(), 4u);
  EXPECT_EQ(contents[0], "bad 1");
  EXPECT_EQ(contents[1], "crash");  // the stack follows its escaped line break
  EXPECT_EQ(contents[2], "Discarded 1 error messages");
  EXPECT_EQ(contents[3], "bad 3");
  // Unlike the discard report, the throttled line names the place that logged it.
  EXPECT_NE(sinks.error->lines()[0].find("\"caller\":\"log/sink_set_test.cpp:"), std::string::npos)
      << sinks.error->lines()[0];
}

TEST(SinkSetTest, GateWithoutCooldownLetsEveryLinePass) {
  StackGate gate(Duration::zero(), SteadyNow());
  // Starts nonzero to show that Pass itself writes the zero.
  uint64_t discarded = 99;
  EXPECT_TRUE(gate.Pass(&discarded));
  EXPECT_TRUE(gate.Pass(&discarded));
  EXPECT_EQ(discarded, 0u);
}

TEST(SinkSetTest, CloseDetachesAndLaterLinesReachTheConsole) {
  ConsoleCapture console;
  FileLikeSinks sinks;
  test_hooks::InstallSinks(sinks.outputs(), Duration::zero());
  Infof("to file");
  EXPECT_TRUE(Close().ok());
  EXPECT_EQ(sinks.journal, (std::vector<std::string>{"info", "error", "severe", "slow", "stat"}));
  // The closed set is no longer installed, so this line goes to the console and the info sink
  // keeps its single line.
  Infof("to console");
  EXPECT_EQ(sinks.info->lines().size(), 1u);
  EXPECT_EQ(Content(console.out().Read()), "to console");
  EXPECT_TRUE(Close().ok());  // the console set closes without effect
  EXPECT_TRUE(Close().ok());  // and with no set there is nothing to close
}

TEST(SinkSetTest, CloseStopsAtTheFirstFailure) {
  ConsoleCapture console;
  FileLikeSinks sinks("severe");
  test_hooks::InstallSinks(sinks.outputs(), Duration::zero());
  EXPECT_EQ(Close().text(), "cannot close severe");
  // Slow and stat come after severe in the closing order and are never reached.
  EXPECT_EQ(sinks.journal, (std::vector<std::string>{"info", "error", "severe"}));
}

TEST(SinkSetTest, SetsReplacedAndClosedWhileThreadsWrite) {
  ConsoleCapture console;
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&] {
      while (!stop.load()) Infof("busy");
    });
  }
  // Keeps every set alive until the writers are joined: a writer may still hold a sink set that
  // has been replaced, and the sinks point into their FileLikeSinks.
  std::vector<std::unique_ptr<FileLikeSinks>> sets;
  for (int i = 0; i < 200; ++i) {
    sets.push_back(std::make_unique<FileLikeSinks>());
    test_hooks::InstallSinks(sets.back()->outputs(), Duration::zero());
    EXPECT_TRUE(Close().ok());
  }
  stop = true;
  for (std::thread& t : writers) t.join();
  // Every line went whole to a file-like set, to the console, or (taken just before its
  // set closed) was refused and reported through the fallback writer.
  for (const std::string& line : console.out().Lines()) EXPECT_EQ(Content(line), "busy");
  // The clock stands still, so each refusal reads exactly the same.
  for (const std::string& line : console.err().Lines()) {
    EXPECT_EQ(line, "2024/03/05 14:07:09 error: log file closed");
  }
}

TEST(SinkSetTest, RefusedLineIsReportedThroughTheFallbackWriter) {
  ConsoleCapture console;
  FileLikeSinks sinks;
  // Closes the sink directly rather than through the facility, which therefore still hands it the
  // line and gets the refusal back.
  std::ignore = sinks.info->Close();
  test_hooks::InstallSinks(sinks.outputs(), Duration::zero());
  Infof("late");
  EXPECT_EQ(console.err().Read(), "2024/03/05 14:07:09 error: log file closed\n");
}

}  // namespace
}  // namespace quarnel::frame::log
