// The file exporter: the exact line of a span, appending with the file's permission bits,
// and the error of a path that cannot be opened.
#include "platform/otel/exporters/file_exporter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/otel/exporters/sample_spans_testing.h"

namespace otel::exporter::file {
namespace {

// Gives each test a directory of its own and pins the time zone to UTC. The exporter writes times
// in local time, so without the pinned zone the expected lines would hold only on machines that
// run in UTC.
class FileExporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so it needs a writable array rather than a
    // string literal.
    char dir[] = "/tmp/otel-file-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    // The old value is copied into a string before setenv runs, since the pointer from getenv may
    // not survive a change to the same variable.
    const char* tz = std::getenv("TZ");
    saved_tz_ = tz ? tz : "";
    had_tz_ = tz != nullptr;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    std::system(("rm -rf " + dir_).c_str());
    // Unset and empty are different settings: without TZ the system's zone applies, while an empty
    // TZ means UTC. Hence the flag beside the saved string.
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library keeps the zone it last read, so tzset has to follow the change to the
    // environment, here as in SetUp.
    tzset();
  }
  std::string dir_, saved_tz_;
  bool had_tz_ = false;
};

// Reads the file back without its line breaks. An empty or missing file gives no lines, and a last
// line without a line break still counts as one, so a fragment at the end would show up in the
// number of lines.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(FileExporterTest, WritesEachSpanAsOneLineInTheFixedLayout) {
  auto spans = testing::SampleSpans();
  ASSERT_EQ(spans.size(), 2u);
  std::string path = dir_ + "/spans.json";
  std::string error;
  // The mask belongs to the whole process, so it is put back as soon as the file exists. Creation
  // asks for 0666; less 027 that leaves 6 for the owner, 4 for the group and 0 for others, hence
  // the 0640 below.
  mode_t old_mask = ::umask(027);
  auto exporter = NewFileExporter({path}, &error);
  ::umask(old_mask);
  ASSERT_NE(exporter, nullptr) << error;
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "rw-rw-rw- less the umask";

  // These ids are taken from the spans and spliced into the expected text. They are read before
  // Export, which is handed the owning pointers.
  std::string span_id = spans[0]->GetSpanContext().span_id().ToHex();
  std::string root_trace = spans[1]->GetSpanContext().trace_id().ToHex();
  std::string root_span = spans[1]->GetSpanContext().span_id().ToHex();
  ASSERT_TRUE(exporter->Export(spans, sdk::trace::kNoDeadline).ok);
  auto again = testing::SampleSpans();
  ASSERT_TRUE(exporter->Export(again, sdk::trace::kNoDeadline).ok);

  // Both spans carry the same resource and library, so the two expected lines share this tail.
  const std::string resource =
      R"("Resource":[{"Key":"service.name","Value":{"Type":"STRING","Value":"quarnel-test"}},)"
      R"({"Key":"team","Value":{"Type":"STRING","Value":"tv"}}],)"
      R"("InstrumentationLibrary":{"Name":"quarnel","Version":"","SchemaURL":""}})";
  // A server span under a remote parent: it has the parent's trace id and trace state, but is
  // itself not remote. The times keep all nine digits: the span lasts 1.5 ms (.123456789 to
  // .124956789), with its events 0.1 ms and 1.4 ms after the start.
  const std::string server =
      R"({"Name":"pb.QuarnelCenter/SearchTv",)"
      R"("SpanContext":{"TraceID":"4bf92f3577b34da6a3ce929d0e0e4736","SpanID":")" +
      span_id +
      R"(","TraceFlags":"01","TraceState":"congo=t61rcWkgMzE","Remote":false},)"
      R"("Parent":{"TraceID":"4bf92f3577b34da6a3ce929d0e0e4736","SpanID":"00f067aa0ba902b7",)"
      R"("TraceFlags":"01","TraceState":"congo=t61rcWkgMzE","Remote":true},)"
      R"("SpanKind":2,"StartTime":"2023-11-14T22:13:20.123456789Z",)"
      R"("EndTime":"2023-11-14T22:13:20.124956789Z",)"
      R"("Attributes":[{"Key":"rpc.system","Value":{"Type":"STRING","Value":"grpc"}},)"
      R"({"Key":"rpc.service","Value":{"Type":"STRING","Value":"pb.QuarnelCenter"}},)"
      R"({"Key":"rpc.method","Value":{"Type":"STRING","Value":"SearchTv"}},)"
      R"({"Key":"net.peer.ip","Value":{"Type":"STRING","Value":"127.0.0.1"}},)"
      R"({"Key":"net.peer.port","Value":{"Type":"STRING","Value":"52000"}},)"
      R"({"Key":"rpc.grpc.status_code","Value":{"Type":"INT64","Value":5}}],)"
      R"("Events":[{"Name":"message","Attributes":[)"
      R"({"Key":"message.type","Value":{"Type":"STRING","Value":"RECEIVED"}},)"
      R"({"Key":"message.id","Value":{"Type":"INT64","Value":1}},)"
      R"({"Key":"message.uncompressed_size","Value":{"Type":"INT64","Value":12}}],)"
      R"("DroppedAttributeCount":0,"Time":"2023-11-14T22:13:20.123556789Z"},)"
      R"({"Name":"message","Attributes":[)"
      R"({"Key":"message.type","Value":{"Type":"STRING","Value":"SENT"}},)"
      R"({"Key":"message.id","Value":{"Type":"INT64","Value":1}},)"
      R"({"Key":"message.uncompressed_size","Value":{"Type":"INT64","Value":12}}],)"
      R"("DroppedAttributeCount":0,"Time":"2023-11-14T22:13:20.124856789Z"}],)"
      R"("Links":null,"Status":{"Code":"Error","Description":"not here"},)"
      R"("DroppedAttributes":0,"DroppedEvents":0,"DroppedLinks":0,"ChildSpanCount":0,)" +
      resource;
  // A span without a parent still writes a "Parent" object, with zero ids and flags "00". Having
  // no events gives an empty list, unlike "Links", which is null. The two attributes cover the
  // BOOL and FLOAT64 types.
  const std::string root =
      R"({"Name":"root","SpanContext":{"TraceID":")" + root_trace + R"(","SpanID":")" + root_span +
      R"(","TraceFlags":"01","TraceState":"","Remote":false},)"
      R"("Parent":{"TraceID":"00000000000000000000000000000000","SpanID":"0000000000000000",)"
      R"("TraceFlags":"00","TraceState":"","Remote":false},)"
      R"("SpanKind":1,"StartTime":"2023-11-14T22:13:20.123456789Z",)"
      R"("EndTime":"2023-11-14T22:13:20.125456789Z",)"
      R"("Attributes":[{"Key":"flag","Value":{"Type":"BOOL","Value":true}},)"
      R"({"Key":"ratio","Value":{"Type":"FLOAT64","Value":0.25}}],"Events":[],)"
      R"("Links":null,"Status":{"Code":"Unset","Description":""},)"
      R"("DroppedAttributes":0,"DroppedEvents":0,"DroppedLinks":0,"ChildSpanCount":0,)" +
      resource;
  auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 4u) << "the second export appends";
  EXPECT_EQ(lines[0], server);
  EXPECT_EQ(lines[1], root);
}

// A write that the file system cuts short (a full disk; here the file-size limit) keeps the
// lines it wrote whole and cuts off the part of the next: once space returns, the next batch
// starts on a line of its own.
TEST_F(FileExporterTest, AWriteCutShortLeavesNoHalfLine) {
  std::string path = dir_ + "/spans.json";
  std::string error;
  auto exporter = NewFileExporter({path}, &error);
  ASSERT_NE(exporter, nullptr) << error;
  // This batch goes in whole, so that the limit set below falls inside the second batch and the
  // file already has lines that must survive.
  auto first = testing::SampleSpans();
  ASSERT_TRUE(exporter->Export(first, sdk::trace::kNoDeadline).ok);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);

  auto cut = testing::SampleSpans();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. With the signal ignored,
  // the write fails with EFBIG instead, which the exporter can report.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered; the hard limit stays as it was, so the process may raise the
  // soft one again without privileges.
  rlimit tight = saved;
  // Room for the batch's first line and 10 bytes of its second.
  tight.rlim_cur = static_cast<rlim_t>(st.st_size) + SpanJsonLine(*cut[0]).size() + 1 + 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  auto failed = exporter->Export(cut, sdk::trace::kNoDeadline);
  // The limit holds for every file the process writes, so it is lifted before anything else is
  // checked or exported.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "write " + path + ": File too large");

  auto after = testing::SampleSpans();
  ASSERT_TRUE(exporter->Export(after, sdk::trace::kNoDeadline).ok);
  auto lines = Lines(path);
  // Two lines from the first batch, one whole line from the batch cut short and two from the last:
  // 2 + 1 + 2 = 5. Had the 10 bytes stayed in the file, the last batch's first line would have
  // been joined to them and would not parse as JSON.
  ASSERT_EQ(lines.size(), 5u);
  for (const auto& line : lines) {
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
  }
  EXPECT_EQ(lines[2], SpanJsonLine(*cut[0]));
  EXPECT_EQ(lines[3], SpanJsonLine(*after[0]));
}

// Opening creates the file but not the directories above it, so a missing parent directory is the
// simplest way to make it fail.
TEST_F(FileExporterTest, APathThatCannotBeOpenedFailsCreation) {
  std::string error;
  EXPECT_EQ(NewFileExporter({dir_ + "/missing/spans.json"}, &error), nullptr);
  EXPECT_EQ(error, "open " + dir_ + "/missing/spans.json: No such file or directory");
}

}  // namespace
}  // namespace otel::exporter::file
