/*
 * Checks how a DSN text becomes a Dsn: the split into credentials, network, address and database
 * name, the effect of the parameters, and the exact text of each rejection. The tests walk tables
 * of cases through ParseDsn and compare the outcome, with SCOPED_TRACE naming the case that
 * failed. Describe reduces a record to one line that holds just its departures from the defaults,
 * so a parameter that also disturbs another listed field fails its case. No server is involved.
 */
#include "common/db/dsn.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "common/db/dsn_values.h"

namespace quarnel::db {
namespace {

// The parts of a parsed DSN that differ from the defaults, in a fixed order.
std::string Describe(const Dsn& d) {
  // A default-constructed record is the baseline for timeouts, packet limit and TLS mode, so
  // changing such a default needs no edit here. User, password, network, address and database name
  // are not printed; SplitsTheParts compares those.
  const Dsn def;
  std::vector<std::string> parts;
  // The text argument is built before `differs` is looked at, so each expression passed in must
  // also be valid for a record full of defaults.
  auto add = [&](bool differs, std::string text) {
    if (differs) parts.push_back(std::move(text));
  };
  // Casts down to whole milliseconds: 1m30s prints as 90000ms, and a remainder below one
  // millisecond would not show.
  auto ms = [](frame::Duration x) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(x).count()) + "ms";
  };
  add(d.parse_time, "parseTime");
  add(d.loc.name() != "UTC", "loc=" + d.loc.name());
  // Names keep the order of the DSN, and parsing does not check them: "bogus,latin1" comes out
  // unchanged.
  add(!d.charsets.empty(), "charset=" + fmt::format("{}", fmt::join(d.charsets, ",")));
  // The flag decides, not the name, so a case with a collation checks that both were set.
  add(d.collation_given, "collation=" + d.collation);
  add(d.timeout != def.timeout, "timeout=" + ms(d.timeout));
  add(d.read_timeout != def.read_timeout, "readTimeout=" + ms(d.read_timeout));
  add(d.write_timeout != def.write_timeout, "writeTimeout=" + ms(d.write_timeout));
  add(d.interpolate_params, "interpolateParams");
  add(d.client_found_rows, "clientFoundRows");
  // Zero counts as a departure too: "maxAllowedPacket=0" must be kept as 0 and not be replaced by
  // the default.
  add(d.max_allowed_packet != def.max_allowed_packet,
      "maxAllowedPacket=" + std::to_string(d.max_allowed_packet));
  add(d.time_truncate != def.time_truncate, "timeTruncate=" + ms(d.time_truncate));
  // Prints the enumerator's number. The table expects 1 for "true", 2 for "skip-verify" and 3 for
  // "preferred", so reordering the enum breaks those cases.
  add(d.tls != def.tls, "tls=" + std::to_string(static_cast<int>(d.tls)));
  for (const auto& [k, v] : d.system_vars) parts.push_back("var " + k + "=" + v);
  add(d.allow_all_files, "allowAllFiles");
  add(d.allow_cleartext_passwords, "allowCleartextPasswords");
  add(d.allow_fallback_to_plaintext, "allowFallbackToPlaintext");
  // Fields that are on by default are printed when off, with a leading "!".
  add(!d.allow_native_passwords, "!allowNativePasswords");
  add(d.allow_old_passwords, "allowOldPasswords");
  add(!d.check_conn_liveness, "!checkConnLiveness");
  add(d.columns_with_alias, "columnsWithAlias");
  add(d.multi_statements, "multiStatements");
  add(d.reject_read_only, "rejectReadOnly");
  // Follows the container's order, which has to be the order written: "program:quarnel,env:a%3Ab"
  // expects program before env, so a sorted container would fail.
  for (const auto& [k, v] : d.connection_attributes) parts.push_back("attr " + k + ":" + v);
  add(!d.server_pub_key.empty(), "serverPubKey=" + d.server_pub_key);
  return fmt::format("{}", fmt::join(parts, " "));
}

// Pins the defaults for parts left out. In "unix/db" there is no "@" and no bracket, so all the
// text before the slash is the network, and its address falls back to the socket path. In
// "/my%20db%2Fx" the name is decoded after the split: "%2F" turns into a slash inside the name
// without moving the separator.
TEST(ParseDsn, SplitsTheParts) {
  struct Case {
    const char* dsn;
    const char* user;
    const char* password;
    const char* net;
    const char* addr;
    const char* dbname;
  };
  const Case cases[] = {
      {"", "", "", "tcp", "127.0.0.1:3306", ""},
      {"/", "", "", "tcp", "127.0.0.1:3306", ""},
      {"user:pass@tcp(db.example:5555)/shop", "user", "pass", "tcp", "db.example:5555", "shop"},
      // The last "@" before the slash ends the credentials, the first ":" splits them.
      {"user:p@ss:w@rd@tcp(h)/db", "user", "p@ss:w@rd", "tcp", "h:3306", "db"},
      {"user@/db", "user", "", "tcp", "127.0.0.1:3306", "db"},
      {"user:@/db", "user", "", "tcp", "127.0.0.1:3306", "db"},
      {"@tcp()/", "", "", "tcp", "127.0.0.1:3306", ""},
      {"u@unix(/run/mysqld.sock)/db", "u", "", "unix", "/run/mysqld.sock", "db"},
      {"unix/db", "", "", "unix", "/tmp/mysql.sock", "db"},
      {"tcp6([::1]:4000)/", "", "", "tcp6", "[::1]:4000", ""},
      // A tcp address without port gets :3306, IPv6 literals in brackets.
      {"tcp(::1)/", "", "", "tcp", "[::1]:3306", ""},
      {"tcp([::1])/", "", "", "tcp", "[::1]:3306", ""},
      {"tcp(10.0.0.1)/", "", "", "tcp", "10.0.0.1:3306", ""},
      {"/my%20db%2Fx", "", "", "tcp", "127.0.0.1:3306", "my db/x"},
      {"/db?parseTime", "", "", "tcp", "127.0.0.1:3306", "db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    frame::Result<Dsn> d = ParseDsn(c.dsn);
    // Stops the test at the first DSN that fails to parse, since the lines below read the value.
    // The EXPECTs after it report every differing field of one case.
    ASSERT_TRUE(d.ok()) << d.error().text();
    EXPECT_EQ(d->user, c.user);
    EXPECT_EQ(d->password, c.password);
    EXPECT_EQ(d->net, c.net);
    EXPECT_EQ(d->addr, c.addr);
    EXPECT_EQ(d->dbname, c.dbname);
  }
}

// An empty `want` means that nothing printed by Describe left its default.
// "parseTime=1&parseTime=0" gives that result because the later setting wins. In "env:a%3Ab" the
// first colon ends the attribute's name and the decoded one stays in its value, hence "env:a:b".
TEST(ParseDsn, ReadsEveryParameter) {
  struct Case {
    const char* params;
    const char* want;
  };
  const Case cases[] = {
      {"parseTime=true", "parseTime"},
      {"parseTime=1&parseTime=0", ""},
      {"loc=Local", "loc=Local"},
      {"loc=UTC", ""},
      {"loc=Asia%2FShanghai", "loc=Asia/Shanghai"},
      {"charset=utf8mb4", "charset=utf8mb4"},
      {"charset=bogus,latin1", "charset=bogus,latin1"},
      {"collation=utf8mb4_bin", "collation=utf8mb4_bin"},
      {"timeout=1m30s&readTimeout=500ms&writeTimeout=1.5s",
       "timeout=90000ms readTimeout=500ms writeTimeout=1500ms"},
      {"interpolateParams=True", "interpolateParams"},
      {"clientFoundRows=TRUE", "clientFoundRows"},
      {"maxAllowedPacket=0", "maxAllowedPacket=0"},
      {"maxAllowedPacket=1024", "maxAllowedPacket=1024"},
      {"timeTruncate=1h", "timeTruncate=3600000ms"},
      {"tls=true", "tls=1"},
      {"tls=false", ""},
      {"tls=skip-verify", "tls=2"},
      {"tls=preferred", "tls=3"},
      // Any other key is a system variable; its value is percent-decoded ("+" stays).
      {"sql_mode=%27TRADITIONAL%27&time_zone=+08:00",
       "var sql_mode='TRADITIONAL' var time_zone=+08:00"},
      {"allowAllFiles=1&allowCleartextPasswords=1&allowFallbackToPlaintext=1",
       "allowAllFiles allowCleartextPasswords allowFallbackToPlaintext"},
      {"allowNativePasswords=false&allowOldPasswords=true",
       "!allowNativePasswords allowOldPasswords"},
      {"checkConnLiveness=false&columnsWithAlias=true", "!checkConnLiveness columnsWithAlias"},
      {"multiStatements=true&rejectReadOnly=true", "multiStatements rejectReadOnly"},
      {"connectionAttributes=program:quarnel,env:a%3Ab", "attr program:quarnel attr env:a:b"},
      {"serverPubKey=%2Fetc%2Fkey.pem", "serverPubKey=/etc/key.pem"},
      // Items without "=" are ignored; "=" inside a value belongs to the value.
      {"flag&parseTime=true&&init=a=b", "parseTime var init=a=b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // The "/?" prefix leaves credentials, address and database name empty, so only the parameters
    // can change the record.
    frame::Result<Dsn> d = ParseDsn(std::string("/?") + c.params);
    ASSERT_TRUE(d.ok()) << d.error().text();
    EXPECT_EQ(Describe(*d), c.want);
  }
}

// Compares whole messages, so rewording one means changing its case. In
// "user:pw1/p%w2@tcp(localhost)" the last slash leaves "user:pw1" as the network and the rest as
// the name; the name's error is the one expected, so decoding the name comes before the default
// address is looked up. The interpolateParams cases put the collation on either side of the flag,
// so the check has to wait until all parameters are read. In gbk, sjis and big5 a character's
// second byte can be a backslash, which defeats escaping on the client; one such charset in the
// list is enough to refuse.
TEST(ParseDsn, RejectsWithTheOperatorMessage) {
  struct Case {
    const char* dsn;
    const char* error;
  };
  const Case cases[] = {
      {"user:pw@tcp(localhost)", "invalid DSN: missing the slash separating the database name"},
      {"tcp(localhost/db", "invalid DSN: network address not terminated (missing closing brace)"},
      {"tcp(/db", "invalid DSN: network address not terminated (missing closing brace)"},
      {"tcp(localhost)x/db", "invalid DSN: did you forget to escape a param value?"},
      // An unescaped "/" in a value moves the database separator.
      {"/db?loc=Asia/Shanghai", "default addr for network '/db?loc=Asia' unknown"},
      {"/db%zz", "invalid dbname \"db%zz\": invalid URL escape \"%zz\""},
      {"/db%4", "invalid dbname \"db%4\": invalid URL escape \"%4\""},
      {"udp/", "default addr for network 'udp' unknown"},
      // A "/" in the password of a DSN without its database slash cuts the password; the
      // messages do not show its pieces.
      {"user:pw1/pw2@tcp(localhost)", "default addr for network 'user:******' unknown"},
      {"user:pw1/p%w2@tcp(localhost)",
       "invalid dbname \"******@tcp(localhost)\": invalid URL escape \"******\""},
      {"/?parseTime=yes", "invalid bool value: yes"},
      {"/?clientFoundRows=on", "invalid bool value: on"},
      // The database name is decoded before the parameters are read, in order.
      {"/db%zz?parseTime=yes&compress=1", "invalid dbname \"db%zz\": invalid URL escape \"%zz\""},
      {"/db?parseTime=yes&compress=1", "invalid bool value: yes"},
      {"/?compress=false", "compression not implemented yet"},
      {"/?interpolateParams=true&collation=gbk_chinese_ci",
       "invalid DSN: interpolateParams can not be used with unsafe collation"},
      {"/?collation=sjis_bin&interpolateParams=1",
       "invalid DSN: interpolateParams can not be used with unsafe collation"},
      {"/?interpolateParams=1&charset=utf8mb4,big5",
       "invalid DSN: interpolateParams can not be used with unsafe collation"},
      {"/?timeout=10", "missing unit in duration \"10\""},
      {"/?readTimeout=1x", "unknown unit \"x\" in duration \"1x\""},
      {"/?timeTruncate=", "invalid duration \"\""},
      {"/?maxAllowedPacket=big", "invalid int value: big"},
      {"/?loc=Mars%2FBase", "unknown time zone Mars/Base"},
      {"/?loc=%G0", "invalid URL escape \"%G0\""},
      {"/?tls=custom", "invalid value / unknown config name: custom"},
      {"/?sql_mode=%zz", "invalid URL escape \"%zz\""},
      {"/?a%3Bb=1", "invalid DSN: invalid system variable name \"a%3Bb\""},
      {"/?connectionAttributes=novalue", "invalid connectionAttributes item: novalue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    frame::Result<Dsn> d = ParseDsn(c.dsn);
    // A parsed value has no error to read, so the test must stop here before error() is called.
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().text(), c.error);
    // These rejections are ordinary errors that a caller can handle; the "strict" key in the next
    // test is the contrast.
    EXPECT_FALSE(d.error().Is(frame::Error::Kind::kPanic));
  }
}

// "parseTime=true" comes first and is valid, so the failure is due to "strict" alone. The kind is
// checked exactly, while of the text only the key's name is required.
TEST(ParseDsn, StrictEndsStartUpAsAPanic) {
  frame::Result<Dsn> d = ParseDsn("/?parseTime=true&strict=true");
  ASSERT_FALSE(d.ok());
  EXPECT_TRUE(d.error().Is(frame::Error::Kind::kPanic));
  EXPECT_NE(d.error().text().find("strict"), std::string::npos);
}

// The quote and the backslash each gain a backslash, the newline becomes "\n", and byte 1, which
// has no short form, becomes "\x01". Quoted input in the rejection messages thus stays on one
// line.
TEST(DsnValues, QuotedEscapesLikeAGoString) {
  EXPECT_EQ(frame::Quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
}

}  // namespace
}  // namespace quarnel::db
