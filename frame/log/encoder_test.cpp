/*
 * Pins down the exact bytes EncodeLine produces for JSON and plain lines. The tests go through the
 * Line helper, which fixes the time text to "T" so that the expected strings depend on its
 * remaining arguments alone.
 */
#include "frame/log/encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::frame::log {
namespace {

std::string Line(Encoding encoding, bool colour, Kind kind, std::string_view content,
                 std::vector<Field> fields) {
  fmt::memory_buffer out;
  // time_verbatim keeps its default of false, so in JSON the time goes through the escaping path.
  EncodeLine(out, encoding, colour, "T", kind, content, fields);
  return fmt::to_string(out);
}

// The fields are given out of order; their keys are all known ones, so the order comes from the
// slots in EncodeJsonKnownKeys, not from a sort.
TEST(EncodeLineTest, JsonKeysInByteOrder) {
  std::vector<Field> request = {Field::Text("duration", "12.3ms"),
                                Field::Text("caller", "a/b.cpp:7"), Field::Text("trace", "t"),
                                Field::Text("span", "s"), Field::Bool("truncated", true)};
  EXPECT_EQ(Line(Encoding::kJson, false, Kind::kInfo, "hi", request),
            R"({"@timestamp":"T","caller":"a/b.cpp:7","content":"hi","duration":"12.3ms",)"
            R"("level":"info","span":"s","trace":"t","truncated":true})"
            "\n");
  // Colour is requested here but JSON ignores it; the line break in the message becomes an escape.
  EXPECT_EQ(Line(Encoding::kJson, true, Kind::kSevere, "a\nb", {}),
            R"({"@timestamp":"T","content":"a\nb","level":"fatal"})"
            "\n");
}

TEST(EncodeLineTest, LaterFieldsAndLineKeysReplaceEarlierOnes) {
  std::vector<Field> fields = {Field::Text("caller", "first"), Field::Text("level", "mine"),
                               Field::Text("content", "mine"), Field::Text("caller", "second")};
  // The line's own level and content fill their slots after the fields, so "mine" appears nowhere.
  EXPECT_EQ(Line(Encoding::kJson, false, Kind::kStack, "msg", fields),
            R"({"@timestamp":"T","caller":"second","content":"msg","level":"error"})"
            "\n");
}

TEST(EncodeLineTest, PlainLineWithoutColour) {
  std::vector<Field> fields = {Field::Text("caller", "log/x.cpp:3"),
                               Field::Bool("truncated", true)};
  EXPECT_EQ(Line(Encoding::kPlain, false, Kind::kInfo, "a \"raw\" <message>", fields),
            "T\t info \ta \"raw\" <message>\tcaller=log/x.cpp:3\ttruncated=true\n");
  // Plain lines copy the message raw, so this one entry spans two lines.
  EXPECT_EQ(Line(Encoding::kPlain, false, Kind::kSevere, "x\ny", {}), "T\t fatal \tx\ny\n");
}

TEST(EncodeLineTest, PlainLevelColourPerKind) {
  struct Case {
    Kind kind;
    std::string_view column;
  };
  const Case cases[] = {
      {Kind::kDebug, "\x1b[33;1m debug \x1b[0;22m"},  {Kind::kInfo, "\x1b[34;1m info \x1b[0;22m"},
      {Kind::kError, "\x1b[31;1m error \x1b[0;22m"},  {Kind::kSlow, "\x1b[33;1m slow \x1b[0;22m"},
      {Kind::kStat, "\x1b[32;1m stat \x1b[0;22m"},    {Kind::kStack, "\x1b[31;1m error \x1b[0;22m"},
      {Kind::kSevere, "\x1b[31;1m fatal \x1b[0;22m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Line(Encoding::kPlain, true, c.kind, "m", {}),
              "T\t" + std::string(c.column) + "\tm\n");
  }
}

}  // namespace
}  // namespace quarnel::frame::log
