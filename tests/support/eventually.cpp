/*
 * Polls on the steady clock, so wall-clock changes cannot alter the wait.
 */
#include "tests/support/eventually.h"

#include <thread>

namespace quarnel::testing {

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // Asks once more, as the event may have just come.
    if (std::chrono::steady_clock::now() > until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace quarnel::testing
