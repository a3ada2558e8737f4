// Reading quibbit-check's command line.
#include "tools/quibbit_check/check_options.hpp"

#include <charconv>

namespace vantle::check {
namespace {

// Parses the whole text as one number and checks it against low and high, which are inclusive. out
// is written only after every test passes, so a refused value leaves the option's default in
// place.
template <typename Number>
bool read_number(const std::string& text, Number& out, Number low, Number high) {
  Number value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "12x" parses as 12 but ends short of
  // the text's end and is refused. Empty text gives an error code.
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return false;
  }
  out = value;
  return true;
}

}  // namespace

std::string check_usage_line() {
  return "usage: quibbit-check [--report DIR] [--jobs N] [--memory MB] [--margin S] "
         "[--output KB] [--isolation auto|bwrap|group] CHALLENGE PROGRAM...";
}

std::string check_usage() {
  return check_usage_line() +
         "\n\n"
         "Runs each PROGRAM (a program or a .py script) in a simulator of its own on the\n"
         "challenge, each apart from the others and with limits, and tells which passed.\n\n"
         "  --report DIR  write results.json, junit.xml and index.html (with each run's\n"
         "                picture) into DIR\n"
         "  --jobs N      run N programs at a time (default: the computer's cores)\n"
         "  --memory MB   memory each run may take (default 2048; 0 for no limit)\n"
         "  --margin S    real seconds a run may go on past the challenge's time limit\n"
         "                (default 10)\n"
         "  --output KB   what a run may print before it is stopped (default 1024)\n"
         "  --isolation   auto (bubblewrap where it works, else process groups), bwrap, group\n"
         "  --version     print the version and end\n"
         "  -h, --help    print this help and end\n\n"
         "Exit status: 0 when every program passed, 1 when any failed, 2 for a usage error\n"
         "or a bad challenge.\n";
}

// Works on a local CheckOptions and moves it into out only on success; when 0 is returned, out is
// as the caller passed it. Options may stand before, between or after the positional arguments
// until "--" ends them.
int check_parse(const std::vector<std::string>& args, CheckOptions& out, std::string& error) {
  CheckOptions options;
  std::vector<std::string> positional;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" count as positional. Testing for empty first is what makes
    // arg[0] usable.
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    std::string name = arg;
    std::string value;
    bool has_value = false;
    // Only long options split, and only at the first '=': "--report=a=b" gives the name "--report"
    // and the value "a=b".
    if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    if (name == "-h" || name == "--help") {
      options.help = true;
      continue;
    }
    // "--version=1" is not taken here; it falls through to the unknown option error.
    if (name == "--version" && !has_value) {
      options.version = true;
      continue;
    }
    // Names are checked before a value is fetched, so an unknown option is reported as such and
    // not as one that needs a value. A new option must be added here as well as in the chain
    // below.
    if (name != "--report" && name != "--jobs" && name != "--memory" && name != "--margin" &&
        name != "--output" && name != "--isolation") {
      error = "unknown option \"" + arg + "\"";
      return 0;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return 0;
      }
      // The next argument is taken as the value even if it starts with a dash: "--margin -1"
      // reaches the range check and is refused there.
      value = args[++i];
    }
    if (name == "--report") {
      if (value.empty()) {
        error = "--report needs a folder";
        return 0;
      }
      options.report = value;
    } else if (name == "--jobs") {
      // 0 is refused although it is the field's default: one program per core is chosen by leaving
      // the option out.
      if (!read_number(value, options.jobs, 1, 256)) {
        error = "--jobs takes a number from 1 to 256, not \"" + value + "\"";
        return 0;
      }
    } else if (name == "--memory") {
      // The bounds are long because the field is: read_number deduces one type from all three. 0
      // is accepted and means no limit; the top is 1048576 MB.
      if (!read_number(value, options.memory_mb, 0L, 1L << 20)) {
        error = "--memory takes a number of MB, not \"" + value + "\"";
        return 0;
      }
    } else if (name == "--margin") {
      if (!read_number(value, options.margin_s, 0.0, 3600.0)) {
        error = "--margin takes seconds from 0 to 3600, not \"" + value + "\"";
        return 0;
      }
    } else if (name == "--output") {
      if (!read_number(value, options.output_kb, 1L, 1L << 20)) {
        error = "--output takes a number of KB, not \"" + value + "\"";
        return 0;
      }
    } else {
      // The name check above leaves only --isolation for this branch.
      if (value == "auto") {
        options.isolation = CheckIsolation::kAuto;
      } else if (value == "bwrap") {
        options.isolation = CheckIsolation::kBwrap;
      } else if (value == "group") {
        options.isolation = CheckIsolation::kGroup;
      } else {
        error = "--isolation takes auto, bwrap or group, not \"" + value + "\"";
        return 0;
      }
    }
  }
  // Tested before the positional arguments are counted, so "--help" alone succeeds. It comes after
  // the loop, so a bad option elsewhere on the line still fails first.
  if (options.help || options.version) {
    out = std::move(options);
    return 1;
  }
  if (positional.empty()) {
    error = "no challenge given";
    return 0;
  }
  // With one positional argument, that one is the challenge and no program is left. "maze a.py
  // b.py" gives the challenge "maze" and two programs.
  if (positional.size() < 2) {
    error = "no program given to check";
    return 0;
  }
  options.challenge = positional[0];
  options.programs.assign(positional.begin() + 1, positional.end());
  out = std::move(options);
  return 1;
}

}  // namespace vantle::check
