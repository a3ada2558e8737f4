// Runs on POSIX: one process group per run (setsid), limits by setrlimit, bubblewrap around it
// where that works, and this process as the subreaper of everything a run starts, so that a
// process that leaves its group is handed back here when its parent ends and can be found by
// its run's mark in its environment, and ended.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tools/quibbit_check/check_run.hpp"

// Starts a list of commands in parallel, caps what each may use, collects what it prints and
// records how it ended. Choosing the box comes first: bubblewrap is looked for on PATH and tried
// once with a trivial command. The runner then loops in one thread: fill free slots, read the
// pipes, collect ended children, enforce deadlines, and clean up after a run whose main process is
// gone. An outcome has the index of its run, and that index also travels in the run's environment,
// so a stray process can be charged to the run it came from.
extern char** environ;

namespace vantle::check {
namespace {

// Run 3 carries VANTLE_CHECK_RUN=3. The trailing '=' is part of the prefix test, so a variable
// with a longer name does not match.
constexpr const char* kMark = "VANTLE_CHECK_RUN=";
constexpr double kTermGrace = 2.0;  // s between asking a run to end and ending it
constexpr long kChunk = 64 * 1024;

// The steady clock, so that setting the system time neither shortens nor stretches a deadline.
double now_s() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A prefix test, so the path must already be resolved: a link elsewhere that leads into /tmp would
// look visible. /tmp/a is hidden by the box's own /tmp, while /tmpfiles/a is not.
bool visible_in_box(const std::string& path) {
  // The box has a /tmp of its own; everything else is the system, read-only.
  return path.rfind("/tmp/", 0) != 0 && path != "/tmp";
}

std::string absolute(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  // A path that does not exist cannot be resolved and is handed on as given.
  if (real == nullptr) return path;
  std::string out(real);
  std::free(real);
  return out;
}

// bwrap applies its mounts in the order given, so the order here matters: the read-only root
// first, then the empty /tmp over it, then the folders that must show through either of them.
std::vector<std::string> boxed_command(const CheckSandbox& sandbox, const CheckRun& run) {
  if (!sandbox.bwrap) return run.command;
  std::vector<std::string> cmd = {sandbox.bwrap_path,
                                  "--die-with-parent",
                                  "--unshare-pid",
                                  "--unshare-net",
                                  "--unshare-ipc",
                                  "--unshare-uts",
                                  "--ro-bind",
                                  "/",
                                  "/",
                                  "--dev",
                                  "/dev",
                                  "--proc",
                                  "/proc",
                                  "--tmpfs",
                                  "/tmp"};
  for (const std::string& path : run.readable) {
    const std::string real = absolute(path);
    // The root mount already shows it read-only; just what the empty /tmp hides needs a mount of
    // its own. /home/u/a.py is skipped, /tmp/u/a.py is bound.
    if (visible_in_box(real)) continue;
    cmd.insert(cmd.end(), {"--ro-bind", real, real});
  }
  // Bound wherever they are, since the root is read-only. They come after the readable paths, so a
  // folder named in both lists ends up writable.
  for (const std::string& path : run.writable) {
    const std::string real = absolute(path);
    cmd.insert(cmd.end(), {"--bind", real, real});
  }
  // A working folder under /tmp does not exist inside the box unless it happens to be bound, so
  // such a run starts in "/" instead.
  char here[4096];
  if (::getcwd(here, sizeof here) == nullptr || !visible_in_box(here)) {
    cmd.insert(cmd.end(), {"--chdir", "/"});
  }
  // Ends bwrap's own options; what follows is the command, even if a word in it begins with a
  // dash.
  cmd.push_back("--");
  cmd.insert(cmd.end(), run.command.begin(), run.command.end());
  return cmd;
}

// The real user's processes now, so that a per-user process limit leaves room for them.
long processes_of_user(uid_t uid) {
  long count = 0;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    struct stat st {};
    // A process may end between the listing and this call; stat then fails and it is not counted.
    if (::stat((std::string("/proc/") + entry->d_name).c_str(), &st) == 0 && st.st_uid == uid) {
      ++count;
    }
  }
  ::closedir(dir);
  return count;
}

struct Proc {
  pid_t pid = 0;
  pid_t ppid = 0;
  pid_t pgid = 0;
};

// Finds direct children by scanning /proc, which also shows orphans that the kernel has handed to
// `parent`. An unreadable /proc gives an empty list.
std::vector<Proc> children_of(pid_t parent) {
  std::vector<Proc> found;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return found;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string text;
    std::getline(stat, text);
    // The program's name stands in parentheses and may itself hold spaces and parentheses, so
    // fields are read after the last one. "812 (a) b) S 700 640" leaves "S 700 640": state S,
    // parent 700, group 640.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    char state = 0;
    Proc p;
    p.pid = static_cast<pid_t>(std::atol(entry->d_name));
    rest >> state >> p.ppid >> p.pgid;
    // A process that ended meanwhile gives no complete line and is left out.
    if (rest && p.ppid == parent) found.push_back(p);
  }
  ::closedir(dir);
  return found;
}

// The run a process was started for, from the mark in its environment; -1 if none.
long mark_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string entry;
  const std::string mark(kMark);
  // Entries in environ are separated by NUL bytes, not newlines. The first match wins, which is
  // why start() drops an inherited mark.
  while (std::getline(file, entry, '\0')) {
    if (entry.rfind(mark, 0) == 0) return std::atol(entry.c_str() + mark.size());
  }
  return -1;
}

// A run from its fork until finish(). The pipe may close before the process ends or stay open
// after it, so `out_fd` and `exited` are tracked apart. `kill_at` stays 0 until the run has been
// asked to end.
struct Active {
  std::size_t index = 0;
  pid_t pid = 0;  // also its process group
  int out_fd = -1;
  double deadline = 0.0;
  double kill_at = 0.0;  // when asked to end: when it is ended
  bool exited = false;
};

// Good for one call of run(), which gives the outcomes away. `outcomes_` gets its full size at
// construction and is not resized, so an index or a reference into it holds throughout.
class Runner {
 public:
  Runner(const std::vector<CheckRun>& runs, const CheckLimits& limits, const CheckSandbox& sandbox)
      : runs_(runs), limits_(limits), sandbox_(sandbox), outcomes_(runs.size()) {}

  std::vector<CheckOutcome> run() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::signal(SIGPIPE, SIG_IGN);
    // Left at 0 for root, which start() takes as no process limit. Otherwise, with 200 processes
    // already there and 4 jobs, the limit is 200 + 256 + 64 = 520.
    if (::geteuid() != 0) {
      // Counted per user: room for what already runs and a few dozen processes per run.
      nproc_ = processes_of_user(::getuid()) + 64L * limits_.jobs + 64;
    }
    std::size_t next = 0;
    while (next < runs_.size() || !active_.empty()) {
      // At least one slot, even for a job count of 0 or less, or the outer loop would never end. A
      // run that fails to start takes no slot, so the next one is tried at once.
      while (active_.size() < static_cast<std::size_t>(std::max(1, limits_.jobs)) &&
             next < runs_.size()) {
        start(next++);
      }
      wait_a_while();
      reap();
      const double now = now_s();
      for (std::size_t k = 0; k < active_.size();) {
        Active& a = active_[k];
        CheckOutcome& out = outcomes_[a.index];
        // `timed_out` makes this happen once. A run with a 60 s limit that began at 100 gets
        // SIGTERM at about 160 and, if still there, SIGKILL from about 162 on.
        if (!a.exited && !out.timed_out && now >= a.deadline) {
          out.timed_out = true;
          ::kill(-a.pid, SIGTERM);  // the simulator passes it on and still draws the run
          a.kill_at = now + kTermGrace;
        }
        if (!a.exited && a.kill_at > 0.0 && now >= a.kill_at) ::kill(-a.pid, SIGKILL);
        if (a.exited) {
          // Must come before the erase: finish() works on this entry, and the reference `a` is
          // dead afterwards. `k` stays put because the next entry moves into its place.
          finish(a);
          active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(k));
        } else {
          ++k;
        }
      }
    }
    // No run is active now, so whatever is still a child of this process is a leftover.
    sweep(true);
    return std::move(outcomes_);
  }

 private:
  void start(std::size_t index) {
    const CheckRun& run = runs_[index];
    CheckOutcome& out = outcomes_[index];
    const std::vector<std::string> command = boxed_command(sandbox_, run);
    // Argument and environment strings are complete before their pointers are taken, and before
    // the fork. Adding to a vector later could move its strings and leave the pointers dangling.
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      // A mark inherited from an outer check would be found first by mark_of() and charge strays
      // to the wrong run.
      if (std::strncmp(*e, kMark, std::strlen(kMark)) != 0) env_text.emplace_back(*e);
    }
    env_text.insert(env_text.end(), run.environment.begin(), run.environment.end());
    env_text.push_back(kMark + std::to_string(index));
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int fds[2];
    // Close-on-exec keeps this pipe out of runs started later; a copy held there would delay the
    // end of file. dup2 clears the flag on the child's own stdout and stderr.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      out.start_error = std::strerror(errno);
      return;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      out.start_error = std::strerror(errno);
      ::close(fds[0]);
      ::close(fds[1]);
      return;
    }
    if (pid == 0) {
      ::setsid();
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the parent died before the death signal was requested, that signal would never come, so
      // the child checks and leaves.
      if (::getppid() != parent) ::_exit(126);
      const int null_fd = ::open("/dev/null", O_RDONLY);
      if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
      ::dup2(fds[1], STDOUT_FILENO);
      ::dup2(fds[1], STDERR_FILENO);
      rlimit core{0, 0};
      ::setrlimit(RLIMIT_CORE, &core);
      if (limits_.memory_mb > 0) {
        const rlim_t bytes = static_cast<rlim_t>(limits_.memory_mb) * 1024 * 1024;
        rlimit as{bytes, bytes};
        ::setrlimit(RLIMIT_AS, &as);
      }
      if (nproc_ > 0) {
        rlimit np{static_cast<rlim_t>(nproc_), static_cast<rlim_t>(nproc_)};
        ::setrlimit(RLIMIT_NPROC, &np);
      }
      // A blocked signal mask and an ignored SIGPIPE both survive execve, so the program gets the
      // defaults back.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      ::execve(argv[0], argv.data(), envp.data());
      // By now stderr is the pipe, so this text ends up in the run's output. Such a run counts as
      // started and ends with status 127.
      const char* why = "quibbit-check: cannot start the run\n";
      const ssize_t ignored = ::write(STDERR_FILENO, why, std::strlen(why));
      (void)ignored;
      ::_exit(127);
    }
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    out.started = true;
    Active a;
    a.index = index;
    a.pid = pid;
    a.out_fd = fds[0];
    a.deadline = now_s() + run.real_limit_s;
    active_.push_back(a);
  }

  // With each pipe already closed the poll has nothing to watch and is a plain 20 ms pause.
  void wait_a_while() {
    std::vector<pollfd> fds;
    for (const Active& a : active_) {
      if (a.out_fd >= 0) fds.push_back({a.out_fd, POLLIN, 0});
    }
    // Children ending are looked for at this pace; reading output wakes it at once.
    ::poll(fds.data(), fds.size(), 20);
    for (Active& a : active_) drain(a);
  }

  void drain(Active& a) {
    if (a.out_fd < 0) return;
    CheckOutcome& out = outcomes_[a.index];
    char buffer[kChunk];
    for (;;) {
      const ssize_t n = ::read(a.out_fd, buffer, sizeof buffer);
      if (n > 0) {
        // With a limit of 1000 bytes and 900 kept, a read of 300 finds room for 100: those are
        // kept, the rest is dropped and the run is ended. Reaching the limit exactly does not
        // count as flooding.
        const std::size_t room =
            out.output.size() < static_cast<std::size_t>(limits_.output_bytes)
                ? static_cast<std::size_t>(limits_.output_bytes) - out.output.size()
                : 0;
        out.output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
        if (static_cast<std::size_t>(n) > room && !out.flooded) {
          out.flooded = true;
          ::kill(-a.pid, SIGKILL);
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // End of file: no process holds the write end any more. With nothing to read for now, n is
      // negative and the pipe stays open for the next pass.
      if (n == 0) {
        ::close(a.out_fd);
        a.out_fd = -1;
      }
      return;
    }
  }

  // Every child that ended, the runs' own among them: their statuses are kept here, whichever
  // wait finds them.
  void reap() {
    int status = 0;
    pid_t pid = 0;
    // Asks for any child, since adopted orphans must be collected too or they would stay as
    // zombies. A pid that matches no run is such an orphan, and its status is dropped.
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
      for (Active& a : active_) {
        if (a.pid != pid) continue;
        a.exited = true;
        CheckOutcome& out = outcomes_[a.index];
        // Just one of the two is set: a run ended by signal 11 has signal 11 and keeps exit_code
        // -1.
        if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
      }
    }
  }

  bool is_active_group(pid_t pgid) const {
    // A run whose main process has ended no longer protects its group, so the sweep in finish()
    // can take what is left of it.
    return std::any_of(active_.begin(), active_.end(),
                       [&](const Active& a) { return !a.exited && a.pid == pgid; });
  }

  // Ends the processes handed back to us that belong to no running group, counting each against
  // the run that started it. At the very end, every one of them.
  void sweep(bool all) {
    // Ending a process hands its own children to this one, so the scan repeats until a round finds
    // nothing. The cap, 50 rounds with 10 ms pauses, keeps an unending supply from holding up the
    // check.
    for (int round = 0; round < 50; ++round) {
      bool any = false;
      for (const Proc& p : children_of(::getpid())) {
        if (std::any_of(active_.begin(), active_.end(),
                        [&](const Active& a) { return a.pid == p.pid; })) {
          continue;
        }
        if (!all && is_active_group(p.pgid)) continue;
        // Read before the kill, because the environment cannot be read once the process is gone.
        const long mark = mark_of(p.pid);
        ::kill(p.pid, SIGKILL);
        any = true;
        // A killed process can show up again in the next round; `counted_` keeps it from being
        // charged twice. The range check matters because a process can write any number into its
        // own environment.
        if (mark >= 0 && static_cast<std::size_t>(mark) < outcomes_.size() &&
            !counted_.count(p.pid)) {
          counted_.insert(p.pid);
          ++outcomes_[static_cast<std::size_t>(mark)].escaped;
        }
      }
      reap();
      if (!any) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void finish(Active& a) {
    ::kill(-a.pid, SIGKILL);
    // Wait for the group to go, so that whatever it left is handed back before the sweep.
    const double until = now_s() + 2.0;
    // Signal 0 sends nothing and just tests whether the group exists. Zombies still count as
    // members, so reap() has to run inside the loop. It changes flags but not the size of
    // `active_`, which keeps `a` valid.
    while (::kill(-a.pid, 0) == 0 && now_s() < until) {
      drain(a);
      reap();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // What is still in the pipe; a process that escaped may hold it open, so no waiting for EOF.
    drain(a);
    if (a.out_fd >= 0) ::close(a.out_fd);
    a.out_fd = -1;
    sweep(false);
  }

  // Held by reference, so the caller's list must outlive the runner.
  const std::vector<CheckRun>& runs_;
  CheckLimits limits_;
  CheckSandbox sandbox_;
  std::vector<CheckOutcome> outcomes_;
  std::vector<Active> active_;
  std::set<pid_t> counted_;
  long nproc_ = 0;
};

// Being installed is not enough, as the system may refuse the namespaces. The probe therefore goes
// through boxed_command(), with the same options a real run gets.
bool bwrap_starts(const std::string& bwrap) {
  CheckSandbox probe{true, bwrap, ""};
  CheckRun run;
  run.command = {"/bin/true"};
  const std::vector<std::string> cmd = boxed_command(probe, run);
  std::vector<char*> argv;
  for (const std::string& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, STDOUT_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string find_bwrap() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::istringstream in(dirs);
  std::string dir;
  while (std::getline(in, dir, ':')) {
    // An empty entry in PATH means the current folder. The result contains a slash, which execv
    // needs since it does not search PATH.
    const std::string candidate = (dir.empty() ? "." : dir) + "/bwrap";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace

int check_sandbox_choose(CheckIsolation wanted, CheckSandbox& out, std::string& error) {
  out = CheckSandbox{};
  out.name = "process group";
  if (wanted == CheckIsolation::kGroup) return 1;
  const std::string bwrap = find_bwrap();
  if (!bwrap.empty() && bwrap_starts(bwrap)) {
    out.bwrap = true;
    out.bwrap_path = bwrap;
    out.name = "bubblewrap";
    return 1;
  }
  // Reached when bubblewrap is absent or failed its probe. That is an error just when it was
  // demanded; otherwise the process group set above stands.
  if (wanted == CheckIsolation::kBwrap) {
    error = bwrap.empty() ? "bubblewrap (bwrap) is not installed"
                          : "bubblewrap (bwrap) cannot start here (user namespaces refused?)";
    return 0;
  }
  return 1;
}

std::vector<CheckOutcome> check_run_all(const std::vector<CheckRun>& runs,
                                        const CheckLimits& limits, const CheckSandbox& sandbox) {
  return Runner(runs, limits, sandbox).run();
}

std::string check_signal_name(int signal) {
  // Gives "KILL" for 9, hence "SIGKILL". A number without an abbreviation gives null and is
  // reported as a number.
  const char* abbrev = ::sigabbrev_np(signal);
  if (abbrev != nullptr) return std::string("SIG") + abbrev;
  return "signal " + std::to_string(signal);
}

}  // namespace vantle::check

namespace vantle::check {

std::string check_own_folder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
}

// Captures stdout alone and has no time limit, so it suits programs known to end. The first word
// must be a path, as PATH is not searched. A failed start gives "".
std::string check_capture(const std::vector<std::string>& command) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "";
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    // Tested before the append, so the text can pass 1 MiB by up to one buffer before reading
    // stops.
    if (n < 0 || text.size() > (1u << 20)) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  // After a failed fork pid is -1, which waitpid would take as any child.
  if (pid > 0) ::waitpid(pid, &status, 0);
  return text;
}

}  // namespace vantle::check
