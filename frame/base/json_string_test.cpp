#include "frame/base/json_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::frame {
namespace {

std::string Json(std::string_view s) { return JsonString(s); }

TEST(JsonStringTest, StandardEscaping) {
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

TEST(JsonStringTest, HtmlEscaping) {
  struct Case {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"<>&", R"("\u003c\u003e\u0026")"},
      // Found by the word-at-a-time scan too.
      {"http://a/b?x=1&y=<2> and more", R"("http://a/b?x=1\u0026y=\u003c2\u003e and more")"},
      {"\n\r\t\x01\x1f\x7f", "\"\\n\\r\\t\\u0001\\u001f\x7f\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\""},
      // Each byte outside valid UTF-8 is one replacement.
      {"a\x80z", R"("a\ufffdz")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonString(c.in, JsonEscaping::kHtml), c.want) << c.in;
  }
}

}  // namespace
}  // namespace quarnel::frame
