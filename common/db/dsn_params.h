// One DSN parameter applied to a `Dsn` record (the table of keys lives in dsn_params.cpp).
#pragma once

#include <string_view>

#include "common/db/dsn.h"
#include "frame/core/error.h"

namespace quarnel::db {

// Applies `key`=`value` (value as written in the DSN) to `dsn`; keys are case-sensitive.
frame::Error ApplyParam(Dsn& dsn, std::string_view key, std::string_view value);

// Whether `name` may be sent as a system variable name: letters, digits, "_" and "$".
bool IsSystemVariableName(std::string_view name);

}  // namespace quarnel::db
