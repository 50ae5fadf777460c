// What the process tells the service manager that started it, over systemd's notification
// protocol: that it is ready to serve, that it is stopping, and a one-line status that an
// operator reads in `systemctl status`.
//
// A process started without a notification socket (no NOTIFY_SOCKET in its environment,
// as when run by hand or by a manager that does not wait for readiness) sends nothing, and
// every call here does nothing and succeeds.
#pragma once

#include <string_view>

#include "frame/core/error.h"

namespace quarnel::frame::service {

// The process serves: its listener accepts calls and its registration is done. A manager
// waiting for readiness (Type=notify) counts the start as finished from this message on,
// so it must never be sent earlier. `status` becomes the shown status.
Error NotifyReady(std::string_view status);

// The routine stop has begun; the manager now waits for the process to end.
Error NotifyStopping(std::string_view status);

// Only a new status text, such as the failure that is ending the process.
Error NotifyStatus(std::string_view status);

}  // namespace quarnel::frame::service
