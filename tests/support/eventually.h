// Waiting for something another process or thread brings about: the tests' one way to wait
// for an event they cannot be told of.
#pragma once

#include <chrono>
#include <functional>

namespace quarnel::testing {

// Polls `done` every 20 ms until it holds or `limit` has passed; its last answer.
bool Eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace quarnel::testing
