// The statements a new connection sends on its own after login, built from the DSN.
//
// Character-set and collation names are sent only when they are plain identifiers. System
// variable names were checked when the DSN was parsed; their values are written as SQL so
// that no value can end the statement: numbers and single words (ON, TRADITIONAL) as they
// are, anything else as a quoted, escaped text literal (a value the DSN already quoted has
// its own quotes replaced).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/db/dsn.h"
#include "common/db/sql_render.h"
#include "frame/core/result.h"

namespace quarnel::db {

// "SET NAMES <charset>" (+ " COLLATE <collation>" when the DSN named one) for each charset
// of the DSN, in order; the connection tries them until one succeeds. Fails for a name that
// is not a plain identifier.
frame::Result<std::vector<std::string>> SetNamesStatements(const Dsn& dsn);

// "SET k = v, ..." for the DSN's system variables; empty when there are none.
std::string SetVariablesStatement(const Dsn& dsn, const LiteralEscaper& escape);

// A system variable's value as SQL.
std::string VariableValueSql(std::string_view value, const LiteralEscaper& escape);

// Letters, digits and "_" only: safe to send as a name.
bool IsPlainIdentifier(std::string_view name);

}  // namespace quarnel::db
