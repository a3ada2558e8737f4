// The simulator's standard output as a console, for its live status lines: whether it is a
// terminal that understands the VT escape sequences (on Windows the console's virtual-terminal
// mode is switched on for it), its size, and writing to it past the C library's buffer.
#pragma once

#include <string>

namespace vantle::sim {

// True when standard output is a terminal that takes escape sequences.
bool sim_program_console_is_terminal();
// The visible rows and columns; false when unknown.
bool sim_program_console_size(int& rows, int& columns);
// Writes all of `text` to standard output.
void sim_program_console_write(const std::string& text);

}  // namespace vantle::sim
