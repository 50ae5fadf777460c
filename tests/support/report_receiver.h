// A report endpoint for tests: an HTTP server on a loopback port of its own choosing that
// takes POSTs to "/report", keeps what each carried and answers with a fixed status.
#pragma once

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarnel::testing {

class ReportReceiver {
 public:
  // Answers every report with `status`, after `delay`. Serving when constructed.
  explicit ReportReceiver(int status = 200,
                          std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  ~ReportReceiver();
  ReportReceiver(const ReportReceiver&) = delete;
  ReportReceiver& operator=(const ReportReceiver&) = delete;

  // The endpoint's URL, with `user_info` (such as "user:pass@") before the host.
  std::string Url(const std::string& user_info = "") const;

  // What the reports received so far carried, in arrival order.
  std::vector<std::string> Bodies() const;
  std::vector<std::string> ContentTypes() const;
  std::vector<std::string> Authorizations() const;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> bodies_, content_types_, authorizations_;
};

}  // namespace quarnel::testing
