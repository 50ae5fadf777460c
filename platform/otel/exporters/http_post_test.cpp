// HTTP exports over TLS: the server's certificate is verified against the trusted
// certificates (OpenSSL's default locations, which SSL_CERT_FILE overrides), so a
// self-signed server is refused until its certificate is trusted.
#include "platform/otel/exporters/http_post.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <thread>

namespace otel::exporter {
namespace {

using namespace std::chrono_literals;

// An HTTPS server on a free loopback port that answers the one path with 202. The constructor
// returns once the server is running, so a test can post at once.
class TlsServer {
 public:
  TlsServer(const std::string& cert, const std::string& key) : server_(cert.c_str(), key.c_str()) {
    server_.Post("/api/v2/spans",
                 [](const httplib::Request&, httplib::Response& res) { res.status = 202; });
    // Binding happens before the thread starts, so the port is known by the time port() can be
    // called.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~TlsServer() {
    // stop() makes the listening call return; only then can the join finish. A std::thread
    // destroyed while still joinable would end the process.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpPostTest, HttpsVerifiesTheServersCertificate) {
  char dir[] = "/tmp/otel-tls-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string cert = std::string(dir) + "/cert.pem", key = std::string(dir) + "/key.pem";
  // The certificate names the loopback address as a subject alternative name, because the client
  // connects by IP address. Once it is trusted, the name check passes too, and trust is the only
  // difference between the two posts.
  std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  TlsServer server(cert, key);
  std::string error;
  auto url =
      ParseUrl("https://127.0.0.1:" + std::to_string(server.port()) + "/api/v2/spans", &error);
  ASSERT_TRUE(url) << error;

  auto untrusted =
      HttpPost(*url, "application/json", {}, "[]", std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(untrusted.has_value());
  EXPECT_THAT(*untrusted, ::testing::HasSubstr("server certificate verification failed"));

  // HttpPost builds a new client on each call, so the second post picks up the variable although
  // the first ran without it.
  setenv("SSL_CERT_FILE", cert.c_str(), 1);
  auto trusted =
      HttpPost(*url, "application/json", {}, "[]", std::chrono::steady_clock::now() + 10s);
  unsetenv("SSL_CERT_FILE");
  // The message is evaluated only when the comparison fails, that is when there is an error to
  // dereference.
  EXPECT_EQ(trusted, std::nullopt) << *trusted;
  std::system(("rm -rf " + std::string(dir)).c_str());
}

}  // namespace
}  // namespace otel::exporter
