// The command line, configuration failures and the bind failure of the real binary.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "common/db/testing.h"
#include "tests/support/process.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;

// Each test launches the server binary as a child, waits for it to end and compares its exit
// status and both output streams with the expected text. RunQuarnel does the launch and hands the
// three results back in a Finished, which the tests or ExpectConfigError then check. Status 0
// belongs to help, 1 to configuration and log setup failures, 2 to flag errors and a busy listen
// address. The tests that get past configuration loading need the database server and skip without
// it.
struct Finished {
  int status;
  std::string out, err;
};

// Takes the arguments without the program name and puts the binary's path in front. A child that
// yields no status within 30 seconds is reported as -1, which matches none of the expected
// statuses, so a hanging start fails the comparison. Output is collected after the wait.
Finished RunQuarnel(std::vector<std::string> args, const std::string& workdir = ".") {
  args.insert(args.begin(), BinaryPath("quarnel/quarnel"));
  ChildProcess child(args, workdir);
  auto status = child.Wait(30s);
  return {status.value_or(-1), child.Stdout(), child.Stderr()};
}

// Ends standard error in each command line case, for help as well as for flag errors; only the
// first line differs between them.
const std::string kUsageTail =
    "  -f string\n    \tthe config file (default \"etc/quarnel.yaml\")\n";

TEST(EntryTest, CommandLineOutcomes) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string first_line;  // of standard error
  };
  const Case cases[] = {
      {{"-h"}, 0, "Usage of " + BinaryPath("quarnel/quarnel") + ":"},
      {{"-help"}, 0, "Usage of " + BinaryPath("quarnel/quarnel") + ":"},
      {{"-x"}, 2, "flag provided but not defined: -x"},
      {{"-f"}, 2, "flag needs an argument: -f"},
      {{"---f"}, 2, "bad flag syntax: ---f"},
  };
  for (const auto& c : cases) {
    Finished run = RunQuarnel(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0];
    // With no newline in the text, find gives npos and substr keeps the whole string, so a
    // one-line message still compares.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_line);
    EXPECT_TRUE(run.err.ends_with(kUsageTail)) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// The dated line "2006/01/02 15:04:05 error: config file <path>, <reason>".
void ExpectConfigError(const Finished& run, const std::string& path, const std::string& reason) {
  EXPECT_EQ(run.status, 1);
  std::regex dated(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} error: config file )");
  EXPECT_TRUE(std::regex_search(run.err, dated)) << run.err;
  // A substring match, so the reason may be just the beginning of what the binary prints after the
  // path.
  EXPECT_NE(run.err.find("error: config file " + path + ", " + reason), std::string::npos)
      << run.err;
  EXPECT_EQ(run.out, "");
}

TEST(EntryTest, ConfigFailuresEndWithStatusOne) {
  TempDir dir;
  // Without arguments the default path below the working directory is read.
  ExpectConfigError(RunQuarnel({}, dir.path()), "etc/quarnel.yaml",
                    "open etc/quarnel.yaml: No such file or directory");

  // Complete settings for the loader: q.ini carries them unchanged, so only its extension can be
  // the cause of the error.
  const std::string valid =
      "Name: q\nListenOn: 127.0.0.1:0\nDB:\n  DataSource: x\nHealthyFilter: []\n";
  struct Case {
    std::string file, content, reason;
  };
  const Case cases[] = {
      {"q.ini", valid, "unrecognized file type: "},
      {"dev.yaml", valid + "Mode: Dev\n",
       "error: value \"Dev\" is not defined in options \"[dev test rt pre pro]\""},
      {"nohf.yaml", "Name: q\nListenOn: 127.0.0.1:0\nDB:\n  DataSource: x\n",
       "type mismatch for field \"HealthyFilter\""},
      {"nodb.json", R"({"Name": "q", "ListenOn": ":1", "HealthyFilter": []})", "\"DB\" is not set"},
  };
  for (const auto& c : cases) {
    std::string path = dir.Write(c.file, c.content);
    // This message ends with the file's path, which is known only once the temporary file is
    // written, so it is appended here.
    std::string reason = c.reason == "unrecognized file type: " ? c.reason + path : c.reason;
    ExpectConfigError(RunQuarnel({"-f", path}), path, reason);
  }
}

TEST(EntryTest, BusyListenAddressEndsWithStatusTwoAfterTheBanner) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero here, so the kernel picks a free one; getsockname below tells which.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string listen_on = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  auto server = db::testing::TestServer::FromEnvironment();
  if (!server) GTEST_SKIP() << "needs the test database server";
  TempDir dir;
  std::string dsn = server->Dsn("");
  std::string path =
      dir.Write("q.yaml", "Name: q\nListenOn: " + listen_on + "\nDB:\n  DataSource: \"" + dsn +
                              "\"\nHealthyFilter: []\n");
  Finished run = RunQuarnel({"-f", path});
  // The socket has to stay open until the run is over, or the child could bind the port and keep
  // serving.
  close(fd);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "Starting rpc server at " + listen_on + "...");
  EXPECT_NE(run.err.find("listen tcp " + listen_on + ": bind: Address already in use"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace quarnel::testing

namespace quarnel::testing {
namespace {

// The log facility is set up first and is the only step that can fail the start: when it
// fails, none of the later steps (the HTTP servers among them) runs.
TEST(EntryTest, LogFilesThatCannotBeCreatedFailConstruction) {
  auto server = db::testing::TestServer::FromEnvironment();
  if (!server) GTEST_SKIP() << "needs the test database server";
  TempDir dir;
  std::string blocker = dir.Write("not-a-dir", "x");  // a file where a folder must go
  // Both HTTP sections are present with free ports, so their start lines would show up if the
  // start went on past the log setup.
  std::string path = dir.Write(
      "q.yaml", "Name: q\nListenOn: 127.0.0.1:" + std::to_string(FreePort()) +
                    "\nLog:\n  Mode: file\n  Path: " + blocker + "/logs\nDB:\n  DataSource: \"" +
                    server->Dsn("") + "\"\nHealthyFilter: []\n" +
                    "Prometheus:\n  Host: 127.0.0.1\n  Port: " + std::to_string(FreePort()) +
                    "\nDevServer:\n  Port: " + std::to_string(FreePort()) + "\n");
  Finished run = RunQuarnel({"-f", path});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.find("Starting rpc server at"), std::string::npos) << run.out;
  for (const char* later : {"Starting prometheus agent at", "Starting dev http server at"}) {
    EXPECT_EQ(run.out.find(later), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find(later), std::string::npos) << run.err;
  }
  EXPECT_NE(run.err.find("Not a directory"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\"level\":\"fatal\""), std::string::npos) << run.err;
}

}  // namespace
}  // namespace quarnel::testing
