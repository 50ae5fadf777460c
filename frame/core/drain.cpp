#include "frame/core/drain.h"

namespace quarnel::frame {

void DrainSteps::Add(DrainStep step) {
  MutexLock lock(mu_);
  steps_.push_back(std::move(step));
}

std::vector<std::string> DrainSteps::Run(DrainDeadline deadline) const {
  std::vector<DrainStep> steps;
  {
    // A copy, so that a step that blocks holds no lock.
    MutexLock lock(mu_);
    steps = steps_;
  }
  std::vector<std::string> left;
  for (const DrainStep& step : steps) {
    std::string undone = step(deadline);
    if (!undone.empty()) left.push_back(std::move(undone));
  }
  return left;
}

}  // namespace quarnel::frame
