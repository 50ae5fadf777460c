// The settings of an etcd v3 client: where the cluster is, how long to wait for it, and the
// account and TLS material to present.
#pragma once

#include <grpcpp/support/status.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::etcd {

// A user account of the cluster. The password is sent in Authenticate and nowhere else:
// no error or status text of this library contains it.
struct Account {
  std::string user;
  std::string password;
};

// Client TLS: the client's certificate pair and the trusted roots, PEM texts.
struct TlsConfig {
  std::string cert_pem;
  std::string key_pem;
  std::string ca_pem;  // the certificates found in the CA file; may be empty
  // Accept the server's certificate without verifying it (chain and host name).
  bool insecure_skip_verify = false;
};

struct ClientConfig {
  // "host:port", or URLs "http://host:port" / "https://host:port" as the member list gives.
  std::vector<std::string> endpoints;
  // Bound of the version check at creation and of every unary call.
  std::chrono::milliseconds dial_timeout{5000};
  // How often the endpoint list is refreshed from the member list; 0 turns it off.
  std::chrono::milliseconds auto_sync_interval{60000};
  std::optional<Account> account;
  std::optional<TlsConfig> tls;
};

// Reads the certificate pair (which must parse and match) and the CA file (whose
// certificates become the roots; a file without certificates is not an error). Fails with
// a status whose message names the file and the reason.
grpc::Status LoadTlsFiles(const std::string& cert_file, const std::string& key_file,
                          const std::string& ca_file, bool insecure_skip_verify, TlsConfig* out);

}  // namespace quarnel::etcd
