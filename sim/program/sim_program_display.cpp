// Terminal status lines with a scrolling region (DECSTBM), or plain log lines.
#include "sim/program/sim_program_display.hpp"

#include <algorithm>
#include <cstdio>

#include "sim/program/sim_program_console.hpp"

namespace vantle::sim {

// Shows robot states in one of two ways, chosen once in the constructor: status rows pinned under
// a scroll region, or log lines. The live way needs a terminal and a successful set_up_region(),
// whose remembered screen size show() refreshes on each call. The log way compares each state with
// the previous call's. finish() undoes the region once, also from the destructor, and show() does
// nothing afterwards.
SimProgramDisplay::SimProgramDisplay(int robots, bool live) : robots_(robots) {
  live_ = live && sim_program_console_is_terminal() && set_up_region();
}

SimProgramDisplay::~SimProgramDisplay() {
  finish();
}

void SimProgramDisplay::write_all(const std::string& text) const {
  sim_program_console_write(text);
}

bool SimProgramDisplay::set_up_region() {
  int rows = 0;
  int columns = 0;
  // Two robots make lines() 3, so 6 rows are the least accepted, leaving three to scroll.
  if (!sim_program_console_size(rows, columns) || rows < lines() + 3) return false;
  rows_ = rows;
  columns_ = columns;
  // Make room below the cursor, then confine scrolling to the rows above the status lines.
  // Setting the region moves the cursor, so it is saved and restored around it.
  std::string text(static_cast<std::size_t>(lines()), '\n');
  char buffer[64];
  std::snprintf(buffer, sizeof buffer,
                "\x1b[%dA\x1b"
                "7\x1b[1;%dr\x1b"
                "8",
                lines(), rows_ - lines());
  text += buffer;
  write_all(text);
  return true;
}

void SimProgramDisplay::show(const std::vector<SimProgramStatus>& states,
                             const std::string& clock_line) {
  if (finished_) return;
  if (live_) {
    int rows = rows_;
    int columns = columns_;
    // A resized terminal needs its region set anew, since the status rows are counted from the
    // bottom.
    if (sim_program_console_size(rows, columns) && (rows != rows_ || columns != columns_)) {
      // rows_ keeps its old value here, so the next call tries again.
      if (rows < lines() + 3) return;
      rows_ = rows;
      columns_ = columns;
      char region[32];
      std::snprintf(region, sizeof region,
                    "\x1b"
                    "7\x1b[1;%dr\x1b"
                    "8",
                    rows_ - lines());
      write_all(region);
    }
    std::string text =
        "\x1b"
        "7";
    char top[32];
    std::snprintf(top, sizeof top, "\x1b[%d;1H", rows_ - lines() + 1);
    text += top;
    text += clock_line.substr(0, static_cast<std::size_t>(std::max(columns_ - 1, 0)));
    text += "\x1b[K";
    for (int k = 0; k < robots_ && k < static_cast<int>(states.size()); ++k) {
      char move[32];
      // With 24 rows and two robots the region is rows 1 to 21, the clock line row 22, the robots
      // rows 23 and 24.
      std::snprintf(move, sizeof move, "\x1b[%d;1H", rows_ - robots_ + 1 + k);
      text += move;
      text += states[static_cast<std::size_t>(k)].status_line(k, columns_ - 1);
      text += "\x1b[K";
    }
    text +=
        "\x1b"
        "8";
    write_all(text);
    return;
  }
  std::string text;
  for (std::size_t k = 0; k < states.size(); ++k) {
    // The first call logs every robot, as there is nothing to compare with.
    if (have_last_ && k < last_.size() && states[k].same_doing(last_[k])) continue;
    text += states[k].log_line(static_cast<int>(k));
    text += '\n';
  }
  if (!text.empty()) write_all(text);
  last_ = states;
  have_last_ = true;
}

void SimProgramDisplay::finish() {
  if (finished_) return;
  finished_ = true;
  if (!live_) return;
  char text[48];
  // Whole screen scrolls again; the cursor goes below the status lines.
  std::snprintf(text, sizeof text,
                "\x1b"
                "7\x1b[r\x1b"
                "8\x1b[%d;1H\n",
                rows_);
  write_all(text);
}

}  // namespace vantle::sim
