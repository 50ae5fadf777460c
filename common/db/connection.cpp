/*
 * Turns a parsed DSN into a logged-in session and wraps the library handle that carries it.
 * Connection::Open settles the collation and the address before it allocates the handle, sets the
 * options that must precede the connect, logs in, checks that required TLS is really in use, and
 * only then sends the session statements. Once the handle exists a Connection owns it, so an early
 * return closes it. Session set-up goes through the same Run and Escape that callers use later.
 */
#include "common/db/connection.h"

#include <fmt/format.h>
#include <mysql.h>
#include <poll.h>
#include <strings.h>

#include <cctype>
#include <optional>
#include <unordered_map>

#include "common/db/client_library.h"
#include "common/db/dsn_values.h"
#include "common/db/session_setup.h"
#include "frame/base/host_port.h"

namespace quarnel::db {

using frame::Error;
using frame::Result;

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The client library's entry for a collation name (any case), or null. The library's table
// is indexed once: a lookup by name in it walks every entry.
const MARIADB_CHARSET_INFO* FindCollation(const std::string& name) {
  // Keys are lower-cased here and again at lookup, which makes the match case-insensitive. The
  // static is filled by the first caller and only read afterwards, so threads can share it.
  static const std::unordered_map<std::string, const MARIADB_CHARSET_INFO*> kByName = [] {
    // Numbers 1 to 4095 are probed; a collation numbered higher would be reported as unknown.
    constexpr unsigned kMaxCollationNumber = 4096;
    std::unordered_map<std::string, const MARIADB_CHARSET_INFO*> map;
    for (unsigned nr = 1; nr < kMaxCollationNumber; ++nr) {
      const MARIADB_CHARSET_INFO* cs = mariadb_get_charset_by_nr(nr);
      if (cs != nullptr && cs->name != nullptr) map.emplace(Lower(cs->name), cs);
    }
    return map;
  }();
  auto it = kByName.find(Lower(name));
  return it == kByName.end() ? nullptr : it->second;
}

// Whole seconds, rounded up: the library's timeouts have no finer unit.
unsigned int Seconds(frame::Duration d) {
  // 1.5 s is 1,500,000,000 ns; adding 999,999,999 and dividing gives 2. Plain division would turn
  // 200 ms into 0 seconds.
  auto ns = d.count();
  return static_cast<unsigned int>((ns + 999'999'999) / 1'000'000'000);
}

// The authentication plug-ins the DSN permits.
std::string AllowedAuthPlugins(const Dsn& dsn) {
  std::string list = "caching_sha2_password,sha256_password,client_ed25519";
  // Each optional piece brings its own leading comma, which works because the base list is not
  // empty.
  if (dsn.allow_native_passwords) list += ",mysql_native_password";
  if (dsn.allow_old_passwords) list += ",mysql_old_password";
  if (dsn.allow_cleartext_passwords) list += ",mysql_clear_password,dialog";
  return list;
}

// Must run before the connect, since the login uses these options. It stops at the first option
// the library refuses.
Error SetOptions(MYSQL* m, const Dsn& dsn, const MARIADB_CHARSET_INFO& collation) {
  auto check = [&](int rc, std::string_view what) {
    return rc == 0 ? Error() : Error::Plain(fmt::format("cannot set the {} option", what));
  };
  my_bool off = 0, on = 1;
  unsigned int seconds;
  // A silent reconnect would give a fresh session without the character set and variables that
  // SetUpSession applied, so a lost connection has to surface as an error.
  if (Error e = check(mysql_optionsv(m, MYSQL_OPT_RECONNECT, &off), "reconnect")) return e;
  // The comma expression stores the rounded value and yields its address, because the library
  // takes timeouts by pointer. Zero or negative durations are not passed on.
  if (dsn.timeout.count() > 0 &&
      mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, (seconds = Seconds(dsn.timeout), &seconds))) {
    return Error::Plain("cannot set the connect timeout");
  }
  if (dsn.read_timeout.count() > 0 &&
      mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, (seconds = Seconds(dsn.read_timeout), &seconds))) {
    return Error::Plain("cannot set the read timeout");
  }
  if (dsn.write_timeout.count() > 0 &&
      mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT,
                     (seconds = Seconds(dsn.write_timeout), &seconds))) {
    return Error::Plain("cannot set the write timeout");
  }
  // This takes the character set's name, not the collation's; Open deals with a non-default
  // collation after login.
  if (Error e = check(mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, collation.csname), "charset")) {
    return e;
  }
  // Set in both cases, so that the DSN decides and not the library's built-in default.
  unsigned int local_infile = dsn.allow_all_files ? 1 : 0;
  if (Error e = check(mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &local_infile), "local infile")) {
    return e;
  }
  if (Error e = check(mysql_optionsv(m, MYSQL_ENABLE_CLEARTEXT_PLUGIN,
                                     dsn.allow_cleartext_passwords ? &on : &off),
                      "cleartext plugin")) {
    return e;
  }
  std::string plugins = AllowedAuthPlugins(dsn);
  if (Error e = check(mysql_optionsv(m, MARIADB_OPT_RESTRICTED_AUTH, plugins.c_str()),
                      "restricted auth")) {
    return e;
  }
  if (!dsn.server_pub_key.empty() &&
      mysql_optionsv(m, MYSQL_SERVER_PUBLIC_KEY, dsn.server_pub_key.c_str())) {
    return Error::Plain("cannot set the server public key");
  }
  for (const auto& [key, value] : dsn.connection_attributes) {
    if (mysql_optionsv(m, MYSQL_OPT_CONNECT_ATTR_ADD, key.c_str(), value.c_str())) {
      return Error::Plain("cannot set a connection attribute");
    }
  }
  if (dsn.tls != TlsMode::kOff) {
    // Only the two strict modes enforce TLS, and the fallback key lifts that: tls=true with
    // allowFallbackToPlaintext=true gives enforce 0 and verify 1.
    my_bool enforce = dsn.tls != TlsMode::kPreferred && !dsn.allow_fallback_to_plaintext ? 1 : 0;
    my_bool verify = dsn.tls == TlsMode::kVerify ? 1 : 0;
    mysql_ssl_set(m, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &enforce) ||
        mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify)) {
      return Error::Plain("cannot set the TLS options");
    }
  }
  if (dsn.net != "unix") {
    // Without this the library would take the host name "localhost" as a request for the local
    // socket.
    unsigned int protocol = MYSQL_PROTOCOL_TCP;
    if (Error e = check(mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol), "protocol")) return e;
  }
  return {};
}

// A port of 0 leaves the choice of the default port to the library; an empty socket means a TCP
// connection.
struct Endpoint {
  std::string host;
  unsigned int port = 0;
  std::string socket;
};

Result<Endpoint> ResolveEndpoint(const Dsn& dsn) {
  Endpoint ep;
  if (dsn.net == "unix") {
    ep.host = "localhost";
    ep.socket = dsn.addr;
    return ep;
  }
  // All three names connect as plain TCP; the address family is not passed on. ParseDsn adds a
  // missing port for "tcp" only, so "tcp4" and "tcp6" addresses can arrive here without one.
  if (dsn.net != "tcp" && dsn.net != "tcp4" && dsn.net != "tcp6") {
    return Error::Plain(fmt::format("unsupported network '{}'", dsn.net));
  }
  // An address without a port ("localhost", "::1") is a host on the default port.
  std::string_view host = dsn.addr;
  std::string_view port;
  if (std::optional<frame::HostPort> split = frame::SplitHostPort(dsn.addr)) {
    host = split->host;
    port = split->port;
  }
  if (!port.empty()) {
    Result<int64_t> n = ParseInt(port);
    if (!n.ok() || *n < 0 || *n > 65535) {
      return Error::Plain(fmt::format("invalid port in address {}", frame::Quote(dsn.addr)));
    }
    ep.port = static_cast<unsigned int>(*n);
  }
  // An address such as ":3307" has a port but no host and means the local machine.
  ep.host = host.empty() ? "127.0.0.1" : std::string(host);
  return ep;
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::Open(const Dsn& dsn) {
  // Comes first because the collation lookup below already calls into the library.
  EnsureClientThread();
  const MARIADB_CHARSET_INFO* collation = FindCollation(dsn.collation);
  if (collation == nullptr) {
    return Error::Plain(fmt::format("unknown collation: {}", frame::Quote(dsn.collation)));
  }
  Result<Endpoint> ep = ResolveEndpoint(dsn);
  if (!ep.ok()) return ep.error();
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) return Error::Plain("cannot allocate a connection");
  // From here on conn closes the handle on every return path; m is only a borrowed alias for it.
  auto conn = std::make_unique<Connection>(m);
  if (Error err = SetOptions(m, dsn, *collation)) return err;
  unsigned long flags = 0;
  if (dsn.client_found_rows) flags |= CLIENT_FOUND_ROWS;
  if (dsn.multi_statements) flags |= CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS;
  if (mysql_real_connect(m, ep->host.c_str(), dsn.user.c_str(), dsn.password.c_str(),
                         dsn.dbname.empty() ? nullptr : dsn.dbname.c_str(), ep->port,
                         ep->socket.empty() ? nullptr : ep->socket.c_str(), flags) == nullptr) {
    return ConnectionError(m);
  }
  // The library refuses a server without TLS before login only when it verifies the
  // certificate; without verification it would go on in plaintext, which the DSN forbids.
  bool tls_required = (dsn.tls == TlsMode::kVerify || dsn.tls == TlsMode::kSkipVerify) &&
                      !dsn.allow_fallback_to_plaintext;
  if (tls_required && mysql_get_ssl_cipher(m) == nullptr) {
    return Error::Plain("TLS is required by the DSN, but the server does not support it");
  }
  // The login announced the collation's character set with its default collation.
  if (dsn.charsets.empty() && dsn.collation_given) {
    const MARIADB_CHARSET_INFO* announced = mariadb_get_charset_by_name(collation->csname);
    // If the character set's default is utf8mb4_general_ci and the DSN asks for utf8mb4_bin, the
    // names differ and SET NAMES utf8mb4 COLLATE utf8mb4_bin is sent. Equal names save the round
    // trip.
    if (announced == nullptr || strcasecmp(announced->name, collation->name) != 0) {
      if (Error err = conn->Run(
              fmt::format("SET NAMES {} COLLATE {}", collation->csname, collation->name))) {
        return err;
      }
    }
  }
  if (Error err = conn->SetUpSession(dsn)) return err;
  return conn;
}

// Needs a logged-in handle, as it sends queries and escapes values by the connection's state.
Error Connection::SetUpSession(const Dsn& dsn) {
  Result<std::vector<std::string>> set_names = SetNamesStatements(dsn);
  if (!set_names.ok()) return set_names.error();
  Error err;
  // The statements are alternatives: the first one the server accepts ends the loop, and its empty
  // result replaces an earlier failure. If all fail, the last error is returned; an empty list
  // counts as success.
  for (const std::string& sql : *set_names) {
    err = Run(sql);
    if (!err) break;
  }
  if (err) return err;
  std::string set_vars =
      SetVariablesStatement(dsn, [this](std::string_view text) { return Escape(text); });
  if (!set_vars.empty()) {
    if (Error e = Run(set_vars)) return e;
  }
  max_packet_ = dsn.max_allowed_packet;
  if (max_packet_ <= 0) {
    // 27 is the byte length of the statement and has to change with its text.
    if (mysql_real_query(mysql_, "SELECT @@max_allowed_packet", 27) != 0) {
      return ConnectionError(mysql_);
    }
    MYSQL_RES* res = mysql_store_result(mysql_);
    if (res == nullptr) return ConnectionError(mysql_);
    MYSQL_ROW row = mysql_fetch_row(res);
    // The row points into the result, so the number is parsed before the result is freed. A
    // missing row or a NULL value becomes an error too.
    Result<int64_t> n = row && row[0] ? ParseInt(row[0]) : Result<int64_t>(Error::Plain("none"));
    mysql_free_result(res);
    if (!n.ok()) return Error::Plain("cannot read the server's max_allowed_packet");
    max_packet_ = *n;
  }
  return {};
}

Connection::~Connection() { mysql_close(mysql_); }

bool Connection::LooksClosed() const {
  pollfd p{mysql_get_socket(mysql_), POLLIN, 0};
  // The zero timeout makes this return at once. An idle connection has nothing to read, so
  // readable input means an end of stream or stray data; a failed poll (-1) also counts as closed.
  // The answer means nothing while a statement's reply is pending.
  return ::poll(&p, 1, 0) != 0;
}

Error Connection::Run(std::string_view sql) {
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) return ConnectionError(mysql_);
  // Drain every result so the connection is ready for the next statement.
  int status = 0;
  do {
    // A null result is normal for a statement without columns, such as SET. If columns were
    // expected, it means that fetching them failed.
    if (MYSQL_RES* res = mysql_store_result(mysql_)) {
      mysql_free_result(res);
    } else if (mysql_field_count(mysql_) != 0) {
      return ConnectionError(mysql_);
    }
    // Returns 0 when another result follows, -1 when there is none and a positive number on error,
    // so -1 ends the loop as success.
    status = mysql_next_result(mysql_);
  } while (status == 0);
  return status > 0 ? ConnectionError(mysql_) : Error();
}

// With reconnect switched off, a dead connection makes this fail instead of being replaced
// unnoticed.
Error Connection::Ping() { return mysql_ping(mysql_) == 0 ? Error() : ConnectionError(mysql_); }

ErrorNumber Connection::last_error() const { return ErrorNumber{mysql_errno(mysql_)}; }

std::string Connection::Escape(std::string_view text) const {
  // In the worst case every byte gains an escape, plus the terminator: the 4 bytes of it's get a
  // 9-byte buffer and use 5, and resize drops the rest.
  std::string out(text.size() * 2 + 1, '\0');
  unsigned long n = mysql_real_escape_string(mysql_, out.data(), text.data(), text.size());
  out.resize(n);
  return out;
}

}  // namespace quarnel::db
