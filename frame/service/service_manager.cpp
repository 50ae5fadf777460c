#include "frame/service/service_manager.h"

#include <systemd/sd-daemon.h>

#include <cstring>
#include <string>

namespace quarnel::frame::service {
namespace {

// One message: the state assignment (if any) and the status, one assignment per line. The
// status is outside text (an error may quote a peer or a file), so it is kept to one line:
// a line break in it would start an assignment of its own, such as "READY=1".
std::string Message(std::string_view state, std::string_view status) {
  std::string text(state);
  if (!text.empty()) text += '\n';
  text += "STATUS=";
  for (char c : status) text += (c == '\n' || c == '\r') ? ' ' : c;
  return text;
}

Error Send(std::string_view state, std::string_view status) {
  int sent = sd_notify(0, Message(state, status).c_str());
  if (sent >= 0) return {};  // 0: no manager listens
  return Error::Plain(std::string("service manager notification failed: ") + std::strerror(-sent));
}

}  // namespace

Error NotifyReady(std::string_view status) { return Send("READY=1", status); }

Error NotifyStopping(std::string_view status) { return Send("STOPPING=1", status); }

Error NotifyStatus(std::string_view status) { return Send("", status); }

}  // namespace quarnel::frame::service
