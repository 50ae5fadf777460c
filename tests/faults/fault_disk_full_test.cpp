// The log folder's disk full, through the real binary writing its log files onto a small
// tmpfs of the test's own: calls go on being served while no line fits, the write errors
// are dropped as log files' write errors are (no report, no crash), and writing resumes
// with whole lines once space returns.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/faults/fault_testing.h"
#include "tests/process/logic_service.h"
#include "tests/process/scratch_service.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A tmpfs of `size` mounted on a temporary folder while alive (needs CAP_SYS_ADMIN).
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size) {
    if (mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              ("size=" + size).c_str()) != 0) {
      error_ = std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  std::string path() const { return dir_.path(); }

  // Fills the disk with one file; true when no block is left.
  bool Fill() {
    std::ofstream out(path() + "/filler", std::ios::binary);
    std::string block(4096, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) out.flush();
    struct statvfs vfs {};
    return statvfs(path().c_str(), &vfs) == 0 && vfs.f_bavail == 0;
  }
  void Free() { fs::remove(path() + "/filler"); }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string error_;
};

// The lines of a log file; `broken` counts those that are not whole JSON objects.
std::vector<std::string> JsonLines(const std::string& path, int* broken) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  *broken = 0;
  for (std::string line; std::getline(in, line);) {
    if (!nlohmann::json::accept(line)) ++*broken;
    lines.push_back(line);
  }
  return lines;
}

TEST(DiskFullTest, ServingGoesOnAndLogLinesResumeWhenSpaceReturns) {
  auto server = db::testing::TestServer::FromEnvironment();
  if (!server) GTEST_SKIP() << "needs the test database server";
  SmallDisk disk("256k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
  // Info level: every call writes its access line to access.log on the small disk.
  ScratchService service(*server,
                         "Name: disk\nListenOn: 127.0.0.1:{port}\nLog:\n  Mode: file\n"
                         "  Path: " +
                             disk.path() + "/logs\n  Level: info\n");
  QuarnelProcess& process = service.process();
  ASSERT_TRUE(process.ready()) << process.child().Stderr();
  auto stub = pb::QuarnelCenter::NewStub(process.Channel());
  auto search = [&](const std::string& name) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 10s);
    pb::SearchTvReq req;
    req.set_tvname(name);
    pb::SearchTvReplay reply;
    return stub->SearchTv(&ctx, req, &reply);
  };
  const std::string access = disk.path() + "/logs/access.log";
  ASSERT_TRUE(search("before-full").ok());
  ASSERT_TRUE(
      Eventually([&] { return ReadFile(access).find("before-full") != std::string::npos; }));

  ASSERT_TRUE(disk.Fill());
  const std::string stderr_before = process.child().Stderr();
  const size_t full_size = fs::file_size(access);
  for (int i = 0; i < 300; ++i) {
    grpc::Status status = search("while-full-" + std::to_string(i));
    ASSERT_TRUE(status.ok()) << i << ": " << status.error_message();
  }
  // Whatever still fitted in the last page went in; nothing more, and no report of it.
  EXPECT_LE(fs::file_size(access), full_size + 4096);
  EXPECT_EQ(process.child().Stderr(), stderr_before);

  disk.Free();
  ASSERT_TRUE(search("after-full").ok());
  EXPECT_TRUE(Eventually([&] { return ReadFile(access).find("after-full") != std::string::npos; }));
  EXPECT_EQ(kill(process.child().pid(), 0), 0);
  int broken = 0;
  std::vector<std::string> lines = JsonLines(access, &broken);
  EXPECT_EQ(broken, 0) << "lines cut by the full disk:\n" << ReadFile(access).substr(0, 4096);
  std::cout << lines.size() << " access lines, " << broken << " cut\n";
}

}  // namespace
}  // namespace quarnel::testing
