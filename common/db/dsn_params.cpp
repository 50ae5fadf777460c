/*
 * Applies one key=value parameter of a DSN to the record being built. ApplyParam compares the key
 * exactly, case included, and hands the raw value to a setter that parses it and writes the field.
 * A key that matches no name falls through to SetSystemVariable, so a misspelled key is not
 * rejected here but becomes a variable for the server to judge. Values are percent-decoded only by
 * the setters that do so themselves.
 */
#include "common/db/dsn_params.h"

#include <fmt/format.h>

#include "common/db/dsn_values.h"
#include "frame/core/duration_text.h"
#include "frame/core/stacktrace.h"

namespace quarnel::db {

using frame::Error;
using frame::Result;

namespace {

Error SetBool(bool& field, std::string_view value) {
  Result<bool> b = ParseBool(value);
  if (!b.ok()) return b.error();
  // Written only after a successful parse, so a bad value leaves the field as it was.
  field = *b;
  return {};
}

Error SetDuration(frame::Duration& field, std::string_view value) {
  Result<frame::Duration> d = frame::ParseDuration(value);
  if (!d.ok()) return d.error();
  field = *d;
  return {};
}

Error SetTls(Dsn& dsn, std::string_view value) {
  // Boolean spellings are tried first: a true value selects full verification, not merely
  // encryption. The two named modes must match exactly.
  if (Result<bool> b = ParseBool(value); b.ok()) {
    dsn.tls = *b ? TlsMode::kVerify : TlsMode::kOff;
  } else if (value == "skip-verify") {
    dsn.tls = TlsMode::kSkipVerify;
  } else if (value == "preferred") {
    dsn.tls = TlsMode::kPreferred;
  } else {
    return Error::Plain(fmt::format("invalid value / unknown config name: {}", value));
  }
  return {};
}

// "name:value,name:value", percent-decoded first.
Error SetConnectionAttributes(Dsn& dsn, std::string_view value) {
  // Decoding before splitting means that an encoded separator still separates: a%3Ab becomes a:b,
  // the name a with the value b.
  Result<std::string> decoded = PercentDecode(value);
  if (!decoded.ok()) return decoded.error();
  std::string_view rest = *decoded;
  // A trailing comma is accepted, since "a:1," leaves nothing to read after the first item. An
  // empty item in the middle, as in "a:1,,b:2", has no colon and is an error.
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    // Only the first colon splits, so a value may contain more of them.
    size_t colon = item.find(':');
    if (colon == std::string_view::npos) {
      return Error::Plain(fmt::format("invalid connectionAttributes item: {}", item));
    }
    // Items are appended, so a repeated connectionAttributes key adds to the earlier ones.
    dsn.connection_attributes.emplace_back(item.substr(0, colon), item.substr(colon + 1));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return {};
}

Error SetLocation(Dsn& dsn, std::string_view value) {
  // ParseDsn splits the DSN at its last slash, so a zone name has to arrive encoded, as in
  // Asia%2FShanghai; a bare slash would move that split into the parameters.
  Result<std::string> name = PercentDecode(value);
  if (!name.ok()) return name.error();
  Result<Zone> zone = Zone::Load(*name);
  if (!zone.ok()) return zone.error();
  dsn.loc = *zone;
  return {};
}

Error SetSystemVariable(Dsn& dsn, std::string_view key, std::string_view value) {
  // The name is sent as it stands, so it must be a plain identifier; the value is quoted
  // when the connection sets it.
  if (!IsSystemVariableName(key)) {
    return Error::Plain(
        fmt::format("invalid DSN: invalid system variable name {}", frame::Quote(key)));
  }
  Result<std::string> decoded = PercentDecode(value);
  if (!decoded.ok()) return decoded.error();
  // A name given twice is stored twice, in DSN order.
  dsn.system_vars.emplace_back(std::string(key), std::move(decoded).value());
  return {};
}

}  // namespace

// Explicit ASCII ranges keep the check independent of the locale. A dot or an "@" is refused, so a
// scope prefix cannot be part of the name, and so is the empty key of an item like "=1".
bool IsSystemVariableName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '$';
    if (!ok) return false;
  }
  return true;
}

Error ApplyParam(Dsn& dsn, std::string_view key, std::string_view value) {
  if (key == "parseTime") return SetBool(dsn.parse_time, value);
  if (key == "loc") return SetLocation(dsn, value);
  if (key == "charset") {
    // A later charset key replaces the earlier list instead of extending it.
    dsn.charsets.clear();
    while (true) {
      size_t comma = value.find(',');
      // "utf8mb4,utf8" yields two entries in that order; an empty value yields one empty entry.
      dsn.charsets.emplace_back(value.substr(0, comma));
      if (comma == std::string_view::npos) return {};
      value.remove_prefix(comma + 1);
    }
  }
  if (key == "collation") {
    // Stored unchecked; Connection::Open looks the name up and reports an unknown one. The flag
    // below records that it was named, even if it equals the default.
    dsn.collation = value;
    dsn.collation_given = true;
    return {};
  }
  if (key == "timeout") return SetDuration(dsn.timeout, value);
  if (key == "readTimeout") return SetDuration(dsn.read_timeout, value);
  if (key == "writeTimeout") return SetDuration(dsn.write_timeout, value);
  if (key == "interpolateParams") return SetBool(dsn.interpolate_params, value);
  if (key == "clientFoundRows") return SetBool(dsn.client_found_rows, value);
  if (key == "maxAllowedPacket") {
    // Zero and negative numbers pass, because they ask for the server's own limit.
    Result<int64_t> n = ParseInt(value);
    if (!n.ok()) return n.error();
    dsn.max_allowed_packet = *n;
    return {};
  }
  if (key == "timeTruncate") return SetDuration(dsn.time_truncate, value);
  if (key == "tls") return SetTls(dsn, value);
  if (key == "allowAllFiles") return SetBool(dsn.allow_all_files, value);
  if (key == "allowCleartextPasswords") return SetBool(dsn.allow_cleartext_passwords, value);
  if (key == "allowFallbackToPlaintext") return SetBool(dsn.allow_fallback_to_plaintext, value);
  if (key == "allowNativePasswords") return SetBool(dsn.allow_native_passwords, value);
  if (key == "allowOldPasswords") return SetBool(dsn.allow_old_passwords, value);
  if (key == "checkConnLiveness") return SetBool(dsn.check_conn_liveness, value);
  if (key == "columnsWithAlias") return SetBool(dsn.columns_with_alias, value);
  if (key == "multiStatements") return SetBool(dsn.multi_statements, value);
  if (key == "rejectReadOnly") return SetBool(dsn.reject_read_only, value);
  if (key == "connectionAttributes") return SetConnectionAttributes(dsn, value);
  if (key == "serverPubKey") {
    // The path is decoded for the same reason as the zone name: its slashes must be written as
    // %2F.
    Result<std::string> path = PercentDecode(value);
    if (!path.ok()) return path.error();
    dsn.server_pub_key = *path;
    return {};
  }
  // Refused whatever the value, so even compress=false is an error.
  if (key == "compress") return Error::Plain("compression not implemented yet");
  if (key == "strict") {
    // The mode was removed; a DSN that still asks for it must not run without it.
    return Error::Panic("the DSN key strict is no longer supported: strict mode has been removed",
                        frame::CurrentStack());
  }
  // Has to stay last, or it would take keys that have a meaning of their own.
  return SetSystemVariable(dsn, key, value);
}

}  // namespace quarnel::db
