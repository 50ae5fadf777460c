// The Debian package made from this build tree (CPack, as scripts/package.sh makes the
// release's): its file name, its control fields, its files, its unit as systemd reads it, and the
// program installed from it serving a call.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "common/db/testing.h"
#include "quarnel.grpc.pb.h"
#include "tests/process/quarnel_process.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Finished {
  std::optional<int> status;
  std::string out, err;
};

Finished RunTool(std::vector<std::string> argv, std::vector<std::string> env = {},
                 std::chrono::milliseconds limit = 60s) {
  ChildProcess child(std::move(argv), ".", std::move(env));
  auto status = child.Wait(limit);
  return {status, child.Stdout(), child.Stderr()};
}

// The package that the fixture test package_make built from this build tree.
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(deb_)) << deb_ << ": run through ctest, which makes it first";
  }

  // The package's files unpacked into the case's folder.
  std::string Unpack() {
    std::string root = dir_.path() + "/root";
    Finished unpacked = RunTool({QUARNEL_DPKG_DEB, "-x", deb_, root});
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    return root;
  }

  const std::string deb_ = QUARNEL_PACKAGE;
  TempDir dir_;
};

TEST_F(PackageTest, ControlFields) {
  Finished fields = RunTool({QUARNEL_DPKG_DEB, "-f", deb_});
  ASSERT_EQ(fields.status, 0) << fields.err;
  std::map<std::string, std::string> control;
  std::istringstream lines(fields.out);
  for (std::string line; std::getline(lines, line);) {
    size_t colon = line.find(": ");
    if (!line.starts_with(' ') && colon != std::string::npos) {
      control[line.substr(0, colon)] = line.substr(colon + 2);
    }
  }
  EXPECT_EQ(fs::path(deb_).filename(), "quarnel_" QUARNEL_VERSION "_amd64.deb");
  // The changelog's newest entry is this version.
  EXPECT_TRUE(ReadFile(QUARNEL_SOURCE_DIR "/etc/debian/changelog")
                  .starts_with("quarnel (" QUARNEL_VERSION ") "));
  EXPECT_EQ(control["Package"], "quarnel");
  EXPECT_EQ(control["Version"], QUARNEL_VERSION);
  EXPECT_EQ(control["Architecture"], "amd64");
  EXPECT_EQ(control["Section"], "net");
  EXPECT_EQ(control["Priority"], "optional");
  EXPECT_FALSE(control["Maintainer"].empty());
  EXPECT_FALSE(control["Description"].empty());
  // Computed from what the program links, so each library linked brings its package.
  const std::string& depends = control["Depends"];
  for (const char* package :
       {"libc6 (>=", "libstdc++6 (>=", "libgrpc++1.51", "libprotobuf32", "libmariadb3",
        "libhiredis0.14", "libsystemd0", "libssl3", "libtcmalloc-minimal4"}) {
    EXPECT_NE(depends.find(package), std::string::npos) << package << " in " << depends;
  }
}

TEST_F(PackageTest, FilesAndConffiles) {
  Finished listing = RunTool({QUARNEL_DPKG_DEB, "-c", deb_});
  ASSERT_EQ(listing.status, 0) << listing.err;
  // "-rw-r--r-- root/root 123 2024-01-01 00:00 ./usr/share/..." for each entry.
  std::map<std::string, std::string> files;  // path -> mode and owner
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with('d')) continue;
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> path;
    files[path] = mode + " " + owner;
  }
  const std::map<std::string, std::string> want = {
      {"./usr/bin/quarnel", "-rwxr-xr-x root/root"},
      // Holds the database password: root's alone (the unit hands the service a copy).
      {"./etc/quarnel/quarnel.yaml", "-rw------- root/root"},
      {"./lib/systemd/system/quarnel.service", "-rw-r--r-- root/root"},
      {"./usr/share/quarnel/schema.sql", "-rw-r--r-- root/root"},
      {"./usr/share/quarnel/sample-data.sql", "-rw-r--r-- root/root"},
      {"./usr/share/quarnel/quarnel-rules.yml", "-rw-r--r-- root/root"},
      {"./usr/share/doc/quarnel/README.md", "-rw-r--r-- root/root"},
      {"./usr/share/doc/quarnel/copyright", "-rw-r--r-- root/root"},
      {"./usr/share/doc/quarnel/changelog.gz", "-rw-r--r-- root/root"},
      {"./usr/share/man/man1/quarnel.1.gz", "-rw-r--r-- root/root"},
      {"./usr/share/lintian/overrides/quarnel", "-rw-r--r-- root/root"},
  };
  EXPECT_EQ(files, want);

  const std::string control = dir_.path() + "/control";
  ASSERT_EQ(RunTool({QUARNEL_DPKG_DEB, "-e", deb_, control}).status, 0);
  EXPECT_EQ(ReadFile(control + "/conffiles"), "/etc/quarnel/quarnel.yaml\n");
  EXPECT_EQ(ReadFile(Unpack() + "/etc/quarnel/quarnel.yaml"),
            ReadFile(QUARNEL_SOURCE_DIR "/etc/quarnel.yaml"));
}

TEST_F(PackageTest, InstalledProgramServesACall) {
  auto server = db::testing::TestServer::FromEnvironment();
  if (!server) GTEST_SKIP() << "needs the test database server";
  db::testing::ScratchDatabase db(*server);
  QuarnelProcess process(dir_,
                         "Name: packaged\nListenOn: 127.0.0.1:{port}\nDB:\n  DataSource: \"" +
                             server->Dsn(db.name()) + "\"\nHealthyFilter: []\n",
                         Unpack() + "/usr/bin/quarnel");
  ASSERT_TRUE(process.ready()) << process.child().Stderr();
  auto stub = pb::QuarnelCenter::NewStub(process.Channel());
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  pb::AuthReq req;
  req.set_mac("00:11:22:33:44:55");
  pb::AuthReplay reply;
  grpc::Status status = stub->Auth(&ctx, req, &reply);
  EXPECT_TRUE(status.ok()) << status.error_message();
}

// The unit as systemd itself reads it, against the unpacked package as the root (so the
// program it starts is the package's), with the host's targets it is ordered against.
TEST_F(PackageTest, UnitPassesSystemdAnalyze) {
  const std::string analyze = QUARNEL_SYSTEMD_ANALYZE;
  const fs::path host_units = "/lib/systemd/system";
  if (analyze.empty() || !fs::exists(host_units / "multi-user.target")) {
    GTEST_SKIP() << "needs systemd-analyze and systemd's units on this machine";
  }
  const std::string root = Unpack();
  const fs::path units = fs::path(root) / "lib/systemd/system";
  for (const auto& entry : fs::directory_iterator(host_units)) {
    // Dangling links (targets of packages not installed) are left out.
    if (entry.path().extension() == ".target" && fs::exists(entry.path())) {
      fs::copy(entry.path(), units / entry.path().filename(), fs::copy_options::skip_existing);
    }
  }
  // verify exits 0 on unknown keys and bad values too, only writing them: silence is the
  // pass. The manual page the unit names is looked up among the package's own.
  std::vector<std::string> verify_args = {analyze, "verify", "--root=" + root};
  if (!fs::exists("/usr/bin/man")) verify_args.push_back("--man=no");
  verify_args.push_back("quarnel.service");
  Finished verify = RunTool(verify_args, {"MANPATH=" + root + "/usr/share/man"});
  EXPECT_EQ(verify.status, 0);
  EXPECT_EQ(verify.err, "");
  EXPECT_EQ(verify.out, "");
  // The hardening keeps the unit's exposure level "OK" (up to 2.0 of 10).
  Finished security = RunTool({analyze, "security", "--offline=yes", "--threshold=20",
                               "--root=" + root, "quarnel.service"});
  EXPECT_EQ(security.status, 0) << security.out;
}

}  // namespace
}  // namespace quarnel::testing
