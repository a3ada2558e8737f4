// The quibbit-sim program: the world, its bridges, the display and the pictures, the same on
// every platform; the program it runs and the interrupts are the platform's (SimProgramProcess).
#include "sim/program/sim_program.hpp"

#include <vantle/version.hpp>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "sim/bridge/own_ports.hpp"
#include "sim/bridge/virtual_bridge.hpp"
#include "sim/bridge/world_link.hpp"
#include "sim/clock/sim_clock.hpp"
#include "sim/program/sim_lockstep.hpp"
#include "sim/program/sim_program_display.hpp"
#include "sim/program/sim_program_keys.hpp"
#include "sim/program/sim_program_lookup.hpp"
#include "sim/program/sim_program_process.hpp"
#include "sim/program/sim_program_python.hpp"
#include "sim/render/svg_writer.hpp"
#include "sim/render/wav_writer.hpp"
#include "sim/view/view_server.hpp"
#include "sim/world/world.hpp"
#include "sim/world/world_catalog.hpp"
// Worlds from files, the run's record, its trace and a challenge's verdict.
#include "sim/challenge/challenge.hpp"
#include "sim/challenge/challenge_judge.hpp"
#include "sim/challenge/challenge_verdict_file.hpp"
#include "sim/program/sim_program_world.hpp"
#include "sim/render/trace_writer.hpp"
#include "sim/world/world_file.hpp"
#include "sim/world/world_record.hpp"

namespace vantle::sim {
namespace {

constexpr auto kLiveInterval = std::chrono::milliseconds(100);
constexpr auto kLogInterval = std::chrono::milliseconds(20);
constexpr std::size_t kBridgeLog = 256;  // motoring records each bridge keeps
constexpr auto kSettleWait = std::chrono::milliseconds(500);

// Shows the robots at intervals on its own thread; also keeps the world's clock going when no
// packet asks for it. Log lines of a lockstep run are written at ticks of simulated time
// instead (show_tick), so that they repeat. Without a program of its own, it also keeps time
// at real rate while some program apart talks to a robot.
class DisplayLoop {
 public:
  DisplayLoop(WorldLink& link, SimClock& clock, int robots, SimProgramOutput output,
              bool watch_apart, bool keys)
      : link_(link),
        clock_(clock),
        robots_(robots),
        output_(output),
        watch_apart_(watch_apart),
        keys_(keys) {}
  ~DisplayLoop() { stop(); }

  void start() {
    if (output_ != SimProgramOutput::kQuiet) {
      display_ = std::make_unique<SimProgramDisplay>(robots_, output_ == SimProgramOutput::kAuto);
      by_ticks_ = clock_.lockstep() && !display_->live();
    }
    if (display_ || watch_apart_) thread_ = std::thread([this] { run(); });
  }

  // At a tick of a lockstep run, on the scheduler's thread.
  void show_tick() {
    if (by_ticks_) show();
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (display_) {
      show();
      display_->finish();
      display_.reset();
    }
  }

 private:
  void show() {
    states_.resize(static_cast<std::size_t>(robots_));
    link_.with_world(link_.now(), [this](World& world) {
      for (int k = 0; k < robots_; ++k) {
        states_[static_cast<std::size_t>(k)] = SimProgramStatus::of(world, k);
      }
    });
    display_->show(states_, clock_text());
  }

  // The time line above the status lines: simulated and real time, the speed, and the keys.
  std::string clock_text() const {
    char text[224];
    const double simulated = static_cast<double>(clock_.now_ns()) / 1e9;
    std::string speed;
    if (clock_.forced_real()) {
      speed = "real time: a program started apart holds a robot";
    } else if (clock_.lockstep()) {
      speed = "speed max";
    } else {
      char rate[32];
      std::snprintf(rate, sizeof rate, "speed %g", clock_.rate_milli() / 1000.0);
      speed = rate;
    }
    std::snprintf(text, sizeof text, "time %.2f s (real %.1f s)  %s%s%s%s%s", simulated,
                  clock_.real_seconds(), speed.c_str(), clock_.paused() ? "  PAUSED" : "",
                  clock_.unrepeatable() ? "  not repeatable" : "", keys_ ? "  " : "",
                  keys_ ? kSimProgramKeysLegend : "");
    return text;
  }

  void watch() {
    if (!watch_apart_) return;
    bool heard = false;
    const auto now = link_.now();
    link_.with_world(now, [&](World&) {
      for (int k = 0; k < robots_ && !heard; ++k) heard = link_.heard_recently(k, now);
    });
    clock_.set_forced_real(heard);
  }

  void run() {
    const auto interval =
        display_ && !display_->live() && !by_ticks_ ? kLogInterval : kLiveInterval;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      lock.unlock();
      watch();
      if (display_ && !by_ticks_) show();
      lock.lock();
      wake_.wait_for(lock, interval, [this] { return stopping_; });
    }
  }

  WorldLink& link_;
  SimClock& clock_;
  int robots_;
  SimProgramOutput output_;
  bool watch_apart_;
  bool keys_;
  bool by_ticks_ = false;
  std::unique_ptr<SimProgramDisplay> display_;
  std::vector<SimProgramStatus> states_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

// Ends the program once simulated time reaches the limit (--time-limit); a program that waits
// in a loop in lockstep would otherwise go on for as long as the machine lets it.
class TimeLimit {
 public:
  TimeLimit(SimClock& clock, double seconds)
      : clock_(clock), limit_ns_(static_cast<int64_t>(seconds * 1e9)) {}
  ~TimeLimit() { stop(); }

  void start() {
    if (limit_ns_ <= 0) return;
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // Simulated seconds at which the program was ended, 0 when it was not.
  double ended_at() const { return ended_at_; }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      const int64_t now = clock_.now_ns();
      if (now >= limit_ns_) {
        ended_at_ = static_cast<double>(now) / 1e9;
        std::fprintf(stderr,
                     "quibbit-sim: the program was still running at the time limit (%g s of "
                     "simulated time) and was ended\n",
                     static_cast<double>(limit_ns_) / 1e9);
        SimProgramProcess::end_program();
        return;
      }
      wake_.wait_for(lock, std::chrono::milliseconds(5));
    }
  }

  SimClock& clock_;
  int64_t limit_ns_;
  double ended_at_ = 0.0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

std::string bridge_address(int robot) {
  char text[16];
  std::snprintf(text, sizeof text, "51B1A0%04X%02X", SimProgramProcess::id() & 0xFFFF, robot);
  return text;
}

std::string announce_name(int robot) {
  char text[48];
  std::snprintf(text, sizeof text, "quibbit-sim-%u-%02d", SimProgramProcess::id(), robot);
  return text;
}

// Whether a file can be written at `path`, found before the run rather than after it. A file
// made only to find out is removed again.
bool can_write(const std::string& path, std::string& why) {
  std::error_code error;
  const bool existed = std::filesystem::exists(path, error);
  if (existed && std::filesystem::is_directory(path, error)) {
    why = "it is a directory";
    return false;
  }
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "ab");  // made if missing, never truncated
  if (file == nullptr) {
    why = std::generic_category().message(errno != 0 ? errno : EACCES);
    return false;
  }
  std::fclose(file);
  if (!existed) std::filesystem::remove(path, error);
  return true;
}

// Puts `folder` first on PYTHONPATH, which the program inherits (before any thread starts).
void set_python_path(const std::string& folder) {
#ifdef _WIN32
  (void)folder;
#else
  const char* old = std::getenv("PYTHONPATH");
  const std::string value = old != nullptr && *old != '\0' ? folder + ":" + old : folder;
  ::setenv("PYTHONPATH", value.c_str(), 1);
#endif
}

}  // namespace

int sim_program_run(const SimProgramOptions& options) {
  WorldSetup setup;
  std::string world_error;
  Challenge challenge;
  int robots = options.robots;
  if (!options.challenge.empty()) {
    // The challenge brings its world and its count of robots.
    std::string text;
    if (sim_program_read_file(options.challenge, text, world_error) == 0 ||
        challenge_parse(text, options.challenge, challenge, world_error) == 0 ||
        world_file_setup(challenge.world, challenge.robots, setup, world_error,
                         options.challenge) == 0) {
      std::fprintf(stderr, "quibbit-sim: %s\n", world_error.c_str());
      return 2;
    }
    robots = challenge.robots;
    if (challenge.name.empty()) challenge.name = sim_program_file_stem(options.challenge);
  } else if (sim_program_world_load(options.world, options.robots, setup, world_error) == 0) {
    std::fprintf(stderr, "quibbit-sim: %s\n", world_error.c_str());
    return 2;
  }
  const std::pair<const std::string*, const char*> outputs[] = {{&options.svg, "picture"},
                                                                {&options.wav, "sound"},
                                                                {&options.trace, "trace"},
                                                                {&options.verdict, "verdict"}};
  for (const auto& [path, what] : outputs) {
    std::string why;
    if (!path->empty() && !can_write(*path, why)) {
      std::fprintf(stderr, "quibbit-sim: cannot write the %s to %s: %s\n", what, path->c_str(),
                   why.c_str());
      return 2;
    }
  }
  // A Python script is run by the Python that has the module (the one this simulator was built
  // beside, unless a launcher names its own).
#ifdef VANTLE_SIM_PYTHON
  const std::string built_python = VANTLE_SIM_PYTHON;
#else
  const std::string built_python;
#endif
  // In a build tree (bin/quibbit-sim beside python/vantle) the script gets the built module.
  std::error_code no_path;
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", no_path);
  const std::string built_root =
      no_path ? std::string() : (self.parent_path().parent_path() / "python").string();
  const SimProgramPython started_program =
      sim_program_python(options.program, std::getenv(kPythonVariable), built_python, built_root);
  if (!started_program.module_root.empty()) set_python_path(started_program.module_root);
  const std::vector<std::string>& program = started_program.command;
  if (!started_program.problem.empty()) {
    std::fprintf(stderr, "quibbit-sim: %s\n", started_program.problem.c_str());
    return 127;
  }
  if (!program.empty()) {
    const std::string problem = sim_program_lookup(program[0], std::getenv("PATH"));
    if (!problem.empty()) {
      std::fprintf(stderr, "quibbit-sim: %s\n", problem.c_str());
      return 127;
    }
  }
  // Interrupts are taken from here on; every thread started later leaves them to `process`.
  SimProgramProcess process;

  // Simulated time, shared with the program when there is one. Without a program, whatever
  // talks to the robots was started apart and keeps real time.
  SimClock clock;
  if (!options.program.empty()) {
    std::string why;
    if (clock.share(options.announce_base, why) == 0) {
      std::fprintf(stderr, "quibbit-sim: cannot share simulated time (%s); running at real time\n",
                   why.c_str());
      clock.set_forced_real(true);
    }
  }
  clock.set_rate_milli(options.speed_milli);
  clock.set_lockstep(options.lockstep);
  clock.set_paused(options.paused);
  // The terminal's keys are taken before anything runs, so that a terminal that cannot give
  // them ends the run at once.
  SimProgramKeys keys(clock);
  if (options.keys) {
    std::string why;
    if (!keys.start(why)) {
      std::fprintf(stderr, "quibbit-sim: %s\n", why.c_str());
      return 2;
    }
    process.set_input_closed(true);
  }

  // The record of the run, for the trace and the challenge's verdict; it outlives the world.
  WorldRecorder recorder;
  World world(std::move(setup));
  // The live page offers the trace for download, so a run with a page keeps the record too.
  const bool recording =
      !options.trace.empty() || !options.challenge.empty() || options.view_port >= 0;
  if (recording) world.set_observer(&recorder);
  WorldLink link(world, clock);
  // The live page's port is taken before anything runs, so a taken one ends the run at once.
  std::unique_ptr<ViewServer> view;
  if (options.view_port >= 0) {
    view = std::make_unique<ViewServer>(link);
    view->set_clock(&clock);
    view->set_record(&recorder);
    if (!options.challenge.empty()) view->set_challenge(&challenge);
    std::string error;
    if (view->open(options.view_port, error) == 0) {
      std::fprintf(stderr, "quibbit-sim: %s\n", error.c_str());
      return 2;
    }
    std::printf("View: http://127.0.0.1:%d/\n", view->port());
    std::fflush(stdout);
  }
  std::vector<std::unique_ptr<VirtualBridge>> bridges;
  // Judged once the program has ended, so that the page and the console tell the same verdict.
  ChallengeVerdict verdict;
  bool judged = false;
  const auto judge = [&] {
    if (options.challenge.empty() || judged) return;
    link.with_world(link.now(), [&](World& w) {
      verdict = challenge_judge(challenge, w.setup().robots, recorder.entries());
    });
    judged = true;
  };
  int status = 0;
  bool started = true;
  for (int k = 0; k < robots && started; ++k) {
    BridgeOptions bridge_options;
    bridge_options.address = bridge_address(k);
    bridge_options.announce = true;
    bridge_options.announce_name = announce_name(k);
    bridge_options.announce_base = options.announce_base;
    bridge_options.log_capacity = kBridgeLog;
    bridge_options.clock = &clock;
    link.with_world(link.now(),
                    [&](World& w) { world_link_sensors(w.sensors(k), bridge_options.sensors); });
    auto bridge = std::make_unique<VirtualBridge>(std::move(bridge_options));
    link.attach(*bridge, k);
    if (bridge->start() != 1 || bridge->announced_link().empty()) {
      std::string why = bridge->start_failure();
      if (why.empty()) why = "it was not announced";
      std::fprintf(stderr, "quibbit-sim: cannot start and announce the bridge of robot %d: %s\n", k,
                   why.c_str());
      started = false;
      status = 1;
    }
    bridges.push_back(std::move(bridge));
  }
  if (started) {
    for (int k = 0; k < robots; ++k) {
      const VirtualBridge& b = *bridges[static_cast<std::size_t>(k)];
      std::printf("robot %d: %s (announced as %s)\n", k, b.port_name().c_str(),
                  b.announced_link().c_str());
    }
    std::vector<std::string> own_entries;
    for (int k = 0; k < robots; ++k) own_entries.push_back(announce_name(k));
    if (options.program.empty()) {
      // Serving robots only: a program the user starts elsewhere would otherwise take the
      // first robots it finds, maybe another simulator's on a shared login.
      std::printf("To use these robots from a program started on its own: %s %s=%s\n",
                  kSetVariableCommand, kOwnPortsVariable, own_ports_value(own_entries).c_str());
    }
    std::fflush(stdout);
    std::vector<VirtualBridge*> ports;
    for (auto& bridge : bridges) {
      ports.push_back(bridge.get());
      VirtualBridge* b = bridge.get();
      clock.on_change([b] { b->nudge(); });
    }
    DisplayLoop display(link, clock, robots, options.output, options.program.empty(), options.keys);
    display.start();
    SimLockstep lockstep(clock, ports, [&display] { display.show_tick(); });
    if (options.lockstep) lockstep.start();
    if (view) view->start();
    TimeLimit time_limit(clock, options.program.empty() ? 0.0 : options.time_limit);
    time_limit.start();
    status = process.run(program, own_entries, clock.variable_value());
    time_limit.stop();
    lockstep.stop();
    // What the program said last (the stopping packet it sends as it lets its robots go) may
    // still wait in the ports, or in a bridge until its next packet is due: the world hears
    // it before the run is shown for the last time.
    for (auto& bridge : bridges) bridge->settle(kSettleWait);
    display.stop();
    judge();
    verdict.stopped_at = time_limit.ended_at();
    if (view && judged) view->show_verdict(verdict, challenge_verdict_text(challenge, verdict));
    if (view && !options.program.empty() && SimProgramProcess::interactive()) {
      // On a terminal the page stays, with the final state, until the user is done with it.
      view->show_end(status);
      std::printf(
          "The program has ended (exit status %d). The page shows the final state; "
          "Ctrl+C ends the simulator.\n",
          status);
      std::fflush(stdout);
      process.run({}, {});
    }
    if (view) view->finish(status);
    if (clock.unrepeatable()) {
      std::fprintf(stderr,
                   "quibbit-sim: this run was not repeatable: the program stayed away from "
                   "vantle's waits for a while, and time ran at real rate meanwhile\n");
    }
  }
  for (auto& bridge : bridges) bridge->stop();
  if (!options.svg.empty()) {
    int written = 0;
    link.with_world(link.now(), [&](World& w) { written = SvgWriter(w).write(options.svg); });
    if (written == 0) {
      std::fprintf(stderr, "quibbit-sim: cannot write %s\n", options.svg.c_str());
      if (status == 0) status = 1;
    }
  }
  if (!options.wav.empty()) {
    int written = 0;
    link.with_world(link.now(), [&](World& w) { written = WavWriter(w).write(options.wav); });
    if (written == 0) {
      std::fprintf(stderr, "quibbit-sim: cannot write %s\n", options.wav.c_str());
      if (status == 0) status = 1;
    }
  }
  judge();
  if (recording) {
    link.with_world(link.now(), [&](World& w) {
      w.set_observer(nullptr);
      if (!options.trace.empty() && trace_write(options.trace, recorder.entries()) == 0) {
        std::fprintf(stderr, "quibbit-sim: cannot write %s\n", options.trace.c_str());
        if (status == 0) status = 1;
      }
      if (!options.challenge.empty()) {
        std::fputs(challenge_verdict_text(challenge, verdict).c_str(), stdout);
        std::fflush(stdout);
        if (!options.verdict.empty() &&
            challenge_verdict_write(options.verdict, challenge, verdict) == 0) {
          std::fprintf(stderr, "quibbit-sim: cannot write %s\n", options.verdict.c_str());
          if (status == 0) status = 1;
        }
      }
    });
  }
  return status;
}

int sim_program_main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int k = 1; k < argc; ++k) args.emplace_back(argv[k]);
  SimProgramOptions options;
  std::string error;
  if (sim_program_parse(args, options, error) == 0) {
    std::fprintf(stderr, "quibbit-sim: %s (quibbit-sim --help tells more)\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(sim_program_usage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("quibbit-sim %s\n", VANTLE_VERSION_STRING);
    return 0;
  }
  return sim_program_run(options);
}

}  // namespace vantle::sim
