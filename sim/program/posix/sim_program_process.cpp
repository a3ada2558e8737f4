// The program quibbit-sim runs, and its signals, on POSIX.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sim/bridge/own_ports.hpp"
#include "sim/program/posix/sim_program_relay.hpp"
#include "sim/program/sim_program_process.hpp"
#include "vantle/platform/sim_clock_record.hpp"

extern char** environ;

namespace vantle::sim {
namespace {

constexpr int kKillAfterInterrupts = 3;

sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGCHLD);
  return set;
}

sigset_t g_previous_mask;

// This environment, telling the program which announced ports are this simulator's own (the
// library lists them first) and how many robots there are, in place of whatever an outer
// simulator told us.
std::vector<std::string> program_environment(const std::vector<std::string>& own_entries,
                                             const std::string& clock) {
  const std::string own_prefix = std::string(kOwnPortsVariable) + "=";
  const std::string robots_prefix = std::string(kRobotCountVariable) + "=";
  const std::string clock_prefix = std::string(kSimClockVariable) + "=";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.rfind(own_prefix, 0) != 0 && entry.rfind(robots_prefix, 0) != 0 &&
        entry.rfind(clock_prefix, 0) != 0) {
      env.emplace_back(*e);
    }
  }
  env.push_back(own_prefix + own_ports_value(own_entries));
  env.push_back(robots_prefix + std::to_string(own_entries.size()));
  if (!clock.empty()) env.push_back(clock_prefix + clock);
  return env;
}

// Starts the program with the signal mask and handlers a fresh program expects, its standard
// output on `out_fd` and its standard input on `in_fd` unless they are -1, and `environment`. -1 if
// fork failed; a program that cannot be executed exits with 127.
pid_t start_program(const std::vector<std::string>& program,
                    const std::vector<std::string>& environment, int out_fd, int in_fd) {
  std::vector<char*> argv;
  for (const std::string& arg : program) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The environment is made before fork: other threads may hold the allocator's lock then.
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (out_fd >= 0) ::dup2(out_fd, STDOUT_FILENO);
  if (in_fd >= 0) ::dup2(in_fd, STDIN_FILENO);
  environ = envp.data();  // execvp searches PATH as before and passes this on
  sigset_t none;
  sigemptyset(&none);
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGHUP, SIG_DFL);
  ::signal(SIGPIPE, SIG_DFL);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execvp(argv[0], argv.data());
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
      const pid_t done = ::waitpid(child, &status, WNOHANG);
      if (done == child) return exit_status_of(status);
    }
    siginfo_t info{};
    const timespec timeout{0, 200 * 1000 * 1000};
    const int sig = ::sigtimedwait(&set, &info, &timeout);
    if (sig < 0 || sig == SIGCHLD) continue;
    if (child <= 0) return 0;
    if (sig == SIGINT) {
      ++interrupts;
      // A terminal's interrupt reaches the whole foreground group, the program included.
      const bool from_terminal = info.si_code == SI_KERNEL;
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

SimProgramProcess::SimProgramProcess() {
  // Signals are taken synchronously by the thread that runs the program; every thread started
  // from here on inherits the blocked mask.
  const sigset_t set = handled_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, &g_previous_mask);
  ::signal(SIGPIPE, SIG_IGN);
}

SimProgramProcess::~SimProgramProcess() {
  ::pthread_sigmask(SIG_SETMASK, &g_previous_mask, nullptr);
}

int SimProgramProcess::run(const std::vector<std::string>& program,
                           const std::vector<std::string>& own_entries, const std::string& clock) {
  pid_t child = 0;
  int status = 0;
  SimProgramRelay relay(STDOUT_FILENO);
  if (!program.empty()) {
    std::fflush(stdout);
    std::fflush(stderr);
    const bool relayed = ::isatty(STDOUT_FILENO) == 0 && relay.open() == 1;
    const int null_input = input_closed_ ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
    child = start_program(program, program_environment(own_entries, clock),
                          relayed ? relay.program_fd() : -1, null_input);
    if (null_input >= 0) ::close(null_input);
    if (relayed && child > 0) relay.start(child);
    if (child < 0) {
      std::fprintf(stderr, "quibbit-sim: cannot start %s: %s\n", program[0].c_str(),
                   std::strerror(errno));
      status = 1;
    }
  }
  if (child >= 0) status = supervise(child);
  relay.finish();
  return status;
}

void SimProgramProcess::end_program() {
  // Taken by the supervising loop like a SIGTERM sent from outside: passed on to the program.
  ::kill(::getpid(), SIGTERM);
}

bool SimProgramProcess::interactive() {
  return ::isatty(STDIN_FILENO) == 1;
}

unsigned SimProgramProcess::id() {
  return static_cast<unsigned>(::getpid());
}

}  // namespace vantle::sim
