/*
 * Feeds short texts to the YAML, JSON and TOML readers and compares what comes back as one string.
 * Tree turns either outcome of a read into that string, so a test can pin an exact message as
 * easily as an exact tree. The tests share no state and can run in any order. Some expected
 * messages hold the parsing library's own wording, so they can change with the library while the
 * readers stay the same.
 */
#include "frame/conf/syntax_readers.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::frame::conf {
namespace {

// The JSON text of a tree, the most compact way to state a whole tree in a test.
std::string Tree(const Result<Node>& read) {
  // The prefix tells a refused document from a tree, so a test that expected a tree fails with the
  // reader's message in view.
  if (!read.ok()) return "error: " + read.error().text();
  return ToJson(read.value());
}

// In the expected JSON only the quotes tell a text from a number: 007, inf and nan stand bare,
// though strict JSON would refuse them, because ToJson writes a number as it is spelled.
TEST(ReadYamlTest, ResolvesOnlyPlainScalars) {
  struct Case {
    const char* value;  // written after "v: "
    const char* tree;
  } cases[] = {
      {"yes", R"({"v":true})"},
      {"Yes", R"({"v":true})"},
      {"YES", R"({"v":true})"},
      {"y", R"({"v":true})"},
      {"Y", R"({"v":true})"},
      {"on", R"({"v":true})"},
      {"ON", R"({"v":true})"},
      {"True", R"({"v":true})"},
      {"n", R"({"v":false})"},
      {"No", R"({"v":false})"},
      {"off", R"({"v":false})"},
      {"OFF", R"({"v":false})"},
      {"FALSE", R"({"v":false})"},
      {"yES", R"({"v":"yES"})"},  // mixed case is no boolean
      {"'yes'", R"({"v":"yes"})"},
      {"\"on\"", R"({"v":"on"})"},
      {"!!str yes", R"({"v":"yes"})"},
      {"1.50", R"({"v":1.50})"},  // spelling kept
      {"007", R"({"v":007})"},
      {"-2e3", R"({"v":-2e3})"},
      {"0x1F", R"({"v":31})"},
      {"0o17", R"({"v":15})"},
      {"1_000", R"({"v":"1_000"})"},
      {"'12'", R"({"v":"12"})"},
      {".inf", R"({"v":inf})"},
      {"-.Inf", R"({"v":-inf})"},
      {".NaN", R"({"v":nan})"},
      {"~", R"({"v":null})"},
      {"null", R"({"v":null})"},
      {"", R"({"v":null})"},
      {"'null'", R"({"v":"null"})"},
      {"|\n  block\n", R"({"v":"block\n"})"},
      {"0.0.0.0:8080", R"({"v":"0.0.0.0:8080"})"},
      {"500ms", R"({"v":"500ms"})"},
  };
  for (const Case& c : cases) {
    // All rows fail at this same line, so the value is printed to name the row.
    EXPECT_EQ(Tree(ReadYaml(std::string("v: ") + c.value)), c.tree) << c.value;
  }
}

// The keys 1, yes and ~ are read as a number, a boolean and null before they become texts, which
// is why yes turns into "true".
TEST(ReadYamlTest, KeepsOrderAndGivesKeysTheirTextForm) {
  EXPECT_EQ(Tree(ReadYaml("b: 1\na: [x, 2, ~]\n1: one\nyes: t\n~: z\n")),
            R"({"b":1,"a":["x",2,null],"1":"one","true":"t","null":"z"})");
  EXPECT_EQ(Tree(ReadYaml("")), "null");
  EXPECT_EQ(Tree(ReadYaml("# only a comment\n")), "null");
  EXPECT_EQ(Tree(ReadYaml("- a\n- b\n")), R"(["a","b"])");
}

TEST(ReadYamlTest, HostileDocumentsEndWithAMessage) {
  // This message is yaml-cpp's own, passed on unchanged; the ones that start with "yaml:" come
  // from the converter's limits.
  EXPECT_EQ(Tree(ReadYaml("a: [1,\nb: 2")),
            "error: yaml-cpp: error at line 2, column 1: end of sequence flow not found");
  // An alias inside its own anchor makes a cycle.
  EXPECT_EQ(Tree(ReadYaml("a: &x [1, *x]")), "error: yaml: document nested deeper than 256 levels");
  // Eight anchors, a to h, hold ten items each, and from b on each item is an alias of the list
  // before. Written out in full, h alone would be 10^8 texts from a few hundred bytes. The nesting
  // stays shallow, so only the count of values can stop the walk, which happens inside f.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'h'; ++level) {
    const char previous = static_cast<char>(level - 1);
    laughs += std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 10; ++i) laughs += std::string(i ? ", *" : "*") + previous;
    laughs += "]\n";
  }
  EXPECT_EQ(Tree(ReadYaml(laughs)), "error: yaml: document has more than 200000 values");
  // The outermost list has depth 0, so the walk gives up at the 258th list, whose depth is 257.
  EXPECT_EQ(Tree(ReadYaml(std::string(300, '[') + std::string(300, ']'))),
            "error: yaml: document nested deeper than 256 levels");
}

// The integer -0 comes out as 0, while 1.50 and 1E5 keep their spelling. The 24-digit integer does
// not fit 64 bits and must still keep every digit. Having z before a shows that members stay in
// file order.
TEST(ReadJsonTest, KeepsFloatSpellingAndOrder) {
  EXPECT_EQ(Tree(ReadJson(R"({"z": 1.50, "a": [-0, 1E5, 123456789012345678901234], "n": null,
                              "t": true, "s": "x\ty"})")),
            R"({"z":1.50,"a":[0,1E5,123456789012345678901234],"n":null,"t":true,"s":"x\ty"})");
}

// In the second row the open string ends after 13 characters, so column 14 is the end of the
// input, and abc must not appear in the message.
TEST(ReadJsonTest, MessagesLeaveOutTheTokenReadLast) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end "
       "of input; expected '[', '{', or a literal"},
      {R"({"Pass": "abc)",
       "parse error at line 1, column 14: syntax error while parsing value - "
       "invalid string: missing closing quote"},
      {R"({"a": 1} x)",
       "parse error at line 1, column 10: syntax error while parsing value - "
       "invalid literal; expected end of input"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tree(ReadJson(c.text)), std::string("error: ") + c.message) << c.text;
  }
  // The JSON reader's limit message names no syntax, unlike those of the other two readers.
  EXPECT_EQ(Tree(ReadJson(std::string(300, '[') + std::string(300, ']'))),
            "error: document nested deeper than 256 levels");
}

// The members come out sorted by key, not in file order, because a toml++ table is ordered by key.
// The two accented letters before g take two bytes but one column each, so 2.50 is cut out
// correctly only if columns are counted in code points.
TEST(ReadTomlTest, KeepsFloatSpellingAndTurnsDatesIntoTexts) {
  EXPECT_EQ(Tree(ReadToml("f = 1.50\ni = 0xff\nu = 1_000.5e1\n"
                          "t = { s = \"\u00e9\u00e9\", g = 2.50 }\n"
                          "d = 1979-05-27T07:32:00Z\nh = 07:32:00\n"
                          "[[m]]\nx = true\n[[m]]\nx = -inf\n")),
            R"({"d":"1979-05-27T07:32:00Z","f":1.50,"h":"07:32:00","i":255,)"
            R"("m":[{"x":true},{"x":-inf}],"t":{"g":2.50,"s":"éé"},"u":1000.5e1})");
  // An empty TOML text is an empty table, where empty YAML gives null.
  EXPECT_EQ(Tree(ReadToml("")), "{}");
}

TEST(ReadTomlTest, RefusesKeysNestedBeyondWhatTheReaderCanTake) {
  // The key has 5001 parts joined by 5000 dots, over the bound of 4096.
  std::string deep = "a";
  for (int i = 0; i < 5000; ++i) deep += ".a";
  EXPECT_EQ(Tree(ReadToml(deep + " = 1\n")),
            "error: toml: document has more than 4096 dots outside strings and comments");
  // Dots in strings and comments do not count.
  std::string dots(5000, '.');
  // Each of the four string forms and the comment holds 5000 dots, so counting any one of them
  // would be enough to have the text refused.
  const auto strings = ReadToml("a = \"" + dots + "\"\nb = '" + dots + "'\nc = '''" + dots +
                                "'''\nd = \"\"\"" + dots + "\"\"\" # " + dots + "\n");
  // ASSERT stops the test here, since the next line uses the value that a failed read does not
  // have.
  ASSERT_TRUE(strings.ok()) << strings.error().text();
  EXPECT_EQ(strings->Find("d")->text(), dots);
  EXPECT_EQ(Tree(ReadToml("a.b.c = 1.5")), R"({"a":{"b":{"c":1.5}}})");
}

// In both password rows column 10 is the S: the parser takes "tr" for the start of true and "12"
// for a number, and fails on the character after.
TEST(ReadTomlTest, SyntaxErrorsNameThePositionButNotTheTextFound) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"a = [1,\nb",
       "error: toml: Error while parsing value: could not determine value type "
       "(line 2, column 1)"},
      // A password written without quotes: nothing of it is shown.
      {"Pass = trS3cret\n",
       "error: toml: Error while parsing boolean: expected 'true' (line 1, column 10)"},
      {"Pass = 12S3cret\n",
       "error: toml: Error while parsing floating-point: expected decimal digit (line 1, column "
       "10)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Tree(ReadToml(c.text)), c.error) << c.text;
}

}  // namespace
}  // namespace quarnel::frame::conf
