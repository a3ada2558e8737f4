// Text handed to toml++ with one of its faults kept away: the parser version Debian ships asks
// whether a character is white space through a table that has no answer for most letters from
// U+00A1 to U+0499 (accented Latin, Greek, Cyrillic) and two other small ranges, and then runs
// into undefined behaviour. Before parsing, those characters are swapped one for one with
// private-use characters the table does answer (so lines and columns stay as they were);
// texts read out of the file are swapped back.
#pragma once

#include <string>
#include <string_view>

namespace vantle::sim {

// The text to parse. Returns 1, or 0 with `line` (1-based) set where the text already holds
// one of the private-use characters used for the swap, which the reader then refuses.
int world_file_text_guard(std::string_view text, std::string& out, int& line);

// A text read from the guarded file, with the swapped characters put back.
std::string world_file_text_restore(std::string_view text);

}  // namespace vantle::sim
