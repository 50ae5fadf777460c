/*
 * Runs the compression on real files, first directly and then through the calls made after a
 * rotation. Direct calls are judged by the returned error and by what is left in the directory.
 * CompressLogFile and DeleteOutdatedFiles return nothing that is checked here, so their outcome is
 * read from the captured console: progress on standard output, failures on standard error.
 */
#include "frame/log/gzip.h"

#include <gtest/gtest.h>

#include "frame/log/logfile_testing.h"
#include "frame/log/post_rotation.h"

namespace quarnel::frame::log {
namespace {

using GzipTest = LogFileTest;

// The 5000 lines come to 118890 bytes, more than one 64 KiB chunk, so the copy loop has to read
// and write more than once.
std::string SomeLines() {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += fmt::format("{{\"content\":\"line {}\"}}\n", i);
  return text;
}

TEST_F(GzipTest, ReplacesTheFileByItsGzipCopy) {
  const std::string content = SomeLines();
  std::string path = dir_.Write("access.log-2024-03-04", content);
  frame::Error close_error;
  ASSERT_TRUE(GzipFile(path, &close_error).ok());
  EXPECT_TRUE(close_error.ok());
  // The listing holds the ".gz" alone, which also proves that the source was deleted.
  EXPECT_EQ(Names(), std::vector<std::string>{"access.log-2024-03-04.gz"});
  EXPECT_EQ(Gunzip(path + ".gz"), content);
}

TEST_F(GzipTest, FailureLeavesTheBackupAndNoPartialCopy) {
  frame::Error close_error;
  frame::Error err = GzipFile(Path("missing.log"), &close_error);
  EXPECT_EQ(err.text(), "open " + Path("missing.log") + ": No such file or directory");
  EXPECT_TRUE(Names().empty());

  // The compressed file cannot be created: a directory holds its name.
  std::string path = dir_.Write("a.log", "x\n");
  // Opening a directory for writing fails, so GzipFile returns before it has read or removed
  // anything.
  ASSERT_EQ(mkdir((path + ".gz").c_str(), 0755), 0);
  err = GzipFile(path, &close_error);
  EXPECT_EQ(err.text(), "open " + path + ".gz: Is a directory");
  EXPECT_EQ(Read("a.log"), "x\n");
}

TEST_F(GzipTest, CompressionWritesItsLines) {
  std::string path = dir_.Write("access.log-2024-03-04", "x\n");
  CompressLogFile(path);
  CompressLogFile(Path("missing"));
  std::string out = console_.out().Read();
  std::string err = console_.err().Read();
  EXPECT_NE(out.find("\"content\":\"compressing log file: " + path + "\""), std::string::npos);
  // The fake clock stands still, so the compression took no time.
  EXPECT_NE(out.find("\"content\":\"compressed log file: " + path + ", took 0s\""),
            std::string::npos)
      << out;
  EXPECT_NE(err.find("\"content\":\"compress error: open " + Path("missing") +
                     ": No such file or directory\""),
            std::string::npos)
      << err;
  // A failed compression must not also be announced as finished.
  EXPECT_EQ(err.find("compressed log file: " + Path("missing")), std::string::npos);
}

TEST_F(GzipTest, CleanUpFailuresAreWrittenAsErrorLines) {
  // The directory was never created, so listing it fails before there is a file to judge.
  auto gone = NewDailyRule({Path("gone/access.log"), 1});
  DeleteOutdatedFiles(*gone);
  EXPECT_NE(console_.err().Read().find("\"content\":\"failed to delete outdated log files, error: "
                                       "open " +
                                       Path("gone") + ": No such file or directory\""),
            std::string::npos)
      << console_.err().Read();

  // A directory in a backup's place cannot be removed by unlink.
  ASSERT_EQ(mkdir(Path("access.log-2024-03-01").c_str(), 0755), 0);
  dir_.Write("access.log-2024-03-02", "x");
  // The clock stands at 5 March 2024 and the rule keeps one day, so the entries of 1 and 2 March
  // are both outdated.
  auto rule = NewDailyRule({Path("access.log"), 1});
  DeleteOutdatedFiles(*rule);
  EXPECT_NE(console_.err().Read().find("\"content\":\"failed to remove outdated file: " +
                                       Path("access.log-2024-03-01") + "\""),
            std::string::npos);
  // The file of 2 March is gone although the entry of 1 March could not be removed: one failure
  // does not keep the other backup from being deleted.
  EXPECT_EQ(Names(), std::vector<std::string>{"access.log-2024-03-01"});
}

}  // namespace
}  // namespace quarnel::frame::log
