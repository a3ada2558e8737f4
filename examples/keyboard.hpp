// Single key presses from the console, for the keyboard examples.
#pragma once

namespace vantle::examples {

// Blocks until a key is pressed and returns its code without echoing it and without waiting for
// Enter, with the codes of Windows' _getch: an arrow key gives two codes, the prefix 224 and then
// 72 (up), 75 (left), 77 (right) or 80 (down). Returns -1 once the input has ended.
int getch_key();

}  // namespace vantle::examples
