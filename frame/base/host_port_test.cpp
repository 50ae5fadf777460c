/*
 * Runs SplitHostPort over a table of addresses, checking both halves of a good split and the exact
 * wording of each refusal.
 */
#include "frame/base/host_port.h"

#include <gtest/gtest.h>

namespace quarnel::frame {
namespace {

TEST(HostPortTest, SplitsAtTheColonBeforeThePort) {
  struct Case {
    std::string address;
    bool splits;
    // `port_or_problem` holds the port when `splits` is true and the expected problem text
    // otherwise; `host` is compared only for a split.
    std::string host, port_or_problem;
  };
  const Case cases[] = {
      {"127.0.0.1:52000", true, "127.0.0.1", "52000"},
      {":52000", true, "", "52000"},  // every interface, or the local host
      {"[::1]:6000", true, "::1", "6000"},
      {"[::]:8080", true, "::", "8080"},
      {"host:", true, "host", ""},
      {"", false, "", "missing port in address"},
      {"127.0.0.1", false, "", "missing port in address"},
      {"/run/quarnel.sock", false, "", "missing port in address"},
      {"::1:6000", false, "", "too many colons in address"},  // which colon ends the host?
      {"[::1]", false, "", "missing ']' in address"},         // the port's colon is inside
      {"[::1:6000", false, "", "missing ']' in address"},
      {"a]:6000", false, "", "missing ']' in address"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so a message left by an earlier address cannot satisfy a later one.
    std::string problem;
    auto split = SplitHostPort(c.address, &problem);
    // A wrong outcome ends the whole test here, while the EXPECT checks below let the remaining
    // cases run.
    ASSERT_EQ(split.has_value(), c.splits) << c.address;
    if (split) {
      EXPECT_EQ(split->host, c.host) << c.address;
      EXPECT_EQ(split->port, c.port_or_problem) << c.address;
    } else {
      EXPECT_EQ(problem, c.port_or_problem) << c.address;
    }
  }
}

}  // namespace
}  // namespace quarnel::frame
