#include "common/db/dsn.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "common/db/dsn_params.h"
#include "common/db/dsn_values.h"
#include "frame/base/text.h"

namespace quarnel::db {

using frame::Error;
using frame::Result;

namespace {

// Splits the parameter text at every "&" and applies each key=value item in order.
Error ApplyParams(Dsn& dsn, std::string_view params) {
  while (true) {
    size_t amp = params.find('&');
    std::string_view item = params.substr(0, amp);
    size_t eq = item.find('=');
    if (eq != std::string_view::npos) {
      if (Error err = ApplyParam(dsn, item.substr(0, eq), item.substr(eq + 1))) return err;
    }
    if (amp == std::string_view::npos) return {};
    params.remove_prefix(amp + 1);
  }
}

// host:port for a tcp address that lacks the port.
std::string WithPort(const std::string& addr) {
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    if (close != std::string::npos && close + 1 < addr.size() && addr[close + 1] == ':') {
      return addr;
    }
    return addr + ":3306";
  }
  size_t colons = std::count(addr.begin(), addr.end(), ':');
  if (colons == 1) return addr;
  if (colons > 1) return "[" + addr + "]:3306";  // a bare IPv6 literal
  return addr + ":3306";
}

// A password holding a "/", in a DSN without the database slash after it, is cut by that
// "/": its first part stays in the head, which has no "@" then and is read as the network,
// and the rest goes into the database name, before the "@" of the address. The messages
// that quote these parts show kSecretMask in place of the password's pieces: a network name
// never holds a ":", nor a database name an "@".
std::string NetworkForMessage(std::string_view net) {
  size_t colon = net.find(':');
  if (colon == std::string_view::npos) return std::string(net);
  return std::string(net.substr(0, colon + 1)) + std::string(frame::kSecretMask);
}

Error InvalidDbname(std::string_view dbname, const Error& decoding) {
  size_t at = dbname.rfind('@');
  if (at == std::string_view::npos) {
    return Error::Plain(
        fmt::format("invalid dbname {}: {}", frame::Quote(dbname), decoding.text()));
  }
  return Error::Plain(
      fmt::format("invalid dbname {}: invalid URL escape {}",
                  frame::Quote(std::string(frame::kSecretMask) + std::string(dbname.substr(at))),
                  frame::Quote(frame::kSecretMask)));
}

// Defaults and checks that depend on more than one part of the DSN.
Error Normalize(Dsn& dsn) {
  if (dsn.interpolate_params) {
    bool unsafe = IsUnsafeForInterpolation(dsn.collation);
    for (const std::string& cs : dsn.charsets) unsafe = unsafe || IsUnsafeForInterpolation(cs);
    if (unsafe) {
      return Error::Plain("invalid DSN: interpolateParams can not be used with unsafe collation");
    }
  }
  if (dsn.net.empty()) dsn.net = "tcp";
  if (dsn.addr.empty()) {
    if (dsn.net == "tcp") {
      dsn.addr = "127.0.0.1:3306";
    } else if (dsn.net == "unix") {
      dsn.addr = "/tmp/mysql.sock";
    } else {
      return Error::Plain(
          fmt::format("default addr for network '{}' unknown", NetworkForMessage(dsn.net)));
    }
  } else if (dsn.net == "tcp") {
    dsn.addr = WithPort(dsn.addr);
  }
  return {};
}

}  // namespace

Result<Dsn> ParseDsn(std::string_view text) {
  Dsn dsn;
  size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) {
    if (!text.empty()) {
      return Error::Plain("invalid DSN: missing the slash separating the database name");
    }
  } else {
    std::string_view head = text.substr(0, slash);
    // [user[:password]@]: the last "@" before the slash ends the credentials.
    size_t at = head.rfind('@');
    size_t rest_begin = 0;
    if (at != std::string_view::npos) {
      std::string_view credentials = head.substr(0, at);
      size_t colon = credentials.find(':');
      dsn.user = credentials.substr(0, colon);
      if (colon != std::string_view::npos) dsn.password = credentials.substr(colon + 1);
      rest_begin = at + 1;
    }
    // [network[(address)]]: the address must end right before the slash.
    std::string_view rest = head.substr(rest_begin);
    size_t open = rest.find('(');
    dsn.net = rest.substr(0, open);
    if (open != std::string_view::npos) {
      if (rest.back() != ')') {
        if (rest.substr(open + 1).find(')') != std::string_view::npos) {
          return Error::Plain("invalid DSN: did you forget to escape a param value?");
        }
        return Error::Plain("invalid DSN: network address not terminated (missing closing brace)");
      }
      dsn.addr = rest.substr(open + 1, rest.size() - open - 2);
    }
    // dbname[?params]: the name is decoded first, so its error comes before any of a
    // parameter.
    std::string_view tail = text.substr(slash + 1);
    size_t question = tail.find('?');
    std::string_view dbname = tail.substr(0, question);
    Result<std::string> decoded = PercentDecode(dbname);
    if (!decoded.ok()) return InvalidDbname(dbname, decoded.error());
    dsn.dbname = std::move(decoded).value();
    if (question != std::string_view::npos) {
      if (Error err = ApplyParams(dsn, tail.substr(question + 1))) return err;
    }
  }
  if (Error err = Normalize(dsn)) return err;
  return dsn;
}

bool IsUnsafeForInterpolation(std::string_view name) {
  static constexpr std::string_view kUnsafeSets[] = {"big5", "cp932", "gb18030", "gbk", "sjis"};
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view set : kUnsafeSets) {
    if (lower == set || lower.rfind(std::string(set) + "_", 0) == 0) return true;
  }
  return false;
}

}  // namespace quarnel::db
