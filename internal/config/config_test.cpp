/*
 * Checks loading from the file on disk to the filled Config or the exact error text. Most cases
 * write a small document into a temporary directory and pass its path to Load; the last test reads
 * the configuration shipped in the source tree. Messages are compared whole, so a change of
 * wording, or of the order in which fields are checked, fails here.
 */
#include "internal/config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "frame/conf/loader.h"

namespace quarnel::config {
namespace {

using std::chrono::milliseconds;

// A new fixture is made for each test, so each has its own directory and files cannot leak between
// tests.
class ConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, which is why the pattern is a modifiable
    // string and is read back afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "config_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    // The temporary stream closes at the end of this statement, so the content is on disk before a
    // caller loads the path.
    std::ofstream(path) << content;
    return path;
  }

  // The loader's message for a file, or "" when it loads.
  std::string Message(const std::string& name, const std::string& content) {
    const auto loaded = Load(Write(name, content));
    return loaded.ok() ? "" : loaded.error().text();
  }

  std::filesystem::path dir_;
};

// Its colons are not followed by a space, so YAML reads it unquoted as one plain string.
constexpr const char* kDsn = "quarnel:pw@tcp(127.0.0.1:3306)/quarnel?parseTime=true";

TEST_F(ConfigTest, MinimalFileLoadsInEverySyntax) {
  const std::pair<const char*, std::string> files[] = {
      {"min.yaml", "Name: quarnel.rpc\nListenOn: 0.0.0.0:8080\nDB:\n  DataSource: " +
                       std::string(kDsn) + "\nHealthyFilter: []\n"},
      {"min.json", R"({"Name": "quarnel.rpc", "ListenOn": "0.0.0.0:8080", "DB": {"DataSource": ")" +
                       std::string(kDsn) + R"("}, "HealthyFilter": []})"},
      {"min.toml",
       "Name = 'quarnel.rpc'\nListenOn = '0.0.0.0:8080'\nHealthyFilter = []\n[DB]\n"
       "DataSource = '" +
           std::string(kDsn) + "'\n"},
  };
  for (const auto& [name, content] : files) {
    const auto loaded = Load(Write(name, content));
    ASSERT_TRUE(loaded.ok()) << name << ": " << loaded.error().text();
    const Config& c = loaded.value();
    EXPECT_EQ(c.DB.DataSource, kDsn);
    EXPECT_TRUE(c.HealthyFilter.empty());
    EXPECT_EQ(c.Service.Name, "quarnel.rpc");
    EXPECT_EQ(c.Server.ListenOn, "0.0.0.0:8080");
    // The files set none of the values checked from here on; these are the defaults.
    EXPECT_EQ(c.Service.Mode, "pro");
    EXPECT_EQ(c.Service.Log.Mode, "console");
    EXPECT_EQ(c.Service.Log.Encoding, "json");
    EXPECT_EQ(c.Service.Log.Level, "info");
    EXPECT_TRUE(c.Server.Etcd.Hosts.empty());
    EXPECT_TRUE(c.Service.Prometheus.Host.empty());
    EXPECT_FALSE(c.Service.DevServer.Enabled);
    EXPECT_TRUE(c.Service.MetricsUrl.empty());
    EXPECT_EQ(c.Service.Telemetry, frame::TelemetryConf{});
    EXPECT_EQ(c.Server.Timeout, 2000);
    EXPECT_EQ(c.Server.CpuThreshold, 900);
    EXPECT_TRUE(c.Server.Health);
    EXPECT_EQ(c.Server.Middlewares,
              (frame::MiddlewaresConf{true, true, true, frame::StatConf{}, true, true}));
  }
}

// A missing key, a key with a null value and an empty section each have their own message. An
// empty YAML or TOML file counts as a document without keys and fails at Name, while empty JSON is
// already a syntax error.
TEST_F(ConfigTest, RejectsFilesBreakingTheTopLevelRules) {
  const std::string head = "Name: quarnel.rpc\nListenOn: 0.0.0.0:8080\n";
  struct Case {
    std::string name, content;
    const char* message;
  } cases[] = {
      {"a.yaml", head + "DB: {DataSource: x}\n", R"(type mismatch for field "HealthyFilter")"},
      {"a.yaml", head + "DB: {DataSource: x}\nHealthyFilter:\n",
       R"(field "HealthyFilter" mustn't be nil)"},
      {"a.yaml", head + "HealthyFilter: []\n", R"("DB" is not set)"},
      {"a.yaml", head + "DB: {}\nHealthyFilter: []\n", R"(field "DB.DataSource" is not set)"},
      {"a.yaml", head + "DB:\nHealthyFilter: []\n", R"(field "DB" mustn't be nil)"},
      {"a.yaml", "", R"(field "Name" is not set)"},
      {"a.toml", "", R"(field "Name" is not set)"},
      {"a.json", "",
       "string: ``, error: `parse error at line 1, column 1: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal`"},
      // Earlier keys fail first: Mode precedes DB.
      {"a.yaml", "Name: a\nMode: Dev\n",
       R"(error: value "Dev" is not defined in options "[dev test rt pre pro]")"},
  };
  // Cases reuse file names; opening the stream truncates the file, so nothing of the previous case
  // remains.
  for (const Case& c : cases) EXPECT_EQ(Message(c.name, c.content), c.message) << c.content;
}

// The upper-case extension is accepted. In the other two names the backslash is an ordinary
// character and no known extension follows the dot; the missing file still reports the open error,
// which shows that reading comes first.
TEST_F(ConfigTest, ChecksTheExtensionOnlyAfterReadingTheFile) {
  EXPECT_EQ(Message("UPPER.YML", "Name: a\nListenOn: b\nDB: {DataSource: x}\nHealthyFilter: []"),
            "");
  const std::string no_extension = Write("conf.d\\quarnel", "Name: a\n");
  EXPECT_EQ(Load(no_extension).error().text(), "unrecognized file type: " + no_extension);
  const std::string missing = (dir_ / "conf.d\\missing").string();
  EXPECT_EQ(Load(missing).error().text(), "open " + missing + ": No such file or directory");
}

// The comma before "Key" is missing on purpose, to make the parser echo the document. Column 77 is
// the end of "Key" in the text as written; in the masked echo it would be 74, since the two
// passwords before it on that line shrink from 8 and 7 characters to 6.
TEST_F(ConfigTest, EchoedDocumentsHideThePasswords) {
  const std::string json = R"({"Name": "a", "DB": {"DataSource": "quarnel:db-pw@tcp(h)/q"},
"Redis": {"Host": "h", "Pass": "redis-pw"}, "Etcd": {"Pass": "etcd-pw"} "Key": 1})";
  const std::string message = Message("broken.json", json);
  // Finds only passwords that end a JSON string; the one inside DataSource is followed by @ and is
  // covered by the full comparison below.
  EXPECT_EQ(message.find("pw\""), std::string::npos) << message;
  EXPECT_EQ(message,
            "string: `{\"Name\": \"a\", \"DB\": {\"DataSource\": \"quarnel:******@tcp(h)/q\"},\n"
            "\"Redis\": {\"Host\": \"h\", \"Pass\": \"******\"}, \"Etcd\": {\"Pass\": \"******\"} "
            "\"Key\": 1}`, error: `parse error at line 2, column 77: syntax error while parsing "
            "object - unexpected string literal; expected '}'`");
}

// Needs no fixture, as it writes nothing; the build supplies the source directory as a string
// literal.
TEST(DefaultFileTest, LoadsAsAProductionConfiguration) {
  const auto loaded = Load(QUARNEL_SOURCE_DIR "/etc/quarnel.yaml");
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  const Config& c = loaded.value();
  EXPECT_EQ(c.Service.Name, "quarnel.rpc");
  EXPECT_EQ(c.Server.ListenOn, "0.0.0.0:8080");
  EXPECT_EQ(c.Service.Mode, "pro");
  EXPECT_EQ(c.Service.Log.ServiceName, "quarnel.rpc");
  EXPECT_EQ(c.Service.Log.Mode, "console");
  EXPECT_EQ(c.Server.Timeout, 2000);
  EXPECT_EQ(c.Server.Middlewares.StatConf.SlowThreshold, milliseconds(500));
  EXPECT_EQ(c.DB.DataSource,
            "quarnel:CHANGE_ME@tcp(127.0.0.1:3306)/quarnel?parseTime=true&loc=Local");
  EXPECT_TRUE(c.HealthyFilter.empty());
}

}  // namespace
}  // namespace quarnel::config
