// What the server's version text decides.
#pragma once

#include <string_view>

namespace quarnel::db {

// Whether a server reporting `version` (as SELECT VERSION() gives it) takes
// "INSERT ... RETURNING": a MariaDB of version 10.5 or later. Versions are compared on the
// numbers that lead their dot-separated parts; the first part that differs from 10.5
// decides, and a version equal to 10.5 in its first two parts counts only when it has
// further parts or is exactly "10.5".
bool VersionTakesReturning(std::string_view version);

}  // namespace quarnel::db
