// A rolling restart under load, through scripts/rolling_restart.sh in a short form (20 s of load): three
// instances registered under one etcd key, each stopped by SIGTERM and started again while
// bench/loadgen --etcd sends SearchTv, Auth and UpdateTv; no call may fail and no
// acknowledged report may be missing from the table. The script starts a MariaDB and an etcd
// of its own.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/process.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;

TEST(RollingRestartFault, NoCallFailsAndNoAcknowledgedReportIsLost) {
  TempDir work;
  ChildProcess script(
      {"/bin/bash", std::string(QUARNEL_SOURCE_DIR) + "/scripts/rolling_restart.sh"}, work.path(),
      {"ROLLING_SKIP_BUILD=1", "ROLLING_BUILD_DIR=" + BinaryPath(""), "ROLLING_DURATION=20",
       "ROLLING_RATE=60"});
  std::optional<int> status = script.Wait(120s);
  ASSERT_TRUE(status.has_value()) << "still running\n" << script.Stdout();
  EXPECT_EQ(*status, 0) << script.Stdout() << script.Stderr();
  std::printf("%s", script.Stdout().c_str());
  EXPECT_NE(script.Stdout().find("calls_failed 0\n"), std::string::npos);
  EXPECT_NE(script.Stdout().find("updates_missing 0\n"), std::string::npos);
}

}  // namespace
}  // namespace quarnel::testing
