/*
 * Drives the log facility through its public calls and compares what reaches the captured standard
 * output and standard error, often byte for byte. Each test that writes lines holds a
 * ConsoleCapture, whose fake clock and UTC zone make timestamps predictable and which starts the
 * facility afresh, so a SetUp in one test or loop round does not block the next. Where only
 * routing or admission matters, Messages reduces the output to a set of contents; tests of the
 * exact format rebuild the whole line from kTime and Caller.
 */
#include "frame/log/log.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "frame/log/console_capture.h"
#include "frame/log/file_sinks.h"

namespace quarnel::frame::log {
namespace {

// The capture's fake clock stands at this moment, so a test that moved the clock could not compare
// later lines against it.
constexpr std::string_view kTime = "2024-03-05T14:07:09.123Z";

// Directory and file name are fixed text here, so moving or renaming this file breaks the expected
// caller fields.
std::string Caller(int line) { return fmt::format("log/log_test.cpp:{}", line); }

// One line of every kind, each with its kind's name as message.
void WriteEveryKind() {
  auto request = WithContext(Context::Background());
  request.Debugf("debug");
  Infof("info");
  Error("error");
  request.Slowf("slow");
  Statf("stat");
  Stack("stack");
  Severe("severe");
}

// The messages found in `lines`, taken from the "content" value up to its first escape.
std::set<std::string> Messages(const std::vector<std::string>& lines) {
  std::set<std::string> found;
  for (const std::string& line : lines) {
    size_t at = line.find("\"content\":\"");
    if (at == std::string::npos) continue;
    at += 11;
    // Stopping at a backslash as well as at a quote cuts a stack line down to its message: the
    // line break before the trace is escaped in JSON, so only "stack" is taken.
    found.insert(line.substr(at, line.find_first_of("\"\\", at) - at));
  }
  return found;
}

LogConf Conf(std::string level, bool stat = true) {
  LogConf conf;
  conf.Level = std::move(level);
  conf.Stat = stat;
  conf.Mode = "console";
  return conf;
}

// No SetUp runs here, so the initial debug threshold admits all seven kinds and the test sees
// routing alone.
TEST(LogTest, EachKindGoesToItsConsoleStream) {
  ConsoleCapture console;
  WriteEveryKind();
  EXPECT_EQ(Messages(console.out().Lines()), (std::set<std::string>{"debug", "info", "stat"}));
  EXPECT_EQ(Messages(console.err().Lines()),
            (std::set<std::string>{"error", "slow", "stack", "severe"}));
}

TEST(LogTest, ThresholdAndStatSwitchAdmitKinds) {
  struct Case {
    std::string level;
    bool stat;
    std::set<std::string> written;
  };
  const Case cases[] = {
      {"debug", true, {"debug", "info", "stat", "error", "slow", "stack", "severe"}},
      {"info", true, {"info", "stat", "error", "slow", "stack", "severe"}},
      {"", true, {"info", "stat", "error", "slow", "stack", "severe"}},  // default is info
      {"error", true, {"error", "slow", "stack", "severe"}},
      {"severe", true, {"severe"}},
      {"debug", false, {"debug", "info", "error", "slow", "stack", "severe"}},
      {"info", false, {"info", "error", "slow", "stack", "severe"}},
  };
  for (const Case& c : cases) {
    // A new capture for each case is essential: only the first SetUp of a facility acts, so with
    // one capture around the loop the later levels would be ignored.
    ConsoleCapture console;
    // The log:: prefix is needed because a bare SetUp inside a TEST body names the fixture's own
    // member function.
    ASSERT_TRUE(log::SetUp(Conf(c.level, c.stat)).ok());
    WriteEveryKind();
    std::set<std::string> written = Messages(console.out().Lines());
    written.merge(Messages(console.err().Lines()));
    EXPECT_EQ(written, c.written) << "level " << c.level << ", stat " << c.stat;
  }
}

TEST(LogTest, LineBeforeSetUpIsJsonOnTheConsoleEvenDebug) {
  ConsoleCapture console;
  // The logging call must stay on the very next line, since its caller field carries that line's
  // number.
  int line = __LINE__ + 1;
  WithContext(Context::Background()).Debugf("early {}", 1);
  EXPECT_EQ(console.out().Read(),
            fmt::format(R"({{"@timestamp":"{}","caller":"{}","content":"early 1","level":"debug"}})"
                        "\n",
                        kTime, Caller(line)));
}

TEST(LogTest, JoinedAndFormattedErrorLines) {
  ConsoleCapture console;
  int line = __LINE__ + 1;
  // A space is added only between 5 and 6, the one pair of neighbours where neither is a text. The
  // character ' ' counts as text, so 1.5 follows it without a second space.
  Error("id=", 5, 6, " name=", std::string("x"), ' ', 1.5);
  Errorf("{} of {} failed", 2, 3);
  std::vector<std::string> lines = console.err().Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            fmt::format(R"({{"@timestamp":"{}","caller":"{}","content":"id=5 6 name=x 1.5",)"
                        R"("level":"error"}})",
                        kTime, Caller(line)));
  EXPECT_EQ(lines[1], fmt::format(R"({{"@timestamp":"{}","caller":"{}","content":"2 of 3 failed",)"
                                  R"("level":"error"}})",
                                  kTime, Caller(line + 1)));
}

TEST(LogTest, RequestLoggerFieldsAndOrder) {
  ConsoleCapture console;
  SpanContext span;
  // The bytes run from a0 to af here and from 01 to 08 in the span id, so a swapped, dropped or
  // badly padded byte would show in the expected hex.
  for (int i = 0; i < 16; ++i) span.trace_id[i] = static_cast<uint8_t>(0xa0 + i);
  for (int i = 0; i < 8; ++i) span.span_id[i] = static_cast<uint8_t>(i + 1);
  ContextPtr ctx = Context::WithSpan(Context::Background(), span);
  int line = __LINE__ + 1;
  WithContext(ctx).WithDuration(std::chrono::microseconds(12345)).Infof("served {}", "x");
  WithContext(Context::Background()).Errorf("no span");
  std::vector<std::string> out = console.out().Lines();
  ASSERT_EQ(out.size(), 1u);
  // The written line has its keys in alphabetical order, unlike the order in which the request
  // logger adds them: duration, caller, trace, span.
  EXPECT_EQ(out[0], fmt::format(R"({{"@timestamp":"{}","caller":"{}","content":"served x",)"
                                R"("duration":"12.3ms","level":"info","span":"0102030405060708",)"
                                R"("trace":"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"}})",
                                kTime, Caller(line)));
  std::vector<std::string> err = console.err().Lines();
  ASSERT_EQ(err.size(), 1u);
  // Without a span or a duration the fields are left out altogether, not written empty.
  EXPECT_EQ(err[0], fmt::format(R"({{"@timestamp":"{}","caller":"{}","content":"no span",)"
                                R"("level":"error"}})",
                                kTime, Caller(line + 1)));
}

TEST(LogTest, DurationTextHasOneDecimalInMilliseconds) {
  struct Case {
    Duration elapsed;
    std::string_view want;
  };
  // For 12345678 ns the value is 12.345678 ms, which rounds to 123 tenths and is written as 123 /
  // 10, a point and 123 % 10: "12.3ms".
  const Case cases[] = {
      {std::chrono::microseconds(400), "0.4ms"},
      {std::chrono::microseconds(1502700), "1502.7ms"},
      {std::chrono::nanoseconds(12345678), "12.3ms"},
      {Duration::zero(), "0.0ms"},
  };
  for (const Case& c : cases) {
    fmt::memory_buffer out;
    AppendDuration(out, c.elapsed);
    EXPECT_EQ(fmt::to_string(out), c.want);
  }
}

TEST(LogTest, ContentLimitCutsAndMarks) {
  struct Case {
    std::string message;
    std::string want;  // content and truncated field as written
  };
  // The limit of 5 counts bytes: "hello" fits exactly and gets no mark, while "abcd" plus a
  // two-byte character is 6 bytes and is cut after the first byte of that character.
  const Case cases[] = {
      {"hello world", R"("content":"hello","level":"info","truncated":true})"},
      {"hello", R"("content":"hello","level":"info"})"},
      // A cut through a multi-byte character leaves an invalid byte.
      {"abcd\xc3\xa9", R"("content":"abcd\ufffd","level":"info","truncated":true})"},
  };
  for (const Case& c : cases) {
    ConsoleCapture console;
    LogConf conf = Conf("info");
    conf.MaxContentLength = 5;
    ASSERT_TRUE(log::SetUp(conf).ok());
    Infof("{}", c.message);
    std::string line = console.out().Read();
    EXPECT_TRUE(line.ends_with(c.want + "\n")) << line;
  }
}

TEST(LogTest, PlainEncodingWithoutTerminal) {
  ConsoleCapture console;
  LogConf conf = Conf("info");
  conf.Encoding = "plain";
  ASSERT_TRUE(log::SetUp(conf).ok());
  int line = __LINE__ + 1;
  Infof("a \"b\" {}", 1);
  Severe("x\ny");
  // Plain lines are separated by tabs and keep quotes and line breaks as they are, so the severe
  // message below spans two lines of output.
  EXPECT_EQ(console.out().Read(),
            fmt::format("{}\t info \ta \"b\" 1\tcaller={}\n", kTime, Caller(line)));
  EXPECT_EQ(console.err().Read(), fmt::format("{}\t fatal \tx\ny\n", kTime));
}

TEST(LogTest, TimeFormatFromSettings) {
  ConsoleCapture console;
  LogConf conf = Conf("info");
  conf.TimeFormat = "02 Jan 06 15:04:05.999 MST";
  ASSERT_TRUE(log::SetUp(conf).ok());
  // A severe line has no caller field, so the expected text needs no line number.
  Severe("x");
  EXPECT_EQ(console.err().Read(),
            R"({"@timestamp":"05 Mar 24 14:07:09.123 UTC","content":"x","level":"fatal"})"
            "\n");
}

TEST(LogTest, SecondSetUpChangesNothingAndSucceeds) {
  ConsoleCapture console;
  ASSERT_TRUE(log::SetUp(Conf("error")).ok());
  // Level, encoding and mode all differ from the first call, so whichever of them took effect
  // would show: as the "dropped" line, as text that is not JSON, or as an error.
  LogConf other = Conf("debug");
  other.Encoding = "plain";
  other.Mode = "volume";  // would fail if it acted: no service name
  EXPECT_TRUE(log::SetUp(other).ok());
  Infof("dropped");
  Error("kept");
  EXPECT_EQ(console.out().Read(), "");
  EXPECT_TRUE(console.err().Read().starts_with("{\"@timestamp\"")) << console.err().Read();
}

TEST(LogTest, SetUpErrorsOfTheFileModes) {
  struct Case {
    std::string mode, path, service;
    std::string_view want;
  };
  const Case cases[] = {
      {"volume", "logs", "", "log service name must be set"},
      {"file", "", "", "log path must be set"},
  };
  for (const Case& c : cases) {
    ConsoleCapture console;
    LogConf conf = Conf("info");
    conf.Mode = c.mode;
    conf.Path = c.path;
    conf.ServiceName = c.service;
    // The type needs its frame:: prefix because in this namespace Error is the function that
    // writes a line.
    frame::Error err = log::SetUp(conf);
    EXPECT_EQ(err.text(), c.want);
    // Nothing was installed: lines still reach the console.
    Infof("still here");
    EXPECT_NE(console.out().Read().find("still here"), std::string::npos);
  }
}

TEST(LogTest, VolumeModeDirectoryAddsServiceAndHost) {
  // One byte is held back from gethostname so that the zeroed array still ends in a null byte if
  // the name is cut.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  LogConf conf;
  conf.Mode = "volume";
  conf.Path = "logs";
  conf.ServiceName = "quarnel.rpc";
  Result<std::string> dir = LogDirectory(conf);
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, std::string("logs/quarnel.rpc/") + host);
  // The service name is still set, which shows that file mode ignores it and uses Path alone.
  conf.Mode = "file";
  EXPECT_EQ(LogDirectory(conf).value(), "logs");
}

TEST(LogTest, FallbackWriterIsDatedOnStandardError) {
  ConsoleCapture console;
  Fallback("first");
  Fallback("second\n");
  EXPECT_EQ(console.err().Read(), "2024/03/05 14:07:09 first\n2024/03/05 14:07:09 second\n");
  EXPECT_EQ(console.out().Read(), "");
}

TEST(LogTest, LinesFromManyThreadsStayWhole) {
  ConsoleCapture console;
  std::string payload(3000, 'x');  // long enough to cross pipe-sized chunks together
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) Infof("{}", payload);
    });
  }
  // Joining first makes sure that all 4 × 200 = 800 lines are written before the output is read,
  // and that no thread outlives the payload it holds by reference.
  for (std::thread& t : threads) t.join();
  std::vector<std::string> lines = console.out().Lines();
  ASSERT_EQ(lines.size(), 800u);
  for (const std::string& line : lines) {
    // Two lines mixed together would leave a piece without the JSON start or the level at its end,
    // even if the count still came to 800.
    ASSERT_TRUE(line.starts_with("{\"@timestamp\"") && line.ends_with("\"level\":\"info\"}"));
  }
}

// An argument whose text form itself logs: the nested line must not disturb the outer one.
struct Chatty {};

}  // namespace
}  // namespace quarnel::frame::log

// The specialization has to stand outside the log namespace and before the first call that formats
// a Chatty, which is why the namespaces are closed above and reopened below.
template <>
struct fmt::formatter<quarnel::frame::log::Chatty> : fmt::formatter<std::string_view> {
  auto format(const quarnel::frame::log::Chatty&, fmt::format_context& ctx) const {
    // Runs while the outer line is still being formatted, so the inner line is written in full
    // before the outer one.
    quarnel::frame::log::Infof("inner");
    return fmt::format_to(ctx.out(), "outer");
  }
};

namespace quarnel::frame::log {
namespace {

TEST(LogTest, LoggingInsideAnArgumentsFormatting) {
  ConsoleCapture console;
  Infof("{} {}", Chatty{}, "done");
  EXPECT_EQ(Messages(console.out().Lines()), (std::set<std::string>{"inner", "outer done"}));
}

}  // namespace
}  // namespace quarnel::frame::log
