/*
 * Sends one export body over HTTP and turns the outcome into either nothing or a single line of
 * error text. HttpPost works out the time left, gives it to the client as its socket timeouts and
 * starts a Watchdog for the request as a whole. The watchdog is disarmed before the result is
 * judged, so that running out of time is told apart from other failures.
 */
#include "platform/otel/exporters/http_post.h"

#include <httplib.h>

#include <condition_variable>
#include <thread>

#include "platform/sync/mutex.h"

namespace otel::exporter {
namespace {

using namespace std::chrono_literals;

// Gives the failures an operator is likely to meet a wording of their own; the others keep the
// library's text.
std::string Reason(httplib::Error error) {
  switch (error) {
    case httplib::Error::Connection:
      return "could not connect";
    case httplib::Error::ConnectionTimeout:
      return "connection timed out";
    case httplib::Error::Read:
      return "reading the answer failed";
    case httplib::Error::Write:
      return "sending the request failed";
    case httplib::Error::SSLConnection:
      return "TLS handshake failed";
    case httplib::Error::SSLLoadingCerts:
      return "could not load the trusted certificates";
    case httplib::Error::SSLServerVerification:
      return "server certificate verification failed";
    default:
      return httplib::to_string(error);
  }
}

// Calls stop() on the client when the deadline passes before Disarm.
class Watchdog {
 public:
  // Without a deadline no thread is started, and Disarm then has nothing to join. The thread holds
  // a reference to the client, so the client must outlive this object.
  Watchdog(httplib::Client& client, sdk::trace::Deadline deadline) {
    if (deadline == sdk::trace::kNoDeadline) return;
    thread_ = std::thread([this, &client, deadline] {
      quarnel::sync::MutexLock lock(mu_);
      if (!lock.WaitUntil(cv_, deadline,
                          [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return disarmed_; })) {
        fired_ = true;
        client.stop();
      }
    });
  }
  ~Watchdog() { Disarm(); }
  // True when the deadline cut the request off.
  bool Disarm() {
    {
      // The lock is released before the join: the thread needs it to wake up and finish, so
      // joining while holding it would deadlock. A second call, as from the destructor after an
      // explicit Disarm, finds nothing left to join and returns the same answer.
      quarnel::sync::MutexLock lock(mu_);
      disarmed_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    quarnel::sync::MutexLock lock(mu_);
    return fired_;
  }

 private:
  quarnel::sync::Mutex mu_;
  std::condition_variable cv_;
  bool disarmed_ ABSL_GUARDED_BY(mu_) = false;
  bool fired_ ABSL_GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace

std::optional<std::string> HttpPost(const Url& url, std::string_view content_type,
                                    const HttpHeaders& headers, const std::string& body,
                                    sdk::trace::Deadline deadline, std::string* answer) {
  std::string where = "post " + url.Origin() + url.target + ": ";
  // Checked before the client is built, since httplib takes only these two schemes.
  if (url.scheme != "http" && url.scheme != "https") {
    return where + "unsupported scheme \"" + url.scheme + "\"";
  }
  httplib::Client client(url.Origin());
  client.enable_server_certificate_verification(true);
  if (url.has_credentials) client.set_basic_auth(url.user, url.password);
  auto left = deadline == sdk::trace::kNoDeadline
                  ? std::chrono::duration_cast<std::chrono::microseconds>(24h)
                  : std::chrono::duration_cast<std::chrono::microseconds>(
                        deadline - std::chrono::steady_clock::now());
  // The conversion drops fractions of a microsecond, so 900 ns left counts as 0 and the request is
  // refused before connecting.
  if (left <= 0us) return where + "export deadline exceeded";
  // Each timeout bounds one phase, not their sum: with 10 s left, 9 s of connecting and 9 s of
  // waiting for the answer would both pass. The watchdog bounds the total.
  client.set_connection_timeout(left);
  client.set_read_timeout(left);
  client.set_write_timeout(left);
  httplib::Headers request_headers;
  for (const auto& [k, v] : headers) request_headers.emplace(k, v);

  Watchdog watchdog(client, deadline);
  httplib::Result result =
      client.Post(url.target, request_headers, body, std::string(content_type));
  bool cut_off = watchdog.Disarm();
  // The socket timeouts end with the deadline too: a failure then is the deadline's.
  if (cut_off || (!result && std::chrono::steady_clock::now() >= deadline)) {
    return where + "export deadline exceeded";
  }
  if (!result) return where + Reason(result.error());
  // Other statuses are failures, redirects included, as the client does not follow them by
  // default.
  if (result->status >= 200 && result->status < 300) {
    if (answer) *answer = std::move(result->body);
    return std::nullopt;
  }
  std::string reason = "HTTP " + std::to_string(result->status);
  // At most 200 bytes of the answer are quoted, so that a long error page does not flood the
  // message.
  if (!result->body.empty()) reason += ": " + result->body.substr(0, 200);
  return where + reason;
}

}  // namespace otel::exporter
