#include "frame/stat/remote_report.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>

#include "frame/base/json_string.h"
#include "frame/base/mutex.h"
#include "frame/base/no_destructor.h"
#include "frame/base/text.h"
#include "frame/base/url_credentials.h"
#include "frame/core/timer_queue.h"
#include "frame/log/compact_duration.h"
#include "frame/log/log.h"

namespace quarnel::frame::stat {
namespace {

constexpr auto kExchangeLimit = std::chrono::seconds(5);

struct Installed {
  std::once_flag once;
  std::string url;  // written once, before any report is sent
  std::atomic<bool> set{false};
  // One exchange at a time; a sender waits for the one before within its own limit.
  Mutex send_mu;
  std::condition_variable send_cv;
  bool sending ABSL_GUARDED_BY(send_mu) = false;
};

Installed& Remote() {
  static NoDestructor<Installed> installed;
  return installed.get();
}

// Shortest text that reads back as the same float, in the notation JSON encoders use
// (exponent form below 1e-6 and from 1e21 on, with at least two exponent digits dropped).
void AppendFloat(fmt::memory_buffer& out, float value) {
  if (!std::isfinite(value)) value = 0;  // no such figure is ever made; JSON has no NaN
  float magnitude = std::fabs(value);
  bool exponent = magnitude != 0 && (magnitude < 1e-6f || magnitude >= 1e21f);
  char buf[64];
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, value,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  size_t n = static_cast<size_t>(end - buf);
  // A one-digit exponent is written without a leading zero: 1e-07 becomes 1e-7.
  if (exponent && n >= 4 && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, buf + n);
}

struct UrlParts {
  std::string scheme_host_port;  // "https://example.com:8443"
  std::string path;              // "/report?x=1", "/" when empty
};

// Where the URL's authority (user, host and port) begins: after "scheme://", if any.
size_t AuthorityStart(const std::string& url) {
  size_t scheme_end = url.find("://");
  return scheme_end == std::string::npos ? 0 : scheme_end + 3;
}

UrlParts SplitUrl(const std::string& url) {
  size_t path = url.find_first_of("/?", AuthorityStart(url));
  if (path == std::string::npos) return {url, "/"};
  std::string rest = url[path] == '?' ? "/" : "";
  rest.append(url, path);
  return {url.substr(0, path), rest};
}

// The end of an exchange that outlasts its limit. The client's own stop() cannot serve:
// it waits for the lock that the sending thread holds through the name lookup, the connect
// and the TLS handshake, and it would wait on the timer thread, holding up every call
// deadline of the process. Shutting the socket's reading side down instead ends whatever
// step waits for the endpoint (a handshake, a response) at once, from any thread, without
// a wait; the writing side stays open, since OpenSSL writes its alert with write(2), which
// would raise SIGPIPE on a socket shut for writing. (A report is far too small for its
// write to wait.) The socket is watched through a duplicate of its descriptor, so its
// number cannot be closed and given to another file before the exchange is over.
class ExchangeLimit {
 public:
  ~ExchangeLimit() {
    if (fd_ >= 0) close(fd_);
  }

  // The client made `sock` (one per address it tries).
  void Watch(int sock) {
    MutexLock lock(mu_);
    CloseLocked();
    fd_ = fcntl(sock, F_DUPFD_CLOEXEC, 0);
    if (expired_ && fd_ >= 0) shutdown(fd_, SHUT_RD);
  }

  // On the timer thread: ends the exchange; never blocks.
  void Expire() {
    MutexLock lock(mu_);
    expired_ = true;
    if (fd_ >= 0) shutdown(fd_, SHUT_RD);
  }

  // After the exchange: whether the limit ended it.
  bool Finish() {
    MutexLock lock(mu_);
    CloseLocked();
    return expired_;
  }

 private:
  void CloseLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  Mutex mu_;
  int fd_ ABSL_GUARDED_BY(mu_) = -1;
  bool expired_ ABSL_GUARDED_BY(mu_) = false;
};

// The one exchange of the process, held from Take to destruction.
class SendSlot {
 public:
  explicit SendSlot(Installed& remote) : remote_(remote) {}
  ~SendSlot() {
    if (!held_) return;
    {
      MutexLock lock(remote_.send_mu);
      remote_.sending = false;
    }
    remote_.send_cv.notify_one();
  }
  SendSlot(const SendSlot&) = delete;
  SendSlot& operator=(const SendSlot&) = delete;

  // False when the exchange before was still running at `end`.
  bool Take(std::chrono::steady_clock::time_point end) {
    MutexLock lock(remote_.send_mu);
    held_ = lock.WaitUntil(
        remote_.send_cv, end,
        [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(remote_.send_mu) { return !remote_.sending; });
    if (held_) remote_.sending = true;
    return held_;
  }

 private:
  Installed& remote_;
  bool held_ = false;
};

std::string TransportText(httplib::Error error, bool timed_out,
                          std::chrono::steady_clock::duration limit) {
  if (timed_out) return fmt::format("exchange exceeded {}", log::CompactDuration(limit));
  switch (error) {
    case httplib::Error::Connection:
      return "connection failed";
    case httplib::Error::ConnectionTimeout:
      return "connect timed out";
    case httplib::Error::Read:
      return "reading the response failed";
    case httplib::Error::Write:
      return "sending the request failed";
    case httplib::Error::SSLConnection:
      return "TLS handshake failed";
    case httplib::Error::SSLServerVerification:
      return "server certificate not trusted";
    default:
      return httplib::to_string(error);
  }
}

}  // namespace

std::string ReportJson(const RequestReport& r) {
  fmt::memory_buffer out;
  auto key = [&out](std::string_view k) {
    out.push_back(out.size() == 0 ? '{' : ',');
    out.push_back('"');
    out.append(k.data(), k.data() + k.size());
    out.append(std::string_view("\":"));
  };
  key("name");
  AppendJsonString(out, r.Name, JsonEscaping::kHtml);
  key("tm");
  fmt::format_to(std::back_inserter(out), "{}", r.Timestamp);
  key("pid");
  fmt::format_to(std::back_inserter(out), "{}", r.Pid);
  key("qps");
  AppendFloat(out, r.ReqsPerSecond);
  key("drops");
  fmt::format_to(std::back_inserter(out), "{}", r.Drops);
  key("avg");
  AppendFloat(out, r.Average);
  key("med");
  AppendFloat(out, r.Median);
  key("t90");
  AppendFloat(out, r.Top90th);
  key("t99");
  AppendFloat(out, r.Top99th);
  key("t99p9");
  AppendFloat(out, r.Top99p9th);
  out.push_back('}');
  return fmt::to_string(out);
}

void InstallRemoteReport(std::string url) {
  Installed& remote = Remote();
  std::call_once(remote.once, [&] {
    remote.url = std::move(url);
    remote.set.store(true, std::memory_order_release);
  });
}

Error SendRemoteReport(const RequestReport& report,
                       std::optional<std::chrono::steady_clock::time_point> deadline) {
  Installed& remote = Remote();
  if (!remote.set.load(std::memory_order_acquire)) return {};
  return PostReport(remote.url, report, deadline);
}

Error PostReport(const std::string& url, const RequestReport& report,
                 std::optional<std::chrono::steady_clock::time_point> deadline) {
  const auto start = std::chrono::steady_clock::now();
  auto end = start + kExchangeLimit;
  if (deadline) end = std::min(end, *deadline);
  const auto limit = end - start;
  SendSlot slot(Remote());
  if (!slot.Take(end)) {
    return Error::Plain(fmt::format("Post {}: {}", Quote(RedactUrl(url)),
                                    TransportText(httplib::Error::Success, true, limit)));
  }
  // Credentials in the URL's user part go as basic authorisation; the HTTP client would take
  // them for part of the host name.
  UrlCredentials credentials = TakeUrlCredentials(url);
  UrlParts parts = SplitUrl(credentials.url);
  auto client = std::make_shared<httplib::Client>(parts.scheme_host_port);
  if (!client->is_valid())
    return Error::Plain(fmt::format("Post {}: unsupported URL", Quote(RedactUrl(url))));
  if (credentials.present) client->set_basic_auth(credentials.user, credentials.password);
  const auto left = std::max<std::chrono::steady_clock::duration>(
      end - std::chrono::steady_clock::now(), std::chrono::milliseconds(1));
  client->set_connection_timeout(left);
  client->set_read_timeout(left);
  client->set_write_timeout(left);
  client->enable_server_certificate_verification(true);
  // The timeouts bound each step; this bounds the whole exchange.
  auto exchange = std::make_shared<ExchangeLimit>();
  client->set_socket_options([exchange](socket_t sock) { exchange->Watch(sock); });
  TimerQueue::Id timer = Timers().After(left, [exchange] { exchange->Expire(); });
  httplib::Result res =
      client->Post(parts.path, ReportJson(report), "application/json; charset=utf-8");
  Timers().Cancel(timer);
  const bool timed_out = exchange->Finish();
  if (!res) {
    return Error::Plain(fmt::format("Post {}: {}", Quote(RedactUrl(url)),
                                    TransportText(res.error(), timed_out, limit)));
  }
  if (res->status != 200) {
    log::Errorf("write report failed, code: {}, reason: {} {}", res->status, res->status,
                res->reason);
    return Error::Plain("submit failed");
  }
  return {};
}

}  // namespace quarnel::frame::stat
