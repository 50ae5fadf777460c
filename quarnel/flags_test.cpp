/*
 * Runs the parser over a table of argument lists, one row per rule, and checks the usage text
 * character for character.
 */
#include "quarnel/flags.h"

#include <gtest/gtest.h>

namespace quarnel {
namespace {

TEST(FlagsTest, ParsesTheOneOption) {
  using O = CommandLine::Outcome;
  struct Case {
    std::vector<std::string> args;
    O outcome;
    // Read according to outcome: the expected config_path for kRun, the expected problem for
    // kError. For kHelp it is not compared.
    std::string path_or_problem;
  };
  const Case cases[] = {
      {{}, O::kRun, "etc/quarnel.yaml"},
      {{"-f", "a.yaml"}, O::kRun, "a.yaml"},
      {{"-f=b.json"}, O::kRun, "b.json"},
      {{"--f", "c.toml"}, O::kRun, "c.toml"},
      {{"-f", "a.yaml", "extra", "-x"}, O::kRun, "a.yaml"},  // options end at a non-flag
      {{"--", "-x"}, O::kRun, "etc/quarnel.yaml"},
      {{"-h"}, O::kHelp, ""},
      {{"-help"}, O::kHelp, ""},
      {{"-x"}, O::kError, "flag provided but not defined: -x"},
      {{"-f"}, O::kError, "flag needs an argument: -f"},
      {{"---f"}, O::kError, "bad flag syntax: ---f"},
      {{"-=x"}, O::kError, "bad flag syntax: -=x"},
  };
  // Each row parses into a fresh CommandLine, so a row without -f shows the default path and
  // nothing carries over from the row before.
  for (const auto& c : cases) {
    CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.outcome, c.outcome) << c.path_or_problem;
    if (c.outcome == O::kRun) {
      EXPECT_EQ(cl.config_path, c.path_or_problem);
    }
    if (c.outcome == O::kError) {
      EXPECT_EQ(cl.problem, c.path_or_problem);
    }
  }
}

TEST(FlagsTest, UsageNamesTheOptionAndDefault) {
  EXPECT_EQ(UsageText("./quarnel"),
            "Usage of ./quarnel:\n  -f string\n    \tthe config file (default "
            "\"etc/quarnel.yaml\")\n");
}

}  // namespace
}  // namespace quarnel
