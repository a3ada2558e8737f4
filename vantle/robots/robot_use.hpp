// Marks a call that may use a robot it looked up in a group, so that a dispose on another thread
// releases a robot only once every such call that might still hold it has ended.
//
// How: two use counters and an epoch that picks one of them. A call counts itself in on the side
// the epoch names and out again at its end (two atomic additions, no lock, no allocation). A
// releaser that has taken the robot out of its group and the runner moves the epoch on and waits
// until the side it left reaches zero. A call counted on the new side began after the robot was
// taken out, so its lookup cannot find it; a call that counts itself on the old side after the
// releaser found it at zero cannot find it either (the fences below order its lookup after the
// removal). Calls that keep arriving go to the new side, so the wait ends.
//
// A use must not span a wait (a beep, a note, wait_until): a dispose would wait for it. Commands
// look the robot up again after such a wait. A thread must not release a robot inside a use.
#pragma once

#include <cstdint>

namespace vantle {

struct RobotUse {
  RobotUse();
  ~RobotUse();
  RobotUse(const RobotUse&) = delete;
  RobotUse& operator=(const RobotUse&) = delete;
  int32_t side;
};

// Counts a use in; the side to give back to _robot_use_end.
int32_t _robot_use_begin();
void _robot_use_end(int32_t side);

// For a releaser that has taken a robot out of every place a use could look it up: returns once
// every use that began before this call has ended. Never call it inside a use.
void _robot_use_wait_for_earlier();

}  // namespace vantle
