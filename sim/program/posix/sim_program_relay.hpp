// The standard output of the program quibbit-sim runs, when quibbit-sim's own is not a
// terminal: the program writes to a pseudo-terminal, so its C library buffers line by line as
// on a console, and a thread copies what it writes on to quibbit-sim's output, in order. Text
// after the last line end is held back briefly (bounded in time and size) so that whole lines
// usually pass together. Without it a program's own printf lines would come out in a block at
// its end, after the library's flushed ones.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>

namespace vantle::sim {

class SimProgramRelay {
 public:
  explicit SimProgramRelay(int out_fd) : out_fd_(out_fd) {}
  ~SimProgramRelay();  // finish()
  SimProgramRelay(const SimProgramRelay&) = delete;
  SimProgramRelay& operator=(const SimProgramRelay&) = delete;

  // Opens the terminal. 1 done, 0 failed (the program then keeps the simulator's output).
  int open();
  // The terminal side the program gets as its standard output; -1 before open().
  int program_fd() const { return slave_fd_; }
  // Starts copying; call after the program has its own copy of program_fd(). When the output
  // is a pipe whose reader has gone, the program gets the SIGPIPE it would have got writing to
  // the pipe itself.
  void start(pid_t program);
  // Copies what is left once the program has ended and stops.
  void finish();

 private:
  void run();
  void write_out(const char* data, std::size_t size);

  int out_fd_;
  int master_fd_ = -1;
  int slave_fd_ = -1;
  pid_t program_ = -1;
  bool broken_ = false;  // the output's reader is gone; the rest is dropped
  std::atomic<bool> program_ended_{false};
  std::thread thread_;
  std::string pending_;  // text after the last line end, held back briefly
};

}  // namespace vantle::sim
