/*
 * Builds the SQL that sets a session's character set and system variables from the DSN, and sends
 * nothing itself. SetNamesStatements refuses names that fail IsPlainIdentifier, while
 * SetVariablesStatement passes each value through VariableValueSql, which either leaves it bare or
 * quotes it with the caller's escaper.
 */
#include "common/db/session_setup.h"

#include <fmt/format.h>

#include "common/db/dsn_values.h"
#include "frame/base/text.h"

namespace quarnel::db {

using frame::Error;
using frame::Result;

namespace {

// Takes an optional sign, then digits with at most one dot between them: "-2.5" passes, while
// "1.", ".5" and "1e3" do not.
bool IsNumber(std::string_view v) {
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) v.remove_prefix(1);
  size_t digits = 0, dots = 0;
  for (char c : v) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++dots;
    } else {
      return false;
    }
  }
  // The digit count comes first because front() and back() need a non-empty view; "" and "-" stop
  // there.
  return digits > 0 && dots <= 1 && v.front() != '.' && v.back() != '.';
}

// IsPlainIdentifier refuses an empty value, so v[0] exists when it is read.
bool IsWord(std::string_view v) { return IsPlainIdentifier(v) && !(v[0] >= '0' && v[0] <= '9'); }

}  // namespace

bool IsPlainIdentifier(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
      return false;
    }
  }
  return true;
}

Result<std::vector<std::string>> SetNamesStatements(const Dsn& dsn) {
  std::vector<std::string> out;
  for (const std::string& cs : dsn.charsets) {
    // The name goes into the SQL unquoted, so one bad name fails the whole list.
    if (!IsPlainIdentifier(cs)) {
      return Error::Plain(fmt::format("invalid character set name {}", frame::Quote(cs)));
    }
    if (dsn.collation_given) {
      if (!IsPlainIdentifier(dsn.collation)) {
        return Error::Plain(fmt::format("unknown collation: {}", frame::Quote(dsn.collation)));
      }
      out.push_back(fmt::format("SET NAMES {} COLLATE {}", cs, dsn.collation));
    } else {
      out.push_back("SET NAMES " + cs);
    }
  }
  return out;
}

std::string VariableValueSql(std::string_view value, const LiteralEscaper& escape) {
  if (IsNumber(value) || IsWord(value)) return std::string(value);
  // The size test keeps a lone quote from counting as both the opening and the closing one.
  if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  // Appended rather than concatenated: g++ 12 warns of an overlap that cannot happen in
  // "'" + std::string(...) when it inlines it (-Wrestrict).
  std::string quoted = "'";
  quoted += escape(value);
  quoted += '\'';
  return quoted;
}

std::string SetVariablesStatement(const Dsn& dsn, const LiteralEscaper& escape) {
  if (dsn.system_vars.empty()) return {};
  std::string sql = "SET ";
  for (size_t i = 0; i < dsn.system_vars.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += dsn.system_vars[i].first + " = " + VariableValueSql(dsn.system_vars[i].second, escape);
  }
  return sql;
}

}  // namespace quarnel::db
