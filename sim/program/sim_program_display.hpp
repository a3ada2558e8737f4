// quibbit-sim's output of what the robots do. On a terminal the bottom lines of the screen hold
// one live status line per robot, below a scrolling region where the ports and the child
// program's output go on scrolling; otherwise one log line is written per change.
#pragma once

#include <string>
#include <vector>

#include "sim/render/sim_program_status.hpp"

namespace vantle::sim {

class SimProgramDisplay {
 public:
  // Shows on standard output. `live` asks for status lines, which are used only when that is
  // a terminal tall enough for them.
  SimProgramDisplay(int robots, bool live);
  ~SimProgramDisplay();  // finish()
  SimProgramDisplay(const SimProgramDisplay&) = delete;
  SimProgramDisplay& operator=(const SimProgramDisplay&) = delete;

  bool live() const { return live_; }
  // Shows the robots' states: redraws the status lines (under `clock_line`, which tells the
  // time and the keys), or logs those that changed.
  void show(const std::vector<SimProgramStatus>& states, const std::string& clock_line = {});
  // Gives the terminal its whole screen back, leaving the last status lines in view.
  void finish();

 private:
  bool set_up_region();
  int lines() const { return robots_ + 1; }  // the clock line and one per robot
  void write_all(const std::string& text) const;

  int robots_;
  bool live_ = false;
  bool finished_ = false;
  int rows_ = 0;
  int columns_ = 0;
  std::vector<SimProgramStatus> last_;
  bool have_last_ = false;
};

}  // namespace vantle::sim
