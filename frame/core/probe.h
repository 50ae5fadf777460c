// A readiness probe: a named flag that a part of the process raises when it is ready to
// serve and lowers when it stops. Health routes read it; its state is one atomic value,
// read and written without a lock.
#pragma once

#include <atomic>
#include <string>

namespace quarnel::frame {

struct Probe {
  std::string name;
  std::atomic<bool> ready{false};
};

}  // namespace quarnel::frame
