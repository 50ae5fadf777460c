#include "common/db/server_version.h"

#include <gtest/gtest.h>

namespace quarnel::db {
namespace {

TEST(VersionTakesReturning, FollowsTheVersionRule) {
  struct Case {
    const char* version;
    bool want;
  };
  const Case cases[] = {
      {"10.11.19-MariaDB-0+deb12u1", true},
      {"10.5.0-MariaDB", true},
      {"10.5.27-MariaDB-log", true},
      {"10.4.34-MariaDB", false},
      {"11.0.2-MariaDB", true},
      {"9.9.9-MariaDB", false},
      {"10.6-MariaDB", true},
      // Equal to 10.5 in two parts without a third: not counted.
      {"10.5-MariaDB", false},
      {"10-MariaDB", false},
      {"5.5.5-10.11.6-MariaDB", false},
      // MySQL takes no RETURNING whatever its number.
      {"8.0.36", false},
      {"10.11.6", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VersionTakesReturning(c.version), c.want) << c.version;
  }
}

}  // namespace
}  // namespace quarnel::db
