/*
 * Checks the file sinks from the outside: most tests install a file configuration, write lines
 * through the public log calls, close the facility and then read the files back. Others call the
 * builder directly, to see its errors and the permission bits of what it creates. The last fixture
 * mounts a tiny file system and fills it, to follow one rotating file through a full disk, a
 * failed compression and recovery. The fake clock moves only when a test advances it, so cooldowns
 * and day changes need no waiting.
 */
#include "frame/log/file_sinks.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>

#include "frame/log/log.h"
#include "frame/log/logfile_testing.h"
#include "frame/log/rotating_file.h"

namespace quarnel::frame::log {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using Strings = std::vector<std::string>;

// Compared with whole directory listings, so a surplus file fails a test just as a missing one
// does.
const Strings kLogFiles = {"access.log", "error.log", "severe.log", "slow.log", "stat.log"};

// The messages of the lines in `text`, each taken from "content" up to its first escape.
std::vector<std::string> Messages(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find("\"content\":\"");
    if (at == std::string::npos) continue;
    // Skips the 11 characters of "content":" to reach the first character of the message.
    at += 11;
    // Stopping at a backslash cuts a stack line at its escaped line break, so only "stack" is left
    // of it. If neither character occurs, the huge count makes substr take the rest of the line.
    found.push_back(line.substr(at, line.find_first_of("\"\\", at) - at));
  }
  return found;
}

mode_t Mode(const std::string& path) {
  // Zeroed first, so a path that cannot be examined yields mode 0 and fails the comparison instead
  // of giving a random value.
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

class FileSinksTest : public LogFileTest {
 protected:
  // Sets the lowest threshold used here and turns the stat switch on, so that debug and stat lines
  // are written too.
  LogConf FileConf(std::string path) {
    LogConf conf;
    conf.Mode = "file";
    conf.Path = std::move(path);
    conf.Level = "debug";
    conf.Stat = true;
    return conf;
  }
};

TEST_F(FileSinksTest, EachKindGoesToItsFile) {
  ASSERT_TRUE(log::SetUp(FileConf(Path("logs"))).ok());
  auto request = WithContext(Context::Background());
  request.Debugf("debug");
  Infof("info");
  Error("error");
  request.Slowf("slow");
  Statf("stat");
  Stack("stack");
  Severe("severe");
  // Close takes the set out of force before closing it, so the Infof at the end finds no set and a
  // console set is created for it.
  ASSERT_TRUE(log::Close().ok());
  EXPECT_EQ(DirNames(Path("logs")), kLogFiles);
  EXPECT_EQ(Messages(Read("logs/access.log")), (Strings{"debug", "info"}));
  EXPECT_EQ(Messages(Read("logs/error.log")), (Strings{"error", "stack"}));
  EXPECT_EQ(Messages(Read("logs/severe.log")), (Strings{"severe"}));
  EXPECT_EQ(Messages(Read("logs/slow.log")), (Strings{"slow"}));
  EXPECT_EQ(Messages(Read("logs/stat.log")), (Strings{"stat"}));
  EXPECT_EQ(console_.out().Read() + console_.err().Read(), "");
  Infof("after close");  // reaches the console again
  EXPECT_EQ(Messages(console_.out().Read()), (Strings{"after close"}));
}

TEST_F(FileSinksTest, StackGateUsesTheCooldownOfTheSettings) {
  LogConf conf = FileConf(Path("logs"));
  conf.StackCooldownMillis = 100;
  ASSERT_TRUE(log::SetUp(conf).ok());
  Stack("within the first cooldown");
  // The first stack line falls inside the 100 ms cooldown and is only counted. At 101 ms the next
  // one passes, and the count of 1 is reported ahead of it in the same file.
  clock().Advance(milliseconds(101));
  Stack("passes");
  ASSERT_TRUE(log::Close().ok());
  EXPECT_EQ(Messages(Read("logs/error.log")), (Strings{"Discarded 1 error messages", "passes"}));
}

TEST_F(FileSinksTest, VolumeModePutsTheFilesUnderServiceAndHost) {
  char host[256] = {};
  // Passing one byte less than the zeroed array holds keeps a terminating null even if the name is
  // cut short.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  LogConf conf = FileConf(Path("logs"));
  conf.Mode = "volume";
  conf.ServiceName = "quarnel.rpc";
  ASSERT_TRUE(log::SetUp(conf).ok());
  Infof("x");
  ASSERT_TRUE(log::Close().ok());
  const std::string dir = Path("logs/quarnel.rpc/") + host;
  EXPECT_EQ(DirNames(dir), kLogFiles);
  EXPECT_EQ(Messages(ReadFileOrEmpty(dir + "/access.log")), (Strings{"x"}));
}

TEST_F(FileSinksTest, SetUpFailsWithTheSystemsErrorAndInstallsNothing) {
  // An ordinary file where a directory is needed makes mkdir fail with "Not a directory", whatever
  // the user's rights.
  dir_.Write("file", "");
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {Path("file/logs"), "mkdir " + Path("file") + ": Not a directory"},
      {Path("file"), "mkdir " + Path("file") + ": Not a directory"},
      {"", "log path must be set"},
  };
  for (const Case& c : cases) {
    // The facility takes one configuration per process, so the mark is cleared before each case;
    // otherwise the result could come from an earlier case.
    test_hooks::ForgetSetUp();
    EXPECT_EQ(log::SetUp(FileConf(c.path)).text(), c.want);
    EXPECT_EQ(BuildFileSinkSet(c.path, FileConf(c.path)).error().text(), c.want);
  }
  Infof("still on the console");
  EXPECT_EQ(Messages(console_.out().Read()), (Strings{"still on the console"}));
  EXPECT_EQ(Names(), (Strings{"file"}));
}

TEST_F(FileSinksTest, PermissionBitsOfDirectoriesAndFiles) {
  struct Case {
    mode_t umask;
    mode_t file;
  };
  // Files are created with 0666 less the umask, so 022 gives 0644. Directories come out as 0755
  // under both masks, which shows that they never ask for group or world write permission.
  const Case cases[] = {{0, 0666}, {022, 0644}};
  for (const Case& c : cases) {
    const std::string dir = Path(fmt::format("u{:o}", c.umask));
    mode_t saved = umask(c.umask);
    Result<SinkOutputs> outputs = BuildFileSinkSet(dir + "/a/b", FileConf(dir));
    // The umask belongs to the whole process, so it is restored before an assertion can leave the
    // test.
    umask(saved);
    ASSERT_TRUE(outputs.ok()) << outputs.error().text();
    EXPECT_EQ(Mode(dir), 0755u);
    EXPECT_EQ(Mode(dir + "/a/b"), 0755u);
    for (const std::string& name : kLogFiles) EXPECT_EQ(Mode(dir + "/a/b/" + name), c.file);
  }
}

// A tmpfs of 256 KiB that the test fills; skipped where mounting is not permitted.
class FullDiskTest : public FileSinksTest {
 protected:
  void SetUp() override {
    mount_ = Path("small");
    ASSERT_EQ(mkdir(mount_.c_str(), 0755), 0);
    if (mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=256k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    }
    // TearDown also runs after a skip, and this flag keeps it from unmounting what was never
    // mounted.
    mounted_ = true;
  }
  void TearDown() override {
    // Background compression may still be using the mount, so it has to finish before the file
    // system is detached.
    WaitForBackgroundWork();
    if (mounted_) umount2(mount_.c_str(), MNT_DETACH);
  }
  bool Full() const {
    struct statvfs fs {};
    // A failed query counts as not full, so the filling loop goes on to its own limit and the
    // assertion after it fails.
    return statvfs(mount_.c_str(), &fs) == 0 && fs.f_bavail == 0;
  }

  std::string mount_;
  bool mounted_ = false;
};

TEST_F(FullDiskTest, AFullDiskLosesLinesButNotTheService) {
  const std::string filename = mount_ + "/access.log";
  Result<std::shared_ptr<RotatingFile>> opened =
      RotatingFile::Open(filename, NewDailyRule({filename, 1, true}), true);
  ASSERT_TRUE(opened.ok());
  RotatingFile& file = **opened;
  const std::string line = std::string(999, 'x') + "\n";
  // Each line is 1000 bytes, so some 263 of them exceed the 262144 bytes of the mount; the limit
  // of 1000 only stops a loop that never fills it.
  for (int i = 0; i < 1000 && !Full(); ++i) ASSERT_TRUE(file.Write(line).ok());
  ASSERT_TRUE(Full());
  EXPECT_TRUE(file.Write(line).ok());  // lost, unreported

  // The next day's first line rotates; the compression finds no room.
  clock().Advance(hours(24));
  EXPECT_TRUE(file.Write("first of 6 March\n").ok());
  WaitForBackgroundWork();
  std::string err = console_.err().Read();
  EXPECT_NE(err.find("\"content\":\"compress error: "), std::string::npos) << err;
  EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
  // The backup stays whole and no partial copy takes space.
  EXPECT_EQ(DirNames(mount_), (Strings{"access.log", "access.log-2024-03-05"}));

  // Once there is room again, lines land in the file.
  ASSERT_EQ(unlink((mount_ + "/access.log-2024-03-05").c_str()), 0);
  EXPECT_TRUE(file.Write("room again\n").ok());
  ASSERT_TRUE(file.Close().ok());
  // Only the end is compared, so the result does not depend on what became of the line written
  // while the disk was full.
  EXPECT_TRUE(ReadFileOrEmpty(filename).ends_with("room again\n"));
}

}  // namespace
}  // namespace quarnel::frame::log
