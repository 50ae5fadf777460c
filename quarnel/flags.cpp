/*
 * Turns the program's arguments into a CommandLine by scanning left to right and stopping at the
 * first help request, error or end of options. It also builds the usage text that goes with help
 * and errors.
 */
#include "quarnel/flags.h"

namespace quarnel {

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // "-" alone or a non-flag ends the options
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--"
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      cl.outcome = CommandLine::Outcome::kError;
      cl.problem = "bad flag syntax: " + arg;
      return cl;
    }
    std::string value;
    bool has_value = false;
    // Splits at the first '=' only, so "-f=a=b" gives the value "a=b". "-f=" counts as having a
    // value and sets an empty path instead of the default.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "h" || name == "help") {
      cl.outcome = CommandLine::Outcome::kHelp;
      return cl;
    }
    if (name != "f") {
      cl.outcome = CommandLine::Outcome::kError;
      cl.problem = "flag provided but not defined: -" + name;
      return cl;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        cl.outcome = CommandLine::Outcome::kError;
        cl.problem = "flag needs an argument: -" + name;
        return cl;
      }
      // The next argument is taken whatever it looks like: "-f -x" sets the path to "-x". When -f
      // is repeated, the last one wins.
      value = args[++i];
    }
    cl.config_path = value;
  }
  return cl;
}

std::string UsageText(const std::string& program) {
  return "Usage of " + program + ":\n  -f string\n    \tthe config file (default \"" +
         kDefaultConfigPath + "\")\n";
}

}  // namespace quarnel
