// The simulator's standard output as a terminal, on POSIX.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "sim/program/sim_program_console.hpp"

namespace vantle::sim {

// Works on the standard output descriptor itself, past stdio's buffer, to test, measure and write
// to the terminal.
bool sim_program_console_is_terminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

bool sim_program_console_size(int& rows, int& columns) {
  winsize size{};
  // A size of zero rows or columns counts as unknown, and the caller's values stay untouched.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
    return false;
  }
  rows = size.ws_row;
  columns = size.ws_col;
  return true;
}

void sim_program_console_write(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text, so each round goes on from `done`.
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace vantle::sim
