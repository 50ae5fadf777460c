/*
 * Checks extension lookup, syntax choice, error texts and whole-file loading. The first two groups
 * of tests are tables over pure functions, with Parsed reducing a tree or an error to one
 * comparable string. LoadTest goes through the file system instead, writing files into a temporary
 * directory and binding them to a one-key record.
 */
#include "frame/conf/loader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "frame/base/temp_dir.h"

namespace quarnel::frame::conf {
namespace {

// The rows "etc.d/quarnel" and "dir.v1/" have their only dot before the last slash, so they yield
// nothing, while ".toml" is all extension.
TEST(ExtensionTest, IsTheTextFromTheLastDotAfterTheLastSlash) {
  struct Case {
    const char* path;
    const char* extension;
  } cases[] = {
      {"etc/quarnel.yaml", ".yaml"},
      {"x.tar.json", ".json"},
      {"etc.d/quarnel", ""},
      {"conf.d\\quarnel", ".d\\quarnel"},  // a backslash does not end the search
      {"quarnel", ""},
      {".toml", ".toml"},
      {"dir.v1/", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Extension(c.path), c.extension) << c.path;
}

std::string Parsed(std::string_view path, std::string_view content) {
  const Result<Node> document = ParseDocument(path, content);
  // The "error: " prefix keeps a failure from being mistaken for a parsed document.
  return document.ok() ? ToJson(document.value()) : "error: " + document.error().text();
}

// The value yes becomes true, which shows that the YAML reader ran. The two empty documents reach
// {} differently: the TOML reader returns an empty mapping itself, while the YAML one gives null,
// which ParseDocument replaces.
TEST(ParseDocumentTest, ChoosesTheSyntaxByExtensionIgnoringCase) {
  struct Case {
    const char* path;
    const char* content;
    const char* parsed;
  } cases[] = {
      {"a.yaml", "k: v", R"({"k":"v"})"},
      {"a.YML", "k: v", R"({"k":"v"})"},
      {"a.Yaml", "k: yes", R"({"k":true})"},
      {"a.JSON", R"({"k": "v"})", R"({"k":"v"})"},
      {"a.toml", "k = 'v'", R"({"k":"v"})"},
      {"a.TOML", "", "{}"},
      {"a.yaml", "", "{}"},  // an empty YAML file is an empty mapping
      {"a.yml", "~", "{}"},
      {"a.txt", "k: v", "error: unrecognized file type: a.txt"},
      {"quarnel", "k: v", "error: unrecognized file type: quarnel"},
      {"conf.d\\quarnel", "k: v", "error: unrecognized file type: conf.d\\quarnel"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parsed(c.path, c.content), c.parsed) << c.path;
}

TEST(ParseDocumentTest, EchoesRejectedJsonDocumentsWithSecretsMasked) {
  struct Case {
    const char* path;
    const char* content;
    const char* parsed;
  } cases[] = {
      {"a.json", "",
       "error: string: ``, error: `parse error at line 1, column 1: syntax error "
       "while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal`"},
      {"a.json", "{\"DB\": {\"DataSource\": \"u:pw@tcp(h)/d\"},\n \"Redis\": {\"Pass\": \"rp\"},,}",
       "error: string: `{\"DB\": {\"DataSource\": \"u:******@tcp(h)/d\"},\n \"Redis\": "
       "{\"Pass\": \"******\"},,}`, error: `parse error at line 2, column 26: syntax error "
       "while parsing object key - unexpected ','; expected string literal`"},
      {"a.json", R"(["x", {"Etcd": {"Pass": "ep"}}])",
       R"(error: string: `["x", {"Etcd": {"Pass": "******"}}]`, error: `the top level is a )"
       R"(list, not a mapping`)"},
      {"a.json", "null", "error: string: `null`, error: `the top level is a null, not a mapping`"},
      {"a.yaml", "- a\n- Pass: yp\n",
       R"(error: string: `["a",{"Pass":"******"}]`, error: `the top level is a list, not a )"
       R"(mapping`)"},
      {"a.yaml", "- Telemetry: {OtlpHeaders: {Authorization: t0k}}\n",
       R"(error: string: `[{"Telemetry":{"OtlpHeaders":{"Authorization":"******"}}}]`, error: )"
       R"(`the top level is a list, not a mapping`)"},
      {"a.yaml", "just text",
       "error: string: `\"just text\"`, error: `the top level is a text, not a mapping`"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parsed(c.path, c.content), c.parsed) << c.content;
}

// The smallest record that Load can bind: one required key.
struct Named {
  std::string Name;
};

class LoadTest : public testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    // The temporary stream is destroyed at the end of this statement, so the content is flushed
    // and the file closed before the path is returned.
    std::ofstream(path) << content;
    return path;
  }

  std::string Load(const std::string& path) {
    const Schema<Named> schema{Field("Name", &Named::Name)};
    // Qualified because the fixture's own Load hides the function under test.
    const Result<Named> named = conf::Load(path, schema);
    return named.ok() ? named->Name : "error: " + named.error().text();
  }

  // Must be declared before dir_, whose initializer reads its path.
  TempDir scratch_{"conf_test"};
  const std::filesystem::path dir_{scratch_.path()};
};

// The file missing.txt has an unsupported extension too, yet the error comes from open, which
// proves the order. The directory case opens successfully and fails in read. The JSON file spells
// its key "name" and still fills Name, since keys match ignoring case.
TEST_F(LoadTest, ReadsTheFileBeforeCheckingItsExtension) {
  EXPECT_EQ(Load(Write("q.YML", "Name: q\n")), "q");
  EXPECT_EQ(Load(Write("q.json", R"({"name": "j"})")), "j");
  const std::string missing = (dir_ / "missing.txt").string();
  EXPECT_EQ(Load(missing), "error: open " + missing + ": No such file or directory");
  const std::string text = Write("q.txt", "Name: q\n");
  EXPECT_EQ(Load(text), "error: unrecognized file type: " + text);
  EXPECT_EQ(Load(dir_.string()), "error: read " + dir_.string() + ": Is a directory");
}

}  // namespace
}  // namespace quarnel::frame::conf
