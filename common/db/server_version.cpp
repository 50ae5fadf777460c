#include "common/db/server_version.h"

#include <cstdint>
#include <vector>

namespace quarnel::db {

namespace {

// The number made of the digits that lead `part` (0 when there are none), saturating.
int64_t LeadingNumber(std::string_view part) {
  int64_t n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') break;
    n = n > 1'000'000'000 ? n : n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

bool VersionTakesReturning(std::string_view version) {
  if (version.find("MariaDB") == std::string_view::npos) return false;
  std::vector<std::string_view> parts;
  for (size_t begin = 0;;) {
    size_t dot = version.find('.', begin);
    parts.push_back(version.substr(begin, dot - begin));
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  constexpr int64_t kWanted[] = {10, 5};
  for (size_t i = 0; i < 2; ++i) {
    if (i >= parts.size()) return false;  // "10" alone is below 10.5
    int64_t n = LeadingNumber(parts[i]);
    if (n != kWanted[i]) return n > kWanted[i];
  }
  return parts.size() > 2 || version == "10.5";
}

}  // namespace quarnel::db
