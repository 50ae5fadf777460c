/*
 * Runs TLS over a non-blocking socket. A shared context supplies the settings; StartTls ties a new
 * SSL to the socket through a custom BIO, sets the name to verify, and only then makes the
 * handshake. Handshake, reads and writes all go through Drive, which repeats an OpenSSL call after
 * waiting for the socket. OpenSSL's error queue belongs to the thread, not the connection, so it
 * is cleared before operations to keep old errors from being taken for new ones.
 */
#include "platform/redis/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

namespace quarnel::redis {
namespace {

// A socket BIO of our own: OpenSSL's writes with write(2), which raises SIGPIPE when the
// server has gone; this one sends with MSG_NOSIGNAL, so that a lost server is an error
// value and the process's signal settings stay untouched.
int BioWrite(BIO* bio, const char* data, int len) {
  // The data pointer holds the descriptor number itself, not a pointer to the Socket, so it stays
  // valid when StartTls moves the Socket into the stream.
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  BIO_clear_retry_flags(bio);
  ssize_t n = send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
  // The retry flag makes SSL_get_error answer SSL_ERROR_WANT_WRITE, on which Drive waits. Without
  // it a full send buffer would look like a failed system call and end the connection.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    BIO_set_retry_write(bio);
  }
  return static_cast<int>(n);
}

int BioRead(BIO* bio, char* data, int len) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  BIO_clear_retry_flags(bio);
  ssize_t n = recv(fd, data, static_cast<size_t>(len), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    BIO_set_retry_read(bio);
  }
  // An end of stream goes back as 0 with no retry flag, so OpenSSL does not ask to wait for more.
  return static_cast<int>(n);
}

// OpenSSL flushes the BIO during the handshake and needs success; nothing is buffered here, so
// there is nothing to do.
long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  // OpenSSL refuses reads and writes on a BIO that is not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* SocketBioMethod() {
  // Made once and kept for the life of the process, as OpenSSL's own methods are.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "redis socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioCtrl);
    BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  return method;
}

// The reason of the first error OpenSSL queued on this thread.
std::string OpenSslReason() {
  // This takes the error off the queue, which is why Drive only peeks before coming here.
  unsigned long code = ERR_get_error();
  if (code == 0) return "unknown error";
  const char* reason = ERR_reason_error_string(code);
  if (reason != nullptr) return reason;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof(buf));
  return buf;
}

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

class TlsStream final : public Stream {
 public:
  TlsStream(Socket socket, std::unique_ptr<SSL, SslFree> ssl, const Endpoint& ep)
      : socket_(std::move(socket)),
        ssl_(std::move(ssl)),
        read_what_(OpText("read", ep)),
        write_what_(OpText("write", ep)) {}

  // Runs one OpenSSL operation until it completes, waiting for the socket as it asks.
  // Returns its positive result or the error, worded after `what`.
  template <typename Op>
  Result<int> Drive(Op op, Deadline deadline, const std::string& what) {
    for (;;) {
      ERR_clear_error();
      int rc = op();
      if (rc > 0) return rc;
      // Saved at once, because later calls may overwrite errno before the SSL_ERROR_SYSCALL case
      // reads it.
      int saved_errno = errno;
      switch (SSL_get_error(ssl_.get(), rc)) {
        // The direction comes from OpenSSL, not from the operation: a read may have to send
        // protocol messages first, and a write may have to receive them.
        case SSL_ERROR_WANT_READ:
          if (Error err = WaitReady(socket_.fd(), POLLIN, deadline, what)) return err;
          continue;
        case SSL_ERROR_WANT_WRITE:
          if (Error err = WaitReady(socket_.fd(), POLLOUT, deadline, what)) return err;
          continue;
        case SSL_ERROR_ZERO_RETURN:
          return Error(Error::Kind::kIo, what + ": connection closed by the server");
        case SSL_ERROR_SYSCALL:
          // An empty queue leaves errno as the only cause: rc -1 with ECONNRESET becomes a system
          // error, while rc 0 or errno 0 counts as a close. A queued error is reported by the
          // default case instead.
          if (ERR_peek_error() == 0) {
            if (saved_errno == 0 || rc == 0) {
              return Error(Error::Kind::kIo, what + ": connection closed by the server");
            }
            return SystemError(what, saved_errno);
          }
          [[fallthrough]];
        default:
          return Error(Error::Kind::kIo, what + ": tls: " + OpenSslReason());
      }
    }
  }

  Error Handshake(Deadline deadline, const std::string& what) {
    auto done = Drive([this] { return SSL_connect(ssl_.get()); }, deadline, what);
    if (done.ok()) return {};
    // The verdict names the exact cause, such as an expired certificate, where the queued error
    // only says that verification failed. X509_V_OK means the handshake failed for another reason,
    // so Drive's error stands.
    long verdict = SSL_get_verify_result(ssl_.get());
    if (verdict != X509_V_OK) {
      return Error(Error::Kind::kIo, what + ": tls: certificate verify failed: " +
                                         X509_verify_cert_error_string(verdict));
    }
    return done.error();
  }

  Error Write(std::string_view data, Deadline deadline) override {
    while (!data.empty()) {
      // SSL_write takes an int length. Pointer and chunk stay the same across Drive's repeats, as
      // OpenSSL requires when a write is retried.
      int chunk = static_cast<int>(std::min<size_t>(data.size(), INT_MAX));
      auto n =
          Drive([&] { return SSL_write(ssl_.get(), data.data(), chunk); }, deadline, write_what_);
      if (!n.ok()) return n.error();
      data.remove_prefix(static_cast<size_t>(n.value()));
    }
    return {};
  }

  Result<size_t> Read(char* buf, size_t cap, Deadline deadline) override {
    int chunk = static_cast<int>(std::min<size_t>(cap, INT_MAX));
    auto n = Drive([&] { return SSL_read(ssl_.get(), buf, chunk); }, deadline, read_what_);
    if (!n.ok()) return n.error();
    return static_cast<size_t>(n.value());
  }

  bool StillIdle() override {
    pollfd p{socket_.fd(), POLLIN, 0};
    // Both checks are needed: poll sees bytes still in the socket, SSL_pending those already
    // decrypted inside OpenSSL.
    if (poll(&p, 1, 0) == 0 && SSL_pending(ssl_.get()) == 0) return true;
    // A TLS 1.3 server sends its session tickets after the handshake: records that make the
    // socket readable without carrying data. Anything else means closed or out of step.
    ERR_clear_error();
    char byte;
    // Peeking processes tickets but leaves application data in place. With tickets alone it ends
    // in SSL_ERROR_WANT_READ, so the stream is idle; a byte of data gives rc 1 and the answer
    // false.
    int rc = SSL_peek(ssl_.get(), &byte, 1);
    return rc <= 0 && SSL_get_error(ssl_.get(), rc) == SSL_ERROR_WANT_READ;
  }

 private:
  // Declared before `ssl_` and so destroyed after it: the descriptor stays open until the SSL
  // using it is freed.
  Socket socket_;
  std::unique_ptr<SSL, SslFree> ssl_;
  const std::string read_what_;
  const std::string write_what_;
};

bool IsIpAddress(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

Result<std::shared_ptr<const TlsContext>> TlsContext::New() {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return Error(Error::Kind::kIo, "redis: tls: " + OpenSslReason());
  // Owns `ctx` from here, so the error return below frees it.
  std::shared_ptr<const TlsContext> made(new TlsContext(ctx));
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_default_verify_paths(ctx) != 1) {
    return Error(Error::Kind::kIo, "redis: tls: " + OpenSslReason());
  }
  // Without this, an OpenSSL client completes the handshake even when the certificate fails
  // verification.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return made;
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

Result<std::unique_ptr<Stream>> StartTls(const TlsContext& ctx, Socket socket, const Endpoint& ep,
                                         Deadline deadline) {
  const std::string what = OpText("dial", ep);
  ERR_clear_error();
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
  BIO* bio = ssl ? BIO_new(SocketBioMethod()) : nullptr;
  if (bio == nullptr) return Error(Error::Kind::kIo, what + ": tls: " + OpenSslReason());
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket.fd())));
  // Passing one BIO for both directions uses up a single reference.
  SSL_set_bio(ssl.get(), bio, bio);  // the SSL owns the BIO from here on
  bool names_ok;
  if (IsIpAddress(ep.host)) {
    // An IP address is matched against the certificate's IP entries and sent without SNI, which
    // carries host names only.
    names_ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), ep.host.c_str()) == 1;
  } else {
    names_ok = SSL_set1_host(ssl.get(), ep.host.c_str()) == 1 &&
               SSL_set_tlsext_host_name(ssl.get(), ep.host.c_str()) == 1;
  }
  if (!names_ok) return Error(Error::Kind::kIo, what + ": tls: " + OpenSslReason());
  // A wildcard must fill a whole label: *.a.b can match, f*.a.b cannot.
  SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);

  auto stream = std::make_unique<TlsStream>(std::move(socket), std::move(ssl), ep);
  // On failure the stream goes out of scope, freeing the SSL and closing the socket.
  if (Error err = stream->Handshake(deadline, what)) return err;
  return std::unique_ptr<Stream>(std::move(stream));
}

}  // namespace quarnel::redis
