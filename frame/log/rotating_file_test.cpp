#include "frame/log/rotating_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

#include "frame/log/backup_files.h"
#include "frame/log/logfile_testing.h"

namespace quarnel::frame::log {
namespace {

using std::chrono::hours;
using std::chrono::seconds;
using Strings = std::vector<std::string>;

class RotatingFileTest : public LogFileTest {
 protected:
  std::shared_ptr<RotatingFile> Open(std::unique_ptr<RotateRule> rule, bool compress = false) {
    Result<std::shared_ptr<RotatingFile>> file =
        RotatingFile::Open(Path("access.log"), std::move(rule), compress);
    EXPECT_TRUE(file.ok()) << file.error().text();
    return file.ok() ? *file : nullptr;
  }
  std::unique_ptr<RotateRule> Daily(int64_t keep_days = 0, bool compress = false) {
    return NewDailyRule({Path("access.log"), keep_days, compress});
  }
  std::unique_ptr<RotateRule> Size(int64_t max_bytes, int64_t max_backups = 0,
                                   bool compress = false) {
    return NewSizeRule({Path("access.log"), 0, compress}, max_bytes, max_backups);
  }
};

TEST_F(RotatingFileTest, DailyRotationHappensAtTheFirstLineAfterMidnight) {
  clock().Set(Utc(2024, 3, 5, 23, 59, 59));
  auto file = Open(Daily());
  EXPECT_TRUE(file->Write("a\n").ok());
  clock().Advance(seconds(1));  // midnight itself rotates nothing
  EXPECT_EQ(Names(), (Strings{"access.log"}));
  clock().Advance(seconds(10));
  EXPECT_TRUE(file->Write("b\n").ok());
  EXPECT_EQ(Names(), (Strings{"access.log", "access.log-2024-03-05"}));
  EXPECT_EQ(Read("access.log-2024-03-05"), "a\n");
  // 7 March passes without a line: no backup of its own.
  clock().Advance(hours(48));
  EXPECT_TRUE(file->Write("c\n").ok());
  EXPECT_EQ(Names(), (Strings{"access.log", "access.log-2024-03-05", "access.log-2024-03-06"}));
  EXPECT_EQ(Read("access.log-2024-03-06"), "b\n");
  file->Flush();  // in case "c" was gathered
  EXPECT_EQ(Read("access.log"), "c\n");
}

TEST_F(RotatingFileTest, FileLeftFromTheDayBeforeIsNamedForTheDayItWasOpened) {
  dir_.Write("access.log", "from 4 March\n");
  clock().Set(Utc(2024, 3, 5, 10, 0, 0));
  auto file = Open(Daily());
  EXPECT_TRUE(
      file->Write("from 5 March\n").ok());  // appended; the day of opening is the file's day
  EXPECT_EQ(Names(), (Strings{"access.log"}));
  clock().Set(Utc(2024, 3, 6, 8, 0, 0));
  EXPECT_TRUE(file->Write("from 6 March\n").ok());
  EXPECT_EQ(Read("access.log-2024-03-05"), "from 4 March\nfrom 5 March\n");
  file->Flush();
  EXPECT_EQ(Read("access.log"), "from 6 March\n");
}

TEST_F(RotatingFileTest, SizeRotationStartsTheNewFileWithTheLineThatWouldPassTheLimit) {
  constexpr size_t kMegabyte = 1 << 20;
  dir_.Write("access.log", std::string(kMegabyte - 10, 'o') + "\n");  // counted as it is
  LogConf conf;
  conf.Rotation = "size";
  conf.MaxSize = 1;
  auto file = Open(NewRotateRule(Path("access.log"), conf));
  EXPECT_TRUE(file->Write("12345678\n").ok());  // exactly 1,048,576 bytes now
  EXPECT_EQ(Names(), (Strings{"access.log"}));
  EXPECT_TRUE(file->Write("x\n").ok());
  EXPECT_EQ(Names(), (Strings{"access-2024-03-05T14:07:09Z.log", "access.log"}));
  EXPECT_EQ(Read("access-2024-03-05T14:07:09Z.log").size(), kMegabyte);
  EXPECT_EQ(Read("access.log"), "x\n");
}

TEST_F(RotatingFileTest, SizeRuleWithoutLimitNeverRotates) {
  LogConf conf;
  conf.Rotation = "size";
  auto file = Open(NewRotateRule(Path("access.log"), conf));
  const std::string line(64 * 1024 - 1, 'x');
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(file->Write(line + "\n").ok());
  EXPECT_EQ(Names(), (Strings{"access.log"}));
  EXPECT_EQ(Read("access.log").size(), 40u * 64 * 1024);
}

TEST_F(RotatingFileTest, SameSecondRotationsNeverOverwriteABackup) {
  auto file = Open(Size(8));
  for (const char* line : {"line 1\n", "line 2\n", "line 3\n", "line 4\n"})
    EXPECT_TRUE(file->Write(line).ok());
  const std::string t = "access-2024-03-05T14:07:09Z";
  EXPECT_EQ(Names(), (Strings{t + ".1.log", t + ".2.log", t + ".log", "access.log"}));
  EXPECT_EQ(Read(t + ".log"), "line 1\n");
  EXPECT_EQ(Read(t + ".1.log"), "line 2\n");
  EXPECT_EQ(Read(t + ".2.log"), "line 3\n");
  file->Flush();
  EXPECT_EQ(Read("access.log"), "line 4\n");
}

TEST_F(RotatingFileTest, SameSecondRotationsWithCompressionKeepTheNewestBackups) {
  auto file = Open(Size(8, /*max_backups=*/2, /*compress=*/true), /*compress=*/true);
  for (const char* line : {"line 1\n", "line 2\n", "line 3\n", "line 4\n"}) {
    EXPECT_TRUE(file->Write(line).ok());
    // Each backup is compressed before the next rotation, so only its .gz holds the name.
    WaitForBackgroundWork();
  }
  const std::string t = "access-2024-03-05T14:07:09Z";
  // The plain name came first, so it is the oldest and the one over the count.
  EXPECT_EQ(Names(), (Strings{t + ".1.log.gz", t + ".2.log.gz", "access.log"}));
  EXPECT_EQ(Gunzip(Path(t + ".1.log.gz")), "line 2\n");
  EXPECT_EQ(Gunzip(Path(t + ".2.log.gz")), "line 3\n");
}

TEST_F(RotatingFileTest, CompressionAndGzOnlyCleanUp) {
  dir_.Write("access.log-2024-02-01", "old, never compressed\n");
  dir_.Write("access.log-2024-02-02.gz", "old\n");
  dir_.Write("access.log-2024-03-03.gz", "recent\n");
  auto file = Open(Daily(/*keep_days=*/3, /*compress=*/true), /*compress=*/true);
  EXPECT_TRUE(file->Write("a\n").ok());
  clock().Set(Utc(2024, 3, 6, 0, 0, 1));
  EXPECT_TRUE(file->Write("b\n").ok());
  WaitForBackgroundWork();
  EXPECT_EQ(Names(), (Strings{"access.log", "access.log-2024-02-01", "access.log-2024-03-03.gz",
                              "access.log-2024-03-05.gz"}));
  EXPECT_EQ(Gunzip(Path("access.log-2024-03-05.gz")), "a\n");
  std::string out = console_.out().Read();
  EXPECT_NE(out.find("compressing log file: " + Path("access.log-2024-03-05")), std::string::npos);
  EXPECT_NE(out.find("compressed log file: " + Path("access.log-2024-03-05") + ", took "),
            std::string::npos);
}

TEST_F(RotatingFileTest, CloseWritesEverythingAndLaterLinesGoToTheFallbackWriter) {
  auto file = Open(Daily());
  EXPECT_TRUE(file->Write("before\n").ok());
  ASSERT_TRUE(file->Close().ok());
  EXPECT_TRUE(file->Close().ok());  // a second close does nothing
  EXPECT_EQ(Read("access.log"), "before\n");
  frame::Error err = file->Write("after\n");
  EXPECT_EQ(err.text(), "error: log file closed");
  EXPECT_EQ(console_.err().Read(), "2024/03/05 14:07:09 after\n");
  EXPECT_EQ(Read("access.log"), "before\n");
}

TEST_F(RotatingFileTest, FailedRotationIsReportedAndLaterLinesRetry) {
  const std::string dir = Path("logs");
  Result<std::shared_ptr<RotatingFile>> opened =
      RotatingFile::Open(dir + "/access.log", NewDailyRule({dir + "/access.log"}), false);
  ASSERT_TRUE(opened.ok());
  auto file = *opened;
  EXPECT_TRUE(file->Write("a\n").ok());
  // The directory disappears and a file takes its name: the new file cannot be created.
  std::filesystem::remove_all(dir);
  dir_.Write("logs", "");
  clock().Advance(hours(24));
  EXPECT_TRUE(file->Write("lost\n").ok());
  EXPECT_EQ(console_.err().Read(), "2024/03/06 14:07:09 mkdir " + dir + ": Not a directory\n");
  // Once the directory is back, the next line rotates and is written.
  std::filesystem::remove(dir);
  EXPECT_TRUE(file->Write("b\n").ok());
  file->Flush();
  EXPECT_EQ(ReadFileOrEmpty(dir + "/access.log"), "b\n");
}

TEST_F(RotatingFileTest, QuietLinesAreWrittenAtOnceBusyOnesWithinTheWindow) {
  auto file = Open(Size(0));
  // Wall time matters here, not the test clock: the window is measured on the real one.
  auto wait_quiet = [] { std::this_thread::sleep_for(3 * RotatingFile::kCoalesceWindow); };
  wait_quiet();
  // Fewer lines than make the file busy: each is written before Write returns.
  std::string expected;
  for (int i = 0; i < RotatingFile::kBusyLines; ++i) {
    expected += fmt::format("quiet {}\n", i);
    EXPECT_TRUE(file->Write(fmt::format("quiet {}\n", i)).ok());
    ASSERT_EQ(Read("access.log"), expected);
  }
  // In a busy moment the lines may gather, but they all arrive, in order, within the window.
  for (int i = 0; i < 20 * RotatingFile::kBusyLines; ++i) {
    expected += fmt::format("busy {}\n", i);
    EXPECT_TRUE(file->Write(fmt::format("busy {}\n", i)).ok());
  }
  for (int i = 0; i < 2000 && Read("access.log") != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(Read("access.log"), expected);
  // However fast the lines come, no more than the buffer bound is ever held back.
  const std::string line(1023, 'x');
  size_t offered = Read("access.log").size();
  while (offered < 4 * RotatingFile::kMaxPending) {
    EXPECT_TRUE(file->Write(line + "\n").ok());
    offered += line.size() + 1;
    ASSERT_GE(Read("access.log").size() + RotatingFile::kMaxPending, offered);
  }
}

TEST_F(RotatingFileTest, LinesFromManyThreadsArriveWholeAcrossRotations) {
  auto file = Open(Size(16 * 1024));
  constexpr int kThreads = 4, kLines = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        EXPECT_TRUE(file->Write(fmt::format("thread {} line {:05}\n", t, i)).ok());
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(file->Close().ok());
  // Every line once, whole, and each thread's lines in their order: the backups oldest
  // first (all of one second, so by their numbers), then the current file.
  Result<std::vector<Backup>> backups = ListBackups({dir_.path(), "access-", ".log"});
  ASSERT_TRUE(backups.ok());
  EXPECT_GT(backups->size(), 10u);
  Strings order;
  for (const Backup& backup : *backups) order.push_back(SplitPath(backup.path).second);
  order.push_back("access.log");
  std::vector<int> next(kThreads, 0);
  for (const std::string& name : order) {
    std::istringstream in(Read(name));
    for (std::string line; std::getline(in, line);) {
      int t = 0, i = 0;
      ASSERT_EQ(sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
      ASSERT_EQ(line.size(), 19u) << line;
      ASSERT_EQ(i, next[t]) << line;
      ++next[t];
    }
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

// A write that the file system cuts short (a full disk; here the file-size limit) loses its
// lines, and the part of a line it wrote is removed again: once space returns the file goes on
// with whole lines.
TEST_F(RotatingFileTest, LineCutByAFullDiskIsRemovedAndWritingResumes) {
  clock().Set(Utc(2024, 3, 5, 10, 0, 0));
  auto file = Open(Daily());
  ASSERT_TRUE(file->Write("first line\n").ok());
  file->Flush();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit tight = saved;
  tight.rlim_cur = 16;  // after the 11 bytes of "first line\n", 5 more fit
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  EXPECT_TRUE(file->Write("lost line\n").ok());
  file->Flush();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(file->Write("after\n").ok());
  file->Flush();
  EXPECT_EQ(Read("access.log"), "first line\nafter\n");
}

}  // namespace
}  // namespace quarnel::frame::log
