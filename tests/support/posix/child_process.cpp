/*
 * Starts a program with fork and execve and gathers its output for a test. The constructor sets up
 * the pipe or pseudo-terminal, launches the child and starts a reader thread, which appends to
 * output_ under mutex_ while the test thread polls copies of it. finish reaps the child, stores
 * its result in status_ and then joins the reader, so the output is complete. The destructor does
 * the same work for a child that was never finished, killing it first.
 */
#include "support/posix/child_process.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include "support/posix/pty_pair.hpp"

extern char** environ;

namespace vantle::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string self_path() {
  char self[PATH_MAX];
  // readlink adds no terminator, so the length it returns sets the string's size; a failure gives
  // an empty string.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return n <= 0 ? std::string() : std::string(self, static_cast<std::size_t>(n));
}

std::string program_path(const std::string& name) {
  const std::string self = self_path();
  if (self.empty()) return name;
  // From /a/bin/tests the name demo gives /a/bin/demo. Without a slash, npos + 1 wraps to 0 and
  // the bare name remains.
  return self.substr(0, self.rfind('/') + 1) + name;
}

ChildProcess::ChildProcess(std::vector<std::string> args, ChildOptions options)
    : on_terminal_(options.output == ChildOptions::Output::kTerminal) {
  int slave = -1;
  int pipe_ends[2] = {-1, -1};
  if (on_terminal_) {
    pty_ = std::make_unique<PtyPair>();
    if (!pty_->ok()) return;
    // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal.
    slave = ::open(pty_->slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return;
    const winsize size{options.rows, options.columns, 0, 0};
    ::ioctl(slave, TIOCSWINSZ, &size);
    read_fd_ = pty_->master();
  } else {
    // Both ends close on exec, but the copies dup2 makes in the child do not, so the program keeps
    // just its standard streams.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return;
    read_fd_ = pipe_ends[0];
  }

  // Everything the child needs is prepared before fork: after it, only exec-safe calls.
  std::vector<std::string> env;
  bool asan_set = false;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // Options already set are kept and extended: ASAN_OPTIONS=a=1 becomes
    // ASAN_OPTIONS=a=1:detect_leaks=0.
    if (options.no_leak_check && entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      entry += ":detect_leaks=0";
      asan_set = true;
    }
    env.push_back(std::move(entry));
  }
  if (options.no_leak_check && !asan_set) env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  std::vector<char*> argv;
  // These pointers refer into args, which must stay unchanged until execve has used them.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const bool with_errors = options.output == ChildOptions::Output::kPipeWithErrors;

  start_ = Clock::now();
  pid_ = ::fork();
  if (pid_ == 0) {
    // setsid must come first: only a session leader without a terminal can take one with
    // TIOCSCTTY. It also makes the child's pid its group id, which kill_all relies on.
    if (on_terminal_) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, STDIN_FILENO);
      ::dup2(slave, STDOUT_FILENO);
      ::dup2(slave, STDERR_FILENO);
    } else {
      ::dup2(pipe_ends[1], STDOUT_FILENO);
      if (with_errors) ::dup2(pipe_ends[1], STDERR_FILENO);
    }
    // A blocked signal mask and ignored signals survive execve, so they are reset here rather than
    // inherited from the test.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent must give up its copies of the child's ends, or the reader would never see the
  // output end.
  if (slave >= 0) ::close(slave);
  if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
  if (pid_ < 0) return;
  reader_ = std::thread([this] { read_output(); });
}

ChildProcess::~ChildProcess() {
  // Once status_ is set the child has been reaped and its pid may belong to another process, so it
  // must not be signalled.
  if (pid_ > 0 && !status_) {
    kill_all();
    ::waitpid(pid_, nullptr, 0);
  }
  stop_reading();
  // On a terminal read_fd_ is the master, which pty_ owns and closes.
  if (!on_terminal_ && read_fd_ >= 0) ::close(read_fd_);
}

void ChildProcess::kill_all() {
  ::kill(-pid_, SIGKILL);  // a terminal child leads a process group of its own
  ::kill(pid_, SIGKILL);
}

std::string ChildProcess::output() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!on_terminal_) return output_;
  std::string text;
  text.reserve(output_.size());
  for (std::size_t k = 0; k < output_.size(); ++k) {
    // Only a CR directly before LF is dropped; a lone CR, or one at the end whose LF has not
    // arrived yet, stays.
    if (output_[k] == '\r' && k + 1 < output_.size() && output_[k + 1] == '\n') continue;
    text.push_back(output_[k]);
  }
  return text;
}

bool ChildProcess::wait_for_output(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The search covers all output since the start, so text that came before this call counts too.
    if (output().find(text) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

std::optional<int> ChildProcess::finish(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto end = Clock::now() + timeout;
  while (!status_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // An exit with 3 gives 3; an end by SIGKILL gives 128 + 9 = 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      exit_ = Clock::now();
      break;
    }
    if (done < 0 || Clock::now() >= end) {
      kill_all();
      ::waitpid(pid_, nullptr, 0);
      // The -1 is remembered, so later calls also return nothing instead of waiting for a reaped
      // child.
      status_ = -1;
      exit_ = Clock::now();
      stop_reading();
      return std::nullopt;
    }
    std::this_thread::sleep_for(5ms);
  }
  stop_reading();
  if (*status_ < 0) return std::nullopt;
  return status_;
}

std::chrono::milliseconds ChildProcess::run_time() const {
  // exit_ is when finish noticed the end, so calling finish late lengthens the result.
  return std::chrono::duration_cast<std::chrono::milliseconds>(exit_ - start_);
}

bool ChildProcess::type(std::string_view keys) {
  if (!on_terminal_) return false;
  const ssize_t n = ::write(pty_->master(), keys.data(), keys.size());
  return n == static_cast<ssize_t>(keys.size());
}

void ChildProcess::signal(int number) const {
  ::kill(pid_, number);
}

termios ChildProcess::terminal() const {
  termios settings{};
  if (on_terminal_) ::tcgetattr(pty_->master(), &settings);
  return settings;
}

void ChildProcess::read_output() {
  char buffer[4096];
  for (;;) {
    pollfd p{read_fd_, POLLIN, 0};
    // The 50 ms limit lets the loop look at stop_ even when no output comes.
    const int ready = ::poll(&p, 1, 50);
    if (ready > 0 && (p.revents & POLLIN) != 0) {
      // 0 or EIO: the pipe's writers are gone, or no process has the terminal open any more.
      const ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // Tested after POLLIN, so bytes written before a hang-up are still read.
    if (ready > 0 && (p.revents & (POLLHUP | POLLERR)) != 0) break;
    if (stop_.load(std::memory_order_acquire)) break;
  }
}

// Lets the reader take what is still waiting, then ends it. A descendant that keeps the output
// open cannot hold the test up for long.
void ChildProcess::stop_reading() {
  if (!reader_.joinable()) return;
  const auto deadline = Clock::now() + 2s;
  // FIONREAD reporting 0 means the reader has taken all that was waiting; the join below then
  // makes sure its last chunk is in output_.
  while (Clock::now() < deadline) {
    int waiting = 0;
    if (::ioctl(read_fd_, FIONREAD, &waiting) != 0 || waiting == 0) break;
    std::this_thread::sleep_for(10ms);
  }
  stop_.store(true, std::memory_order_release);
  reader_.join();
}

}  // namespace vantle::test
