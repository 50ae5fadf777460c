/*
 * Walks the command line one word at a time. Next selects a word, and for an option one of the
 * value readers then fetches its value, either from the part after the equals sign or by taking
 * the following word. The numeric readers all go through Text and report bad input through Fail,
 * which callers see in error().
 */
#include "bench/loadgen/options_reader.h"

#include <charconv>
#include <cmath>

namespace quarnel::bench {

namespace {

// The whole text must be a number, so "10x" fails; the finiteness test is needed because
// from_chars also accepts "inf" and "nan".
bool ParseDouble(const std::string& text, double& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() &&
         std::isfinite(out);
}

}  // namespace

OptionsReader::OptionsReader(int argc, char** argv) : words_(argv + 1, argv + argc) {}

bool OptionsReader::Next() {
  if (next_ >= words_.size()) return false;
  const std::string& w = words_[next_++];
  has_inline_value_ = false;
  size_t eq = w.find('=');
  if (w.starts_with("--") && eq != std::string::npos) {
    name_ = w.substr(0, eq);
    inline_value_ = w.substr(eq + 1);
    has_inline_value_ = true;
  } else {
    name_ = w;
  }
  return true;
}

bool OptionsReader::IsOption() const { return name_.starts_with("--") || name_ == "-h"; }

// Keeps the first error only, since later ones may just follow from it.
void OptionsReader::Fail(const std::string& what) {
  if (error_.empty()) error_ = name_ + ": " + what;
}

// Taking a separate value advances past it, so call one value reader once per option; a second
// call would swallow the next word.
std::string OptionsReader::Text() {
  if (has_inline_value_) return inline_value_;
  if (next_ >= words_.size()) {
    Fail("missing value");
    return "";
  }
  return words_[next_++];
}

int OptionsReader::Integer(int lo, int hi) {
  std::string text = Text();
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) {
    Fail("expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
         ", got \"" + text + "\"");
    return lo;
  }
  return v;
}

int OptionsReader::Count() { return Integer(1, 1'000'000'000); }

double OptionsReader::Positive() {
  std::string text = Text();
  double v = 0;
  if (!ParseDouble(text, v) || v <= 0) {
    Fail("expected a number above 0, got \"" + text + "\"");
    return 1;
  }
  return v;
}

std::chrono::nanoseconds OptionsReader::Seconds() {
  std::string text = Text();
  double scale = 1e9;
  std::string number = text;
  // "ms" has to be tested before "s", as "500ms" ends with both. Here it becomes 500 * 1e6, or
  // 500,000,000 ns.
  if (number.ends_with("ms")) {
    scale = 1e6;
    number.resize(number.size() - 2);
  } else if (number.ends_with("s")) {
    number.resize(number.size() - 1);
  }
  double v = 0;
  if (!ParseDouble(number, v) || v < 0) {
    Fail("expected seconds such as 10, 2.5, 2.5s or 500ms, got \"" + text + "\"");
    return std::chrono::nanoseconds(0);
  }
  return std::chrono::nanoseconds(static_cast<int64_t>(v * scale));
}

}  // namespace quarnel::bench
