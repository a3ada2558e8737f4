// A program run as a child process for a test: its output is collected by a reader thread, its
// exit status awaited with a deadline. Either its standard output (and, if asked, its standard
// error) goes into a pipe, or standard input, output and error are a pseudo-terminal that the
// test holds and that becomes the child's controlling terminal, as when a user starts it from a
// shell. A child still running when the object goes (a failed test) is killed.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantle::test {

class PtyPair;

struct ChildOptions {
  enum class Output { kPipe, kPipeWithErrors, kTerminal };
  Output output = Output::kPipe;
  // The terminal's size (kTerminal).
  unsigned short rows = 24;
  unsigned short columns = 80;
  // Leak checking off in the child (programs that never release their handle records).
  bool no_leak_check = false;
};

// A program built beside the running test binary (in build/bin).
std::string program_path(const std::string& name);
// The running test binary itself.
std::string self_path();

class ChildProcess {
 public:
  // args[0] is the program's path; the others are its arguments.
  ChildProcess(std::vector<std::string> args, ChildOptions options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Everything written so far; on a terminal its CR LF line ends read as LF.
  std::string output();
  bool wait_for_output(std::string_view text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Waits for the child to end: its exit status, or 128 + the signal that ended it. A child that
  // does not end in time is killed with its process group, and nothing is returned. The output
  // is complete once this returns.
  std::optional<int> finish(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // From the start to the end of the child (finish must have returned).
  std::chrono::milliseconds run_time() const;

  // Bytes typed at the terminal; true when all were written.
  bool type(std::string_view keys);
  void signal(int number) const;
  // The terminal's current settings.
  termios terminal() const;

 private:
  void read_output();
  void stop_reading();
  void kill_all();

  bool on_terminal_ = false;
  std::unique_ptr<PtyPair> pty_;
  int read_fd_ = -1;
  pid_t pid_ = -1;
  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point exit_{};
  std::optional<int> status_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string output_;
};

}  // namespace vantle::test
