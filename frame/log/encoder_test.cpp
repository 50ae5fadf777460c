#include "frame/log/encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::frame::log {
namespace {

std::string Json(std::string_view s) {
  fmt::memory_buffer out;
  AppendJsonString(out, s);
  return fmt::to_string(out);
}

std::string Line(Encoding encoding, bool colour, Kind kind, std::string_view content,
                 std::vector<Field> fields) {
  fmt::memory_buffer out;
  EncodeLine(out, encoding, colour, "T", kind, content, fields);
  return fmt::to_string(out);
}

TEST(JsonStringTest, EscapesExactlyWhatTheLineFormatSays) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"quote \" backslash \\", R"("quote \" backslash \\")"},
      {"<a href=\"x\">&amp;</a>", R"("<a href=\"x\">&amp;</a>")"},  // HTML left alone
      {"one\ntwo\tthree\r", R"("one\ntwo\tthree\r")"},
      {"\b\f", R"("\b\f")"},
      {std::string_view("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f)"
                                                "\x7f\""},
      {"é中😀", "\"é中😀\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD stays as it is
      // Each byte outside valid UTF-8 becomes one \ufffd.
      {"bad \xff byte", R"("bad \ufffd byte")"},
      {"cut h\xc3", R"("cut h\ufffd")"},
      {"cut \xe4\xbd", R"("cut \ufffd\ufffd")"},
      {"overlong \xc0\xaf", R"("overlong \ufffd\ufffd")"},
      {"surrogate \xed\xa0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
      {"too high \xf4\x90\x80\x80", R"("too high \ufffd\ufffd\ufffd\ufffd")"},
      // Long runs are scanned a word at a time; what follows them is still found.
      {"0123456789abcdef\x01 0123456789abcdef\xff 0123456789\"abcdef",
       R"("0123456789abcdef\u0001 0123456789abcdef\ufffd 0123456789\"abcdef")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Json(c.in), c.want) << "input: " << c.in;
}

// Text is scanned a word at a time: a byte needing attention is found at any offset in a
// word, also right after another one.
TEST(JsonStringTest, FindsWhatNeedsEscapingAtEveryOffset) {
  struct Special {
    std::string_view in;
    std::string_view want;
  };
  const Special specials[] = {{"\"", R"(\")"},
                              {"\\", R"(\\)"},
                              {"\x01", R"(\u0001)"},
                              {"\xc3\xa9", "\xc3\xa9"},
                              {"\xff", R"(\ufffd)"},
                              {"\"\n", R"(\"\n)"},
                              {"😀", "😀"}};
  // Long texts are written a piece (4096 bytes) at a time: also across a piece's end.
  std::vector<size_t> offsets;
  for (size_t at = 0; at < 17; ++at) offsets.push_back(at);
  for (size_t at = 4088; at < 4100; ++at) offsets.push_back(at);
  for (const Special& sp : specials) {
    for (size_t at : offsets) {
      std::string before(at, 'a'), after(19, 'b');
      std::string want = "\"" + before + std::string(sp.want) + after + "\"";
      EXPECT_EQ(Json(before + std::string(sp.in) + after), want) << "at " << at << ": " << sp.in;
    }
  }
}

TEST(EncodeLineTest, JsonKeysInByteOrder) {
  std::vector<Field> request = {Field::Text("duration", "12.3ms"),
                                Field::Text("caller", "a/b.cpp:7"), Field::Text("trace", "t"),
                                Field::Text("span", "s"), Field::Bool("truncated", true)};
  EXPECT_EQ(Line(Encoding::kJson, false, Kind::kInfo, "hi", request),
            R"({"@timestamp":"T","caller":"a/b.cpp:7","content":"hi","duration":"12.3ms",)"
            R"("level":"info","span":"s","trace":"t","truncated":true})"
            "\n");
  EXPECT_EQ(Line(Encoding::kJson, true, Kind::kSevere, "a\nb", {}),
            R"({"@timestamp":"T","content":"a\nb","level":"fatal"})"
            "\n");
}

TEST(EncodeLineTest, LaterFieldsAndLineKeysReplaceEarlierOnes) {
  std::vector<Field> fields = {Field::Text("caller", "first"), Field::Text("level", "mine"),
                               Field::Text("content", "mine"), Field::Text("caller", "second")};
  EXPECT_EQ(Line(Encoding::kJson, false, Kind::kStack, "msg", fields),
            R"({"@timestamp":"T","caller":"second","content":"msg","level":"error"})"
            "\n");
}

TEST(EncodeLineTest, PlainLineWithoutColour) {
  std::vector<Field> fields = {Field::Text("caller", "log/x.cpp:3"),
                               Field::Bool("truncated", true)};
  EXPECT_EQ(Line(Encoding::kPlain, false, Kind::kInfo, "a \"raw\" <message>", fields),
            "T\t info \ta \"raw\" <message>\tcaller=log/x.cpp:3\ttruncated=true\n");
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
