// Parsing quibbit-sim's command line.
#include "sim/program/sim_program_options.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <utility>

#include "sim/program/sim_program_world.hpp"
#include "sim/world/world_catalog.hpp"

namespace vantle::sim {
namespace {

// Splits "--name=value" into name and value; other arguments keep an empty value.
bool split_inline(const std::string& arg, std::string& name, std::string& value) {
  // Only the first '=' splits, so "--svg=a=b.svg" gives "--svg" and "a=b.svg". "--svg=" still
  // returns true with an empty value, which tells the caller that a value was given inline.
  const std::size_t eq = arg.find('=');
  if (arg.rfind("--", 0) != 0 || eq == std::string::npos) {
    name = arg;
    return false;
  }
  name = arg.substr(0, eq);
  value = arg.substr(eq + 1);
  return true;
}

// Whether two output names lead to the same file, whether it exists yet or not.
bool same_file(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code error;
  // This finds two names of one existing file, such as links, but it can't match files that are
  // still to be written.
  if (fs::equivalent(a, b, error)) return true;
  // For those the absolute paths are compared as text, with "." and ".." folded: "run.svg" and
  // "./run.svg" become equal. Links are not followed in this step.
  const fs::path full_a = fs::absolute(a, error).lexically_normal();
  const fs::path full_b = fs::absolute(b, error).lexically_normal();
  return !error && full_a == full_b;
}

}  // namespace

std::string sim_program_usage_line() {
  return "usage: quibbit-sim [--robots N] [--world NAME|FILE] [--challenge FILE] [--svg FILE] "
         "[--wav FILE] [--trace FILE] [--verdict FILE] [--log | --quiet] [--view | --view-port N] "
         "[--speed F | max] [--paused] [--keys] [--time-limit S] "
         "[-- PROGRAM ARGS...]";
}

std::string sim_program_usage() {
  std::string text =
      sim_program_usage_line() +
      "\n"
      "Simulated Quibbit robots, each behind its own virtual USB-to-BLE bridge, announced so\n"
      "that programs find them like plugged-in bridges.\n"
      "  --robots N    number of robots and bridges, 1 to 10 (default 1)\n"
      "  --world NAME  the world the robots are in (default board), or a world file\n"
      "                (FILE.toml, or any name with a /):\n";
  // The list comes from the catalog, so a world added there shows up in the help without a change
  // here.
  for (const WorldCatalogEntry& world : world_catalog_entries()) {
    text += "    ";
    text += world.name;
    // Pads the name to a column of eight: "board" gets three spaces. Counting at most 7 characters
    // of the name keeps the subtraction from wrapping around and leaves at least one space after a
    // long name.
    text += std::string(8 - std::min<std::size_t>(world.name.size(), 7), ' ');
    text += world.description;
    text += '\n';
  }
  text +=
      "  --svg FILE    draw the run into FILE when the simulator ends\n"
      "  --wav FILE    record the robots' sounds over the run into FILE (a WAV file)\n"
      "  --trace FILE  write what each robot did and sensed, one record per robot and tick\n"
      "                (JSON Lines, or CSV when FILE ends in .csv)\n"
      "  --challenge FILE  run the challenge's world and print its verdict at the end\n"
      "  --verdict FILE    also write the challenge's verdict to FILE, as JSON\n"
      "  --log         one line per change of what a robot does, also on a terminal\n"
      "  --quiet       no status or log lines, only the ports\n"
      "  --view        show the run live in a browser, on a free port of this computer\n"
      "  --view-port N the same on port N\n"
      "  --speed F     run simulated time at F times real time, 0.1 to 20 (default 1)\n"
      "  --speed max   run as fast as the program allows, the same way every time\n"
      "  --paused      start paused (space or the page's button goes on)\n"
      "  --keys        take space (pause, go on), . (one step), + and - (speed) from this\n"
      "                terminal; the program then reads nothing from it\n"
      "  --time-limit S  end the program once S seconds of simulated time have passed\n"
      "  -- PROGRAM    run PROGRAM with ARGS, end with it and exit with its status\n"
      "                (a program in this folder is named ./PROGRAM, as in a shell)\n"
      "  --version     print the version and end\n"
      "  -h, --help    print this help and end\n"
      "Without a program the simulator runs until interrupted (Ctrl+C).\n";
  return text;
}

// Works in two passes: the loop reads the arguments one by one into a local copy, then the checks
// after it compare options with each other, so their order on the command line does not matter
// there. `out` is assigned only on success; on any error it keeps what the caller had in it. A
// repeated option that takes a value overrides the earlier one.
int sim_program_parse(const std::vector<std::string>& args, SimProgramOptions& out,
                      std::string& error) {
  SimProgramOptions options;
  bool world_given = false;
  bool robots_given = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    if (arg == "--") {
      // Everything after "--" belongs to the program, even words that look like the simulator's
      // options, so parsing stops here.
      options.program.assign(args.begin() + static_cast<std::ptrdiff_t>(k) + 1, args.end());
      if (options.program.empty()) {
        error = "no program after --";
        return 0;
      }
      break;
    }
    std::string name;
    std::string value;
    const bool inline_value = split_inline(arg, name, value);
    // Gives `value` its content from "--name=value" or from the next argument. In the second case
    // it advances the loop's own k, so that the value is not read as an option afterwards. The
    // next argument is taken whatever it looks like: "--svg --log" names a file "--log".
    auto take_value = [&]() -> bool {
      if (inline_value) return true;
      if (k + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      value = args[++k];
      return true;
    };
    if (name == "-h" || name == "--help") {
      options.help = true;
    } else if (name == "--version" && !inline_value) {
      options.version = true;
    } else if ((name == "--log" || name == "--quiet") && !inline_value) {
      const SimProgramOutput output =
          name == "--log" ? SimProgramOutput::kLog : SimProgramOutput::kQuiet;
      // Repeating the same one of the two is accepted; only the mix is refused.
      if (options.output != SimProgramOutput::kAuto && options.output != output) {
        error = "--log and --quiet cannot go together";
        return 0;
      }
      options.output = output;
    } else if (name == "--robots") {
      if (!take_value()) return 0;
      int robots = 0;
      // from_chars stops at the first character that does not fit, so `end` must also reach the
      // end of the value: "3x" parses as 3 but is refused. An empty value fails through `ec`.
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), robots);
      if (ec != std::errc() || end != value.data() + value.size() || robots < 1 ||
          robots > kWorldMaxRobots) {
        error = "--robots takes a number from 1 to 10, not \"" + value + "\"";
        return 0;
      }
      options.robots = robots;
      robots_given = true;
    } else if (name == "--world") {
      if (!take_value()) return 0;
      world_given = true;
      // Filled only to learn whether the catalog knows the name, then dropped; one robot is enough
      // for that.
      WorldSetup probe;
      // A file is read when the run starts, so that its errors name its line.
      if (!sim_program_world_is_file(value) && world_catalog_setup(value, 1, probe) == 0) {
        error =
            "unknown world \"" + value + "\" (worlds: " + std::string(world_catalog_names()) + ")";
        return 0;
      }
      options.world = value;
    } else if (name == "--svg") {
      if (!take_value()) return 0;
      if (value.empty()) {
        error = "--svg needs a file name";
        return 0;
      }
      options.svg = value;
    } else if (name == "--wav") {
      if (!take_value()) return 0;
      if (value.empty()) {
        error = "--wav needs a file name";
        return 0;
      }
      options.wav = value;
    } else if (name == "--verdict") {
      if (!take_value()) return 0;
      if (value.empty()) {
        error = "--verdict needs a file name";
        return 0;
      }
      options.verdict = value;
    } else if (name == "--trace" || name == "--challenge") {
      if (!take_value()) return 0;
      if (value.empty()) {
        error = name + " needs a file name";
        return 0;
      }
      (name == "--trace" ? options.trace : options.challenge) = value;
    } else if (name == "--view" && !inline_value) {
      // A port chosen earlier by --view-port stays; only the "no page" value -1 turns into 0, any
      // free port. A --view-port that comes later replaces the 0.
      if (options.view_port < 0) options.view_port = 0;
    } else if (name == "--view-port") {
      if (!take_value()) return 0;
      int port = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size() || port < 1 || port > 65535) {
        error = "--view-port takes a port number from 1 to 65535, not \"" + value + "\"";
        return 0;
      }
      options.view_port = port;
    } else if (name == "--speed") {
      if (!take_value()) return 0;
      if (value == "max") {
        options.lockstep = true;
        // Drops the factor of an earlier --speed, as the other branch clears lockstep: the last
        // --speed decides both fields.
        options.speed_milli = 1000;
      } else {
        double speed = 0.0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), speed);
        // The negated comparisons also refuse "nan", which from_chars accepts as a number and
        // which would pass a test written as speed < 0.1.
        if (ec != std::errc() || end != value.data() + value.size() || !(speed >= 0.1) ||
            !(speed <= 20.0)) {
          error = "--speed takes a number from 0.1 to 20 or max, not \"" + value + "\"";
          return 0;
        }
        options.lockstep = false;
        // Rounds to the nearest thousandth: 1.2346 becomes 1235.1 and is cut to 1235. The range
        // check above keeps the result between 100 and 20000.
        options.speed_milli = static_cast<unsigned>(speed * 1000.0 + 0.5);
      }
    } else if (name == "--paused" && !inline_value) {
      options.paused = true;
    } else if (name == "--keys" && !inline_value) {
      options.keys = true;
    } else if (name == "--time-limit") {
      if (!take_value()) return 0;
      double limit = 0.0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), limit);
      if (ec != std::errc() || end != value.data() + value.size() || !(limit >= 0.1) ||
          !(limit <= 86400.0)) {
        error =
            "--time-limit takes seconds of simulated time from 0.1 to 86400, not \"" + value + "\"";
        return 0;
      }
      options.time_limit = limit;
    } else if (name == "--announce-base") {
      if (!take_value()) return 0;
      // An empty value is accepted here, unlike for the file options, because it means the default
      // directory.
      options.announce_base = value;
    } else {
      error = "unknown option \"" + arg + "\"";
      return 0;
    }
  }
  // Two outputs written to one file would destroy each other, so the clash is refused before the
  // run.
  if (!options.svg.empty() && !options.wav.empty() && same_file(options.svg, options.wav)) {
    error = "--svg and --wav name the same file \"" + options.wav + "\"";
    return 0;
  }
  // Tests that the option was given, not its value, so an explicit "--robots 1" is refused too
  // although it equals the default.
  if (robots_given && !options.challenge.empty()) {
    error = "--robots and --challenge cannot go together: the challenge says how many robots";
    return 0;
  }
  if (world_given && !options.challenge.empty()) {
    error = "--world and --challenge cannot go together: the challenge brings its world";
    return 0;
  }
  if (!options.verdict.empty() && options.challenge.empty()) {
    error = "--verdict needs --challenge: there is nothing to judge";
    return 0;
  }
  // Compares the trace with the picture and the sound in turn; those two were already compared
  // with each other above. Pointers keep the strings from being copied.
  for (const auto& [other, other_name] :
       {std::pair{&options.svg, "--svg"}, {&options.wav, "--wav"}}) {
    if (!options.trace.empty() && !other->empty() && same_file(*other, options.trace)) {
      error = std::string(other_name) + " and --trace name the same file \"" + options.trace + "\"";
      return 0;
    }
  }
  out = std::move(options);
  return 1;
}

}  // namespace vantle::sim
