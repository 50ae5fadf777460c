/*
 * Checks the binder from the outside: JSON text is read into a tree and bound through a schema,
 * and the resulting record or the exact error message is compared. SampleSchema describes the
 * record used by the first three tests; the inheritance and key-clash tests build small schemas of
 * their own. Doc supplies the keys a sample document cannot do without, so a case shows little
 * beyond what it is about. The tables of cases run in loops that stop at the first document whose
 * binding succeeds or fails against expectation.
 */
#include "frame/conf/binder.h"

#include <gtest/gtest.h>

#include <functional>

#include "frame/conf/schema.h"
#include "frame/conf/syntax_readers.h"

namespace quarnel::frame::conf {
namespace {

using std::chrono::nanoseconds;

// A record with one key of every type and attribute.
struct BaseConf {
  std::string Id;
};
struct PortConf {
  int64_t Number = 0;
  std::string Path;
};
// Key and Ca each depend on Cert alone. Key is described first, so a document with only Cert fails
// on Key, and one with Cert and Key fails on Ca.
struct PairConf {
  std::string Cert, Key, Ca;
};
struct EntryConf {
  std::string Method;
  nanoseconds Timeout{0};
};
struct NeedsConf {
  std::string Source;
};
// Some initial values differ from the schema defaults (Count 0 against 5, Flag false against
// true), so a test that sees the default knows the binder stored it.
struct Sample {
  BaseConf Base;
  std::string Name;
  std::string Mode;
  // Its range [0:10) takes 0 and refuses 10 and -1.
  int64_t Count = 0;
  uint32_t Small = 0;
  // Its range (0:1] is open below and closed above: 0 is refused, 1 is accepted.
  double Ratio = 0;
  bool Flag = false;
  nanoseconds Wait{0};
  std::vector<std::string> Tags;
  std::map<std::string, std::string> Headers;
  PortConf Defaults;
  PortConf Extra;
  PairConf Pair;
  std::vector<EntryConf> Entries;
  NeedsConf Needs;
  // A required list; leaving it out gives a type mismatch message, not a "not set" one.
  std::vector<std::string> List;
};

// The tests rely on the order of the descriptions: binding stops at the first failure, so a
// missing Name is reported before a bad Mode or Count. Names with attributes such as Default come
// out lower-cased in messages, while Name and Defaults, which have none, stay as declared.
const Schema<Sample>& SampleSchema() {
  // Shared by Defaults and Extra, which differ only in Optional: when both are left out, Defaults
  // is built with Number 1 and Extra keeps Number 0.
  static const Schema<PortConf> port{
      Field("Number", &PortConf::Number).Default("1"),
      Field("Path", &PortConf::Path).Optional(),
  };
  static const Schema<Sample> schema{
      Embedded(&Sample::Base, Schema<BaseConf>{Field("Id", &BaseConf::Id).Optional()}),
      Field("Name", &Sample::Name),
      Field("Mode", &Sample::Mode).Default("b").Options({"a", "b"}),
      Field("Count", &Sample::Count).Default("5").Range("[0:10)"),
      Field("Small", &Sample::Small).Optional(),
      Field("Ratio", &Sample::Ratio).Default("0.5").Range("(0:1]"),
      Field("Flag", &Sample::Flag).Default("true"),
      Field("Wait", &Sample::Wait).Default("1s"),
      Field("Tags", &Sample::Tags).Optional(),
      Field("Headers", &Sample::Headers).Optional(),
      Group("Defaults", &Sample::Defaults, port),
      Group("Extra", &Sample::Extra, port).Optional(),
      Group("Pair", &Sample::Pair,
            Schema<PairConf>{
                Field("Cert", &PairConf::Cert).Optional(),
                Field("Key", &PairConf::Key).OptionalWith("Cert"),
                Field("Ca", &PairConf::Ca).OptionalWith("Cert"),
            })
          .Optional(),
      Groups("Entries", &Sample::Entries,
             Schema<EntryConf>{Field("Method", &EntryConf::Method),
                               Field("Timeout", &EntryConf::Timeout)})
          .Optional(),
      Group("Needs", &Sample::Needs, Schema<NeedsConf>{Field("Source", &NeedsConf::Source)}),
      Field("List", &Sample::List),
  };
  return schema;
}

// ASSERT_TRUE works only in functions returning void, so EXPECT_TRUE records the failure and the
// read error is then returned by hand, before value() is called on a failed result.
template <typename R>
Result<R> BindJson(const Schema<R>& schema, const std::string& json) {
  Result<Node> document = ReadJson(json);
  EXPECT_TRUE(document.ok()) << json << ": " << document.error().text();
  if (!document.ok()) return document.error();
  return schema.Bind(document.value());
}

// The smallest document that loads, with `first` in front so that its keys win.
std::string Doc(const std::string& first) {
  // A key given in first can appear twice in the document; Find returns the earlier entry, so
  // "Name": null in front hides "Name": "n".
  const std::string rest = R"("Name": "n", "Needs": {"Source": "s"}, "List": [])";
  return "{" + (first.empty() ? rest : first + ", " + rest) + "}";
}

// Messages are compared whole, so a change of wording, case or path in the binder shows up here.
// Where a document breaks several rules, the expected text tells which is met first: with Mode "c"
// and Count 10, the options of Mode come before the range of Count. The null message names the key
// alone: Number in Extra gives "number", without its group.
TEST(BinderTest, RejectsWithTheRuleThatFailsFirst) {
  struct Case {
    std::string json;
    const char* message;
  } cases[] = {
      {"{}", R"(field "Name" is not set)"},
      {R"({"Mode": "c", "Count": 10})", R"(field "Name" is not set)"},  // first in record order
      {Doc(R"("Name": null)"), R"(field "Name" mustn't be nil)"},
      {Doc(R"("Name": 1)"), R"(type mismatch for field "Name", expect "string", actual "number")"},
      {Doc(R"("Name": true)"), R"(type mismatch for field "Name")"},
      {Doc(R"("Name": ["n"])"), R"(type mismatch for field "Name")"},
      {Doc(R"("Name": {})"), R"(type mismatch for field "Name")"},
      {Doc(R"("Mode": "c", "Count": 10)"), R"(error: value "c" is not defined in options "[a b]")"},
      {Doc(R"("Mode": "A")"), R"(error: value "A" is not defined in options "[a b]")"},
      // Values are quoted with ", \ and control characters escaped.
      {Doc(R"("Mode": "x\"y\\z\n\u0001")"),
       R"(error: value "x\"y\\z\n\x01" is not defined in options "[a b]")"},
      // A number for a text with options meets the options first.
      {Doc(R"("Mode": 3)"), R"(error: value "3" is not defined in options "[a b]")"},
      {Doc(R"("Mode": null)"), R"(field "mode" mustn't be nil)"},
      {Doc(R"("Count": 10)"), "wrong number range setting"},
      {Doc(R"("Count": -1)"), "wrong number range setting"},
      {Doc(R"("Count": 1.5)"), R"(field "count": "1.5" is not a whole decimal number)"},
      {Doc(R"("Count": 99999999999999999999)"),
       R"(field "count": 99999999999999999999 is out of range for int64)"},
      {Doc(R"("Count": "5")"), R"(type mismatch for field "count")"},
      {Doc(R"("Count": null)"), R"(field "count" mustn't be nil)"},
      {Doc(R"("Small": -1)"), R"(field "small": -1 is out of range for uint32)"},
      {Doc(R"("Ratio": 0)"), "wrong number range setting"},
      {Doc(R"("Ratio": "x")"), R"(type mismatch for field "ratio")"},
      {Doc(R"("Flag": 1)"), R"(type mismatch for field "flag", expect "bool", actual "number")"},
      {Doc(R"("Flag": "true")"), R"(type mismatch for field "flag")"},
      {Doc(R"("Wait": 500)"),
       R"(type mismatch for field "wait", expect "duration", actual "number")"},
      {Doc(R"("Wait": "1.5 s")"), R"(field "wait": unknown unit " s" in duration "1.5 s")"},
      {Doc(R"("Wait": true)"), R"(type mismatch for field "wait")"},
      {Doc(R"("Tags": true)"), R"(type mismatch for field "tags")"},
      {Doc(R"("Tags": {"a": "b"})"), R"(type mismatch for field "tags")"},
      {Doc(R"("Tags": 5)"), R"(type mismatch for field "tags")"},
      {Doc(R"("Tags": "a")"), R"(type mismatch for field "tags")"},  // not a JSON array
      {Doc(R"("Tags": "[1,")"), R"(type mismatch for field "tags")"},
      {Doc(R"("Tags": ["a", true])"), "type mismatch"},
      {Doc(R"("Tags": [["a"]])"), "type mismatch"},
      {Doc(R"("Tags": "[true]")"), "type mismatch"},
      {Doc(R"("Headers": {"a": true})"), "type mismatch"},
      {Doc(R"("Headers": ["a"])"), R"(type mismatch for field "headers")"},
      {Doc(R"("Defaults": 5)"),
       R"(type mismatch for field "Defaults", expect "struct", actual "number")"},
      {Doc(R"("Defaults": "x")"), R"(type mismatch for field "Defaults")"},
      {Doc(R"("Defaults": [])"), R"(type mismatch for field "Defaults")"},
      {Doc(R"("Defaults": null)"), R"(field "Defaults" mustn't be nil)"},
      {Doc(R"("Defaults": {"Number": "x"})"), R"(type mismatch for field "Defaults.number")"},
      {Doc(R"("Extra": {"Number": null})"), R"(field "number" mustn't be nil)"},
      {Doc(R"("Pair": {"Cert": "c"})"),
       R"(values for "cert" and "key" should be both provided or both not in "pair")"},
      {Doc(R"("Pair": {"Key": "k"})"),
       R"(values for "cert" and "key" should be both provided or both not in "pair")"},
      {Doc(R"("Pair": {"Cert": "c", "Key": "k"})"),
       R"(values for "cert" and "ca" should be both provided or both not in "pair")"},
      {Doc(R"("Pair": {"Cert": null, "Key": "k"})"),
       R"(values for "cert" and "key" should be both provided or both not in "pair")"},
      {Doc(R"("Entries": [{"Method": "m"}])"), R"(field "entries[0].Timeout" is not set)"},
      {Doc(R"("Entries": [null, {"Timeout": "1s"}])"), R"(field "entries[1].Method" is not set)"},
      {Doc(R"("Entries": [{"Method": "m", "Timeout": 5}])"),
       R"(type mismatch for field "entries[0].Timeout", expect "duration", actual "number")"},
      {Doc(R"("Entries": [1])"), "type mismatch"},
      {Doc(R"("Entries": {"Method": "m"})"), R"(type mismatch for field "entries")"},
      {R"({"Name": "n", "List": []})", R"("Needs" is not set)"},
      {Doc(R"("Needs": {})"), R"(field "Needs.Source" is not set)"},
      {R"({"Name": "n", "Needs": {"Source": "s"}})", R"(type mismatch for field "List")"},
  };
  for (const Case& c : cases) {
    const auto bound = BindJson(SampleSchema(), c.json);
    ASSERT_FALSE(bound.ok()) << c.json;
    EXPECT_EQ(bound.error().text(), c.message) << c.json;
  }
}

// The document holds just the required keys, so the other values seen here come from a default or
// from the zero state.
TEST(BinderTest, AbsentKeysTakeDefaultsAndAbsentOptionalGroupsStayZero) {
  const auto bound = BindJson(SampleSchema(), Doc(""));
  ASSERT_TRUE(bound.ok()) << bound.error().text();
  const Sample& s = bound.value();
  EXPECT_EQ(s.Base.Id, "");
  EXPECT_EQ(s.Name, "n");
  EXPECT_EQ(s.Mode, "b");
  EXPECT_EQ(s.Count, 5);
  EXPECT_EQ(s.Small, 0u);
  EXPECT_EQ(s.Ratio, 0.5);
  EXPECT_TRUE(s.Flag);
  EXPECT_EQ(s.Wait, std::chrono::seconds(1));
  EXPECT_TRUE(s.Tags.empty());
  EXPECT_EQ(s.Defaults.Number, 1);  // a group of defaults is created with them
  EXPECT_EQ(s.Extra.Number, 0);     // an optional group is not: zeros, defaults included
  EXPECT_EQ(s.Needs.Source, "s");
  EXPECT_TRUE(s.List.empty());
}

// Key names match in any case, but Na_me is not Name, and unknown keys are skipped at the top and
// inside groups. An empty Extra is bound and takes its default 1, while a null one counts as left
// out and stays at 0.
TEST(BinderTest, ReadsGivenValuesByKeyType) {
  struct Case {
    std::string json;
    std::function<void(const Sample&)> check;
  } cases[] = {
      {R"({"nAmE": "x", "NEEDS": {"source": "s"}, "list": [], "ID": "i"})",
       [](const Sample& s) {
         EXPECT_EQ(s.Name, "x");
         EXPECT_EQ(s.Base.Id, "i");  // an embedded record's keys sit at this level
       }},
      {Doc(R"("Other": {"Deep": [1]}, "Defaults": {"Unknown": true}, "Na_me": 1)"),
       [](const Sample& s) { EXPECT_EQ(s.Defaults.Number, 1); }},
      {Doc(R"("Extra": {})"), [](const Sample& s) { EXPECT_EQ(s.Extra.Number, 1); }},
      {Doc(R"("Extra": null, "Small": null, "Tags": null)"),
       [](const Sample& s) {
         EXPECT_EQ(s.Extra.Number, 0);
         EXPECT_EQ(s.Small, 0u);
       }},
      {Doc(R"("Count": 0, "Small": 4294967295, "Ratio": 1, "Flag": false, "Wait": "-1m30.5s")"),
       [](const Sample& s) {
         // A given 0 replaces the default 5, and it lies on the closed end of the range.
         EXPECT_EQ(s.Count, 0);
         EXPECT_EQ(s.Small, 4294967295u);
         EXPECT_EQ(s.Ratio, 1.0);
         EXPECT_FALSE(s.Flag);
         // The sign covers the whole duration: -(60 + 30.5) seconds is -90500 ms.
         EXPECT_EQ(s.Wait, -std::chrono::milliseconds(90500));
       }},
      {Doc(R"("Tags": ["a", 2, 1.50, null])"),
       [](const Sample& s) {
         // Numbers keep their spelling, so 1.50 does not become 1.5, and a null among other items
         // turns into an empty text.
         EXPECT_EQ(s.Tags, (std::vector<std::string>{"a", "2", "1.50", ""}));
       }},
      {Doc(R"("Tags": [null, null])"), [](const Sample& s) { EXPECT_TRUE(s.Tags.empty()); }},
      {Doc(R"("Tags": "[\"a\", 7, null]")"),
       [](const Sample& s) {
         EXPECT_EQ(s.Tags, (std::vector<std::string>{"a", "7", ""}));
       }},
      {Doc(R"("Headers": {"X-Api-Key": "k", "retry": 3, "Empty": null})"),
       [](const Sample& s) {
         // Mapping keys keep the case of the document, unlike described keys, whose case is
         // ignored.
         EXPECT_EQ(s.Headers, (std::map<std::string, std::string>{
                                  {"X-Api-Key", "k"}, {"retry", "3"}, {"Empty", ""}}));
       }},
      {Doc(R"("Pair": {"Cert": "c", "Key": "k", "Ca": "a"})"),
       [](const Sample& s) { EXPECT_EQ(s.Pair.Ca, "a"); }},
      {Doc(R"("Pair": {"Cert": null, "Key": null})"),
       [](const Sample& s) { EXPECT_EQ(s.Pair.Key, ""); }},
      {Doc(R"("Entries": [null, {"Method": "m", "Timeout": "1m30s"}])"),
       [](const Sample& s) {
         // Guards the indexing below. Inside a lambda ASSERT returns from the lambda only, so the
         // loop still goes on with the next case.
         ASSERT_EQ(s.Entries.size(), 1u);
         EXPECT_EQ(s.Entries[0].Method, "m");
         EXPECT_EQ(s.Entries[0].Timeout, std::chrono::seconds(90));
       }},
  };
  for (const Case& c : cases) {
    const auto bound = BindJson(SampleSchema(), c.json);
    ASSERT_TRUE(bound.ok()) << c.json << ": " << bound.error().text();
    c.check(bound.value());
  }
}

struct ConnConf {
  std::string Host, User;
};
struct InnerConf {
  std::string Name;
  ConnConf Conn;
};
struct Outer {
  ConnConf Conn;
  InnerConf Inner;
};

// The outer Conn holds h and u. Without a Conn in Inner the whole group is taken over; with
// {"host": "i"} inside, the inner host stays and only the user is filled in, giving i and u. With
// no Conn at either level the optional group stays empty.
TEST(BinderTest, InheritTakesOrCompletesAGroupFromTheEnclosingLevel) {
  const Schema<ConnConf> conn{Field("Host", &ConnConf::Host),
                              Field("User", &ConnConf::User).Optional()};
  // Inheritance reads the enclosing mapping of the document, not the bound Outer::Conn, so the
  // inherited values do not depend on the order of these two groups.
  const Schema<Outer> schema{
      Group("Conn", &Outer::Conn, conn).Optional(),
      Group("Inner", &Outer::Inner,
            Schema<InnerConf>{
                Field("Name", &InnerConf::Name),
                Group("Conn", &InnerConf::Conn, conn).Optional().Inherit(),
            }),
  };
  struct Case {
    const char* json;
    const char* host;
    const char* user;
  } cases[] = {
      {R"({"Conn": {"Host": "h", "User": "u"}, "Inner": {"Name": "x"}})", "h", "u"},
      {R"({"Conn": {"Host": "h", "User": "u"}, "Inner": {"Name": "x", "conn": {"host": "i"}}})",
       "i", "u"},
      {R"({"Inner": {"Name": "x"}})", "", ""},
  };
  for (const Case& c : cases) {
    const auto bound = BindJson(schema, c.json);
    ASSERT_TRUE(bound.ok()) << c.json << ": " << bound.error().text();
    EXPECT_EQ(bound->Inner.Conn.Host, c.host) << c.json;
    EXPECT_EQ(bound->Inner.Conn.User, c.user) << c.json;
  }
  // Inherited or not, the group's path is its own.
  const auto missing = BindJson(schema, R"({"Conn": {"User": "u"}, "Inner": {"Name": "x"}})");
  // The path has conn in lower case because the group carries attributes, and Host as declared
  // because that key has none.
  EXPECT_EQ(missing.error().text(), R"(field "conn.Host" is not set)");
}

struct Twice {
  BaseConf Base;
  std::string Id;
  std::string Name;
};

TEST(BinderTest, RefusesRecordsWhoseKeysLowerCaseToOneName) {
  const Schema<Twice> embedded{
      Embedded(&Twice::Base, Schema<BaseConf>{Field("Id", &BaseConf::Id)}),
      Field("ID", &Twice::Id),
  };
  // The required Id is missing here as well, yet the clash is reported, since the key check runs
  // before the document is looked at.
  EXPECT_EQ(BindJson(embedded, "{}").error().text(),
            "conflict key id, pay attention to anonymous fields");
  const Schema<Twice> plain{Field("Name", &Twice::Name), Field("NAME", &Twice::Id)};
  // Clashes without an embedded record get the same message; a single "name" would otherwise fit
  // both keys.
  EXPECT_EQ(BindJson(plain, R"({"name": "x"})").error().text(),
            "conflict key name, pay attention to anonymous fields");
}

}  // namespace
}  // namespace quarnel::frame::conf
