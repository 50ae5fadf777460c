// The data source name (DSN) of a database handle:
//
//   user:password@network(address)/dbname?key=value&key=value
//
// Every part except the slash is optional. `ParseDsn` turns the text into a `Dsn` record or
// into the error that start-up reports. Keys the record lists by name change how the
// handle behaves; any other key is a system variable that every new connection sets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/db/zone.h"
#include "frame/core/clock.h"
#include "frame/core/result.h"

namespace quarnel::db {

enum class TlsMode {
  kOff,         // plaintext
  kVerify,      // encrypted; the server certificate is verified against the address's host
  kSkipVerify,  // encrypted; the certificate is not checked
  kPreferred,   // encrypted when the server offers it, unchecked; plaintext otherwise
};

struct Dsn {
  std::string user;
  std::string password;
  std::string net = "tcp";  // "tcp" (also "tcp4", "tcp6") or "unix"
  std::string addr;         // host:port for tcp (IPv6 hosts in brackets), a path for unix
  std::string dbname;       // empty selects no database

  bool parse_time = false;
  Zone loc = Zone::Utc();
  std::vector<std::string> charsets;  // tried in turn with SET NAMES
  std::string collation = "utf8mb4_general_ci";
  bool collation_given = false;  // the DSN named a collation (SET NAMES adds COLLATE)
  frame::Duration timeout{0};    // 0: none
  frame::Duration read_timeout{0};
  frame::Duration write_timeout{0};
  bool interpolate_params = false;
  bool client_found_rows = false;
  int64_t max_allowed_packet = 64 << 20;  // 0 or less: the server's value, read at connect
  frame::Duration time_truncate{0};       // 0: none
  TlsMode tls = TlsMode::kOff;
  // System variables, in DSN order, values percent-decoded and not yet quoted.
  std::vector<std::pair<std::string, std::string>> system_vars;

  // Keys that keep their meaning for the client library.
  bool allow_all_files = false;  // LOAD DATA LOCAL INFILE
  bool allow_cleartext_passwords = false;
  bool allow_fallback_to_plaintext = false;  // with tls=true or skip-verify
  bool allow_native_passwords = true;
  bool allow_old_passwords = false;
  bool check_conn_liveness = true;  // probe idle connections before reuse
  bool columns_with_alias = false;  // column names read as table.column
  bool multi_statements = false;
  bool reject_read_only = false;  // a read-only error discards the connection
  std::vector<std::pair<std::string, std::string>> connection_attributes;
  std::string server_pub_key;  // path of the server's RSA public key (PEM)
};

// Parses `text` by the DSN rules. Errors carry the operator-facing texts, among them
// "invalid DSN: missing the slash separating the database name" and "invalid bool value: x".
// The removed key `strict` yields a panic-kind error: it ends start-up at once.
frame::Result<Dsn> ParseDsn(std::string_view text);

// Collations (and character sets) under which substituting values into the statement text
// on the client side is unsafe: multi-byte sets whose trailing bytes may be a backslash.
bool IsUnsafeForInterpolation(std::string_view charset_or_collation);

}  // namespace quarnel::db
