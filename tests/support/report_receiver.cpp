/*
 * Runs an HTTP server on a background thread that records the body and two headers of each POST to
 * /report. Handlers append to three vectors under mu_, and the getters return copies made under
 * the same lock, so a test may read while reports arrive.
 */
#include "tests/support/report_receiver.h"

namespace quarnel::testing {

ReportReceiver::ReportReceiver(int status, std::chrono::milliseconds delay) {
  server_.Post("/report",
               [this, status, delay](const httplib::Request& req, httplib::Response& res) {
                 {
                   // The lock ends before the sleep, so a long delay does not block the getters or
                   // other requests.
                   std::lock_guard lock(mu_);
                   bodies_.push_back(req.body);
                   content_types_.push_back(req.get_header_value("Content-Type"));
                   authorizations_.push_back(req.get_header_value("Authorization"));
                 }
                 std::this_thread::sleep_for(delay);
                 res.status = status;
               });
  // Binding before the thread starts means port_ is set before serving begins.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ReportReceiver::~ReportReceiver() {
  server_.stop();
  // The thread uses server_, so it must end before the members are destroyed.
  thread_.join();
}

std::string ReportReceiver::Url(const std::string& user_info) const {
  return "http://" + user_info + "127.0.0.1:" + std::to_string(port_) + "/report";
}

std::vector<std::string> ReportReceiver::Bodies() const {
  std::lock_guard lock(mu_);
  return bodies_;
}

std::vector<std::string> ReportReceiver::ContentTypes() const {
  std::lock_guard lock(mu_);
  return content_types_;
}

std::vector<std::string> ReportReceiver::Authorizations() const {
  std::lock_guard lock(mu_);
  return authorizations_;
}

}  // namespace quarnel::testing
