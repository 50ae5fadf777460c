/*
 * Composes the YAML configuration that tests hand to the binary, and supplies distinct etcd
 * prefixes and a substring counter.
 */
#include "tests/process/registration_testing.h"

#include <unistd.h>

#include <atomic>
#include <thread>

namespace quarnel::testing {

std::string RegistrationConfig(const db::testing::TestServer& server, const std::string& db,
                               const EtcdSection& e) {
  std::string etcd = "Etcd:\n  Hosts: [" + e.hosts + "]\n  Key: " + e.key + "\n";
  // Without an id the entry's key ends in its lease id instead.
  if (e.id > 0) etcd += "  ID: " + std::to_string(e.id) + "\n";
  if (!e.user.empty()) etcd += "  User: " + e.user + "\n";
  if (!e.pass.empty()) etcd += "  Pass: " + e.pass + "\n";
  if (!e.cert.empty()) etcd += "  CertFile: " + e.cert + "\n";
  if (!e.cert_key.empty()) etcd += "  CertKeyFile: " + e.cert_key + "\n";
  if (!e.ca.empty()) etcd += "  CACertFile: " + e.ca + "\n";
  if (e.insecure_skip_verify) etcd += "  InsecureSkipVerify: true\n";
  // {port} stays literal here; whoever starts the binary fills it in.
  return "Name: registration\nListenOn: 127.0.0.1:{port}\nLog:\n  Level: error\n" + etcd +
         "DB:\n  DataSource: \"" + server.Dsn(db) + "\"\nHealthyFilter: []\n";
}

std::string UniqueEtcdPrefix(const std::string& base) {
  static std::atomic<int> n{0};
  // The pid separates concurrent test processes, the counter calls within one: /quarnel-4242-0,
  // then /quarnel-4242-1.
  return base + "quarnel-" + std::to_string(getpid()) + "-" + std::to_string(n++);
}

size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // Resuming one character on counts overlaps: "aa" occurs twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

}  // namespace quarnel::testing
