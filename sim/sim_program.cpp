// The quibbit-sim program.
#include "sim/sim_program.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/announcement.hpp"
#include "sim/sim_program_display.hpp"
#include "sim/svg_writer.hpp"
#include "sim/virtual_bridge.hpp"
#include "sim/world.hpp"
#include "sim/world_catalog.hpp"
#include "sim/world_link.hpp"

// Runs a world of simulated robots, each behind its own announced bridge, and optionally a program
// that uses them. sim_program_main() parses the arguments and hands over to sim_program_run(),
// which blocks the signals before any thread exists, starts the bridges, then the display thread,
// then the program, and waits in supervise(). The bridges and the display reach the world through
// one shared WorldLink. On the way out the display stops first, then the bridges, and the picture
// is drawn last. The exit status is normally the program's own.
extern char** environ;

namespace vantle::sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLiveInterval = std::chrono::milliseconds(100);
constexpr auto kLogInterval = std::chrono::milliseconds(20);
constexpr std::size_t kBridgeLog = 256;  // motoring records each bridge keeps
constexpr int kKillAfterInterrupts = 3;

sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  // SIGCHLD is included so that the program's end wakes supervise() at once. All of these must be
  // blocked for sigtimedwait() to collect them.
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGCHLD);
  return set;
}

// Shows the robots at intervals on its own thread; also keeps the world's clock going when no
// packet asks for it.
class DisplayLoop {
 public:
  DisplayLoop(WorldLink& link, int robots, SimProgramOutput output)
      : link_(link), robots_(robots), output_(output) {}
  // A second stop() is harmless: the thread is no longer joinable and display_ is already empty.
  ~DisplayLoop() { stop(); }

  void start() {
    // With no display and no thread, stop() has nothing to join or finish.
    if (output_ == SimProgramOutput::kQuiet) return;
    display_ = std::make_unique<SimProgramDisplay>(STDOUT_FILENO, robots_,
                                                   output_ == SimProgramOutput::kAuto);
    thread_ = std::thread([this] { run(); });
  }

  void stop() {
    {
      // Set under the mutex so that run() cannot miss the wake-up between testing the flag and
      // starting to wait.
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    // The join comes before the last show(), so states_ and display_ are never used by two threads
    // at once.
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
    // Only the copying of the states happens inside with_world(); the output is written after it
    // returns.
    link_.with_world(Clock::now(), [this](World& world) {
      for (int k = 0; k < robots_; ++k) {
        states_[static_cast<std::size_t>(k)] = SimProgramStatus::of(world, k);
      }
    });
    display_->show(states_);
  }

  void run() {
    const auto interval = display_->live() ? kLiveInterval : kLogInterval;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      // The mutex is free while drawing, so stop() can set its flag without waiting for the
      // output.
      lock.unlock();
      show();
      lock.lock();
      wake_.wait_for(lock, interval, [this] { return stopping_; });
    }
  }

  WorldLink& link_;
  int robots_;
  SimProgramOutput output_;
  std::unique_ptr<SimProgramDisplay> display_;
  std::vector<SimProgramStatus> states_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

std::string bridge_address(int robot) {
  char text[16];
  // The low 16 bits of the process id and the robot's number end the address: process 70000
  // (0x11170) and robot 3 give 51B1A0117003.
  std::snprintf(text, sizeof text, "51B1A0%04X%02X", static_cast<unsigned>(::getpid()) & 0xFFFF,
                robot);
  return text;
}

std::string announce_name(int robot) {
  char text[48];
  // Depends only on the process id and the robot, so sim_program_run() can build the same names
  // again for the program's environment. Process 1234 and robot 3 give quibbit-sim-1234-03.
  std::snprintf(text, sizeof text, "quibbit-sim-%d-%02d", static_cast<int>(::getpid()), robot);
  return text;
}

// This environment, telling the program which announced ports are this simulator's own (the
// library lists them first) in place of whatever an outer simulator told us.
std::vector<std::string> program_environment(const std::vector<std::string>& own_entries) {
  const std::string prefix = std::string(kOwnPortsVariable) + "=";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // rfind() from position 0 matches only at the start, so this drops an inherited setting of the
    // variable and keeps every other entry.
    if (std::string_view(*e).rfind(prefix, 0) != 0) env.emplace_back(*e);
  }
  std::string own = prefix;
  for (std::size_t k = 0; k < own_entries.size(); ++k) own += (k > 0 ? ":" : "") + own_entries[k];
  env.push_back(std::move(own));
  return env;
}

// Starts the program with the signal mask and handlers a fresh program expects, and with
// `environment`. -1 if fork failed; a program that cannot be executed exits with 127.
pid_t start_program(const std::vector<std::string>& program,
                    const std::vector<std::string>& environment) {
  // Both arrays are built before the fork, since another thread may hold the allocator's lock at
  // that moment and the child has no such thread to release it. They point into the caller's
  // strings, and `program` must not be empty.
  std::vector<char*> argv;
  for (const std::string& arg : program) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  // The parent leaves here, with the child's id or with -1.
  if (pid != 0) return pid;
  environ = envp.data();  // execvp searches PATH as before and passes this on
  // Blocked and ignored signals stay so across exec; without this reset the program would start
  // deaf to SIGINT and SIGTERM.
  sigset_t none;
  sigemptyset(&none);
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGHUP, SIG_DFL);
  ::signal(SIGPIPE, SIG_DFL);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execvp(argv[0], argv.data());
  // Saved first, because later calls may change errno.
  const int error = errno;
  char text[512];
  const int n = std::snprintf(text, sizeof text, "quibbit-sim: cannot run %s: %s\n", argv[0],
                              std::strerror(error));
  if (n > 0) {
    const ssize_t ignored = ::write(STDERR_FILENO, text, static_cast<std::size_t>(n));
    (void)ignored;
  }
  ::_exit(127);
}

int exit_status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  // The shell's convention: a program ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 1;
}

// Waits for the program to end (or, without one, for an interrupt) while passing signals on.
int supervise(pid_t child) {
  const sigset_t set = handled_signals();
  int interrupts = 0;
  for (;;) {
    if (child > 0) {
      int status = 0;
      // Polled before each wait, so a program that has already ended is noticed without needing a
      // signal.
      const pid_t done = ::waitpid(child, &status, WNOHANG);
      if (done == child) return exit_status_of(status);
    }
    siginfo_t info{};
    // The 200 ms limit means the program's end is found even if no SIGCHLD is collected.
    const timespec timeout{0, 200 * 1000 * 1000};
    const int sig = ::sigtimedwait(&set, &info, &timeout);
    // A timeout and SIGCHLD both lead back to waitpid().
    if (sig < 0 || sig == SIGCHLD) continue;
    // Without a program, SIGINT, SIGTERM or SIGHUP is the normal way to end.
    if (child <= 0) return 0;
    if (sig == SIGINT) {
      ++interrupts;
      // A terminal's interrupt reaches the whole foreground group, the program included.
      const bool from_terminal = info.si_code == SI_KERNEL;
      // The third interrupt kills the program wherever it came from. The loop still goes on until
      // waitpid() has collected it.
      if (interrupts >= kKillAfterInterrupts) {
        ::kill(child, SIGKILL);
      } else if (!from_terminal) {
        ::kill(child, SIGINT);
      }
    } else {
      ::kill(child, SIGTERM);
    }
  }
}

}  // namespace

int sim_program_run(const SimProgramOptions& options) {
  WorldSetup setup;
  if (world_catalog_setup(options.world, options.robots, setup) == 0) {
    std::fprintf(stderr, "quibbit-sim: no world \"%s\" for %d robots\n", options.world.c_str(),
                 options.robots);
    return 2;
  }
  // Signals are taken synchronously by the main thread; every thread started from here on
  // inherits the blocked mask.
  const sigset_t set = handled_signals();
  // Kept so that the caller gets its own mask back at the end.
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &set, &previous);
  ::signal(SIGPIPE, SIG_IGN);

  // Locals are destroyed in reverse order: the bridges go before the link they are attached to,
  // and the link before the world.
  World world(std::move(setup));
  WorldLink link(world, Clock::now());
  std::vector<std::unique_ptr<VirtualBridge>> bridges;
  int status = 0;
  bool started = true;
  for (int k = 0; k < options.robots && started; ++k) {
    BridgeOptions bridge_options;
    bridge_options.address = bridge_address(k);
    bridge_options.announce = true;
    bridge_options.announce_name = announce_name(k);
    bridge_options.announce_base = options.announce_base;
    bridge_options.log_capacity = kBridgeLog;
    // The sensors are read from the world before the options are moved into the bridge.
    link.with_world(Clock::now(),
                    [&](World& w) { world_link_sensors(w.sensors(k), bridge_options.sensors); });
    auto bridge = std::make_unique<VirtualBridge>(std::move(bridge_options));
    link.attach(*bridge, k);
    // A bridge that runs without an announcement counts as failed too, since the program is told
    // of its ports by announced name. It is still added to the list, so it is stopped below.
    if (bridge->start() != 1 || bridge->announced_link().empty()) {
      std::fprintf(stderr, "quibbit-sim: cannot start and announce the bridge of robot %d\n", k);
      started = false;
      status = 1;
    }
    bridges.push_back(std::move(bridge));
  }
  if (started) {
    for (int k = 0; k < options.robots; ++k) {
      const VirtualBridge& b = *bridges[static_cast<std::size_t>(k)];
      std::printf("robot %d: %s (announced as %s)\n", k, b.port_name().c_str(),
                  b.announced_link().c_str());
    }
    // The display gets the bare descriptor, so these lines must leave the stdio buffer before it
    // starts.
    std::fflush(stdout);
    DisplayLoop display(link, options.robots, options.output);
    display.start();
    // 0 means no program, and supervise() then waits for a signal; -1 means the fork failed, and
    // supervise() is skipped.
    pid_t child = 0;
    if (!options.program.empty()) {
      std::fflush(stdout);
      std::fflush(stderr);
      std::vector<std::string> own_entries;
      for (int k = 0; k < options.robots; ++k) own_entries.push_back(announce_name(k));
      child = start_program(options.program, program_environment(own_entries));
      if (child < 0) {
        std::fprintf(stderr, "quibbit-sim: cannot start %s: %s\n", options.program[0].c_str(),
                     std::strerror(errno));
        status = 1;
      }
    }
    if (child >= 0) status = supervise(child);
    // Shows the final state while the bridges are still running.
    display.stop();
  }
  // Also reached when a bridge failed to start. Stopping them before the drawing keeps their
  // traffic from changing the world afterwards.
  for (auto& bridge : bridges) bridge->stop();
  if (!options.svg.empty()) {
    int written = 0;
    link.with_world(Clock::now(), [&](World& w) { written = SvgWriter(w).write(options.svg); });
    if (written == 0) {
      std::fprintf(stderr, "quibbit-sim: cannot write %s\n", options.svg.c_str());
      // A failed picture turns only success into 1; a program's own status, say 3, is kept.
      if (status == 0) status = 1;
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return status;
}

int sim_program_main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int k = 1; k < argc; ++k) args.emplace_back(argv[k]);
  SimProgramOptions options;
  std::string error;
  if (sim_program_parse(args, options, error) == 0) {
    // Usage goes to stderr with status 2 after a mistake, but to stdout with status 0 when help
    // was asked for.
    std::fprintf(stderr, "quibbit-sim: %s\n%s", error.c_str(), sim_program_usage().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(sim_program_usage().c_str(), stdout);
    return 0;
  }
  return sim_program_run(options);
}

}  // namespace vantle::sim
