// Command-line reading shared by the benchmark tools: options as "--name value" or
// "--name=value", anything else a positional word. A bad or missing value sets error() and
// yields a neutral value, so a tool checks error() once per option.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quarnel::bench {

class OptionsReader {
 public:
  OptionsReader(int argc, char** argv);

  // Moves to the next word; false at the end.
  bool Next();
  bool IsOption() const;
  // The option's name (without "=value") or the positional word.
  const std::string& word() const { return name_; }
  bool Is(const char* name) const { return IsOption() && name_ == name; }

  // The current option's value, read as asked.
  std::string Text();
  int Count();  // a whole number of at least 1
  int Integer(int lo, int hi);
  double Positive();                   // a number above 0
  std::chrono::nanoseconds Seconds();  // decimal seconds, or with the suffix "ms" or "s"

  const std::string& error() const { return error_; }

 private:
  void Fail(const std::string& what);

  std::vector<std::string> words_;
  size_t next_ = 0;
  std::string name_;
  std::string inline_value_;
  bool has_inline_value_ = false;
  std::string error_;
};

}  // namespace quarnel::bench
