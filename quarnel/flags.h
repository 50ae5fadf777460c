// The command line: one option, -f, naming the configuration file.
#pragma once

#include <string>
#include <vector>

namespace quarnel {

inline constexpr const char* kDefaultConfigPath = "etc/quarnel.yaml";

struct CommandLine {
  enum class Outcome { kRun, kHelp, kError };
  Outcome outcome = Outcome::kRun;
  std::string config_path = kDefaultConfigPath;
  std::string problem;  // for kError: "flag provided but not defined: -x", ...
};

// Parses the arguments after the program name, with the usual single-dash flag rules:
// "-f path", "-f=path", "--f path"; "-h", "-help" ask for help; "--" or the first
// non-flag argument ends the options, and what follows is ignored.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// "Usage of <program>:" and the option list.
std::string UsageText(const std::string& program);

}  // namespace quarnel
