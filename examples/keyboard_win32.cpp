// Key presses on Windows: the console's own _getch already reads one key without echo and gives
// the arrow keys as a prefix code followed by the key's code. It reads with the console's input
// processing off, so Ctrl+C comes as key code 3 and raises no console event: the reader raises
// SIGINT itself, which the library handles like Ctrl+C (robots released, status 1).
#include <conio.h>

#include <csignal>

#include "keyboard.hpp"

namespace vantle::examples {

namespace {

constexpr int KEY_CTRL_C = 3;

}  // namespace

int getch_key() {
  const int code = ::_getch();
  if (code == KEY_CTRL_C) std::raise(SIGINT);
  return code;
}

}  // namespace vantle::examples
