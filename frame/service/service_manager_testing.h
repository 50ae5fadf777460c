// The service manager's end of the notification protocol, for tests: a datagram socket
// bound in a folder of the test's, whose path a child (or the test process itself) is
// given as NOTIFY_SOCKET.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "frame/base/fd.h"
#include "frame/base/temp_dir.h"

namespace quarnel::frame::service::testing {

class NotifySocket {
 public:
  // Binds "notify" in `dir`; throws std::system_error when it cannot.
  explicit NotifySocket(const TempDir& dir);

  const std::string& path() const { return path_; }
  // The environment entry that points a process at this socket.
  std::string Env() const { return "NOTIFY_SOCKET=" + path_; }

  // The next message, or nullopt when none comes within `timeout`.
  std::optional<std::string> Next(std::chrono::milliseconds timeout);
  // Every message already sent (once the sender is done).
  std::vector<std::string> Rest();

 private:
  std::string path_;
  UniqueFd fd_;
};

}  // namespace quarnel::frame::service::testing
