// The drain's last line, through the in-process server: how it ends tells an operator
// whether it finished everything, failed a step, or ran out of time.
#include <gtest/gtest.h>

#include "tests/chain/chain_testing.h"

namespace quarnel::testing {
namespace {

// The content of the info line that starts with `prefix`; empty when there is none.
std::string InfoLine(const LogCapture& log, const std::string& prefix) {
  for (const auto& line : log.Lines("info")) {
    std::string content = line.value("content", "");
    if (content.starts_with(prefix)) return content;
  }
  return "";
}

TEST(DrainChainTest, TheEndLineSaysWhatWasLeftUndone) {
  struct Case {
    std::string name;
    std::string step_left;  // what the test's drain step reports as left undone
    std::string want_after_address;
  };
  const Case cases[] = {
      {"every step done", "", " in "},
      // A step that failed at once: the drain ends early and says so, not "at the bound".
      {"a step failed", "the report endpoint refused", " in "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    LogCapture log;
    frame::RpcServerConf conf = DefaultServerConf();
    TestServer ts(conf, nullptr, [&tc](frame::rpc::RpcServer& server) {
      server.AddDrainStep([left = tc.step_left](frame::DrainDeadline) { return left; });
    });
    ts.server().BeginDrain();
    EXPECT_FALSE(ts.EndServing());
    const std::string prefix = "Stopped rpc server at " + conf.ListenOn + tc.want_after_address;
    const std::string line = InfoLine(log, prefix);
    ASSERT_FALSE(line.empty()) << "no line starting with " << prefix;
    if (tc.step_left.empty()) {
      EXPECT_EQ(line.find("left undone"), std::string::npos) << line;
    } else {
      EXPECT_TRUE(line.ends_with(", left undone: " + tc.step_left)) << line;
    }
    EXPECT_FALSE(InfoLine(log, "Refusing new calls at " + conf.ListenOn).empty());
  }
}

}  // namespace
}  // namespace quarnel::testing
