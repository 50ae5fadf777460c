// TLS towards Redis servers, with OpenSSL.
//
// Server certificates are always verified: against the system's trust store (which the
// variables SSL_CERT_FILE and SSL_CERT_DIR may point at another store, read when a context
// is made) and against the host name or IP address the client was given.
#pragma once

#include <memory>

#include "platform/redis/address.h"
#include "platform/redis/error.h"
#include "platform/redis/socket.h"
#include "platform/redis/stream.h"

struct ssl_ctx_st;

namespace quarnel::redis {

// The settings shared by the TLS connections of one client: TLS 1.2 or later, peer
// verification on. Thread-safe once made.
class TlsContext {
 public:
  static Result<std::shared_ptr<const TlsContext>> New();
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  ssl_ctx_st* get() const { return ctx_; }

 private:
  explicit TlsContext(ssl_ctx_st* ctx) : ctx_(ctx) {}
  ssl_ctx_st* const ctx_;
};

// Makes the TLS handshake on the connected `socket` by `deadline`. Errors read
// "dial tcp <addr>: tls: <cause>", with "certificate verify failed: <reason>" as the cause
// when the certificate is refused.
Result<std::unique_ptr<Stream>> StartTls(const TlsContext& ctx, Socket socket, const Endpoint& ep,
                                         Deadline deadline);

}  // namespace quarnel::redis
