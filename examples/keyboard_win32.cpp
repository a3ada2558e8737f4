// Key presses on Windows: the console's own _getch already reads one key without echo and gives
// the arrow keys as a prefix code followed by the key's code.
#include <conio.h>

#include "keyboard.hpp"

namespace vantle::examples {

int getch_key() {
  return ::_getch();
}

}  // namespace vantle::examples
