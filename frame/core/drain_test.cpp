/*
 * Checks that a drain runs its steps in order, passes each the same deadline and returns only the
 * non-empty texts.
 */
#include "frame/core/drain.h"

#include <gtest/gtest.h>

namespace quarnel::frame {
namespace {

TEST(DrainStepsTest, RunsEveryStepInOrderWithTheDeadlineAndCollectsWhatWasLeft) {
  DrainSteps steps;
  std::vector<std::string> ran;
  // Taken as now, so the deadline has been reached by the time Run calls the steps.
  const DrainDeadline deadline = std::chrono::steady_clock::now();
  // The returned step copies name and left, which end with this call, but refers to ran and
  // deadline, which outlive it.
  auto step = [&](std::string name, std::string left) {
    return [&ran, &deadline, name, left](DrainDeadline d) {
      EXPECT_EQ(d, deadline);
      ran.push_back(name);
      return left;
    };
  };
  steps.Add(step("first", "3 reports not stored"));
  steps.Add(step("second", ""));
  // Reached after the deadline, it still runs: only the step can tell what it left.
  steps.Add(step("third", "1 failure count not stored"));

  EXPECT_EQ(steps.Run(deadline),
            (std::vector<std::string>{"3 reports not stored", "1 failure count not stored"}));
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_TRUE(DrainSteps().Run(deadline).empty());
}

}  // namespace
}  // namespace quarnel::frame
