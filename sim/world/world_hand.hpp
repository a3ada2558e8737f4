// A hand that, on a fixed schedule, comes down in front of one robot, moves toward it, stays a
// moment and withdraws again. It is seen by the proximity sensors but does not stop the robot.
#pragma once

#include "sim/world/world_vec2.hpp"

namespace vantle::sim {

// Times in seconds within each period, distances in mm from the robot's front.
struct WorldHandSchedule {
  double period = 5.0;
  double delay = 0.0;     // world time before the first period begins
  double absent = 1.5;    // away at the start of each period
  double approach = 1.0;  // from `far` to `near`
  double hold = 1.0;      // at `near`
  double withdraw = 1.0;  // from `near` back to `far`, then away for the rest of the period
  double far = 150.0;
  double near = 20.0;
  double width = 70.0;  // the palm, across the robot's heading
};

class WorldHand {
 public:
  WorldHand(int robot, WorldHandSchedule schedule) : robot_(robot), schedule_(schedule) {}

  int robot() const { return robot_; }
  const WorldHandSchedule& schedule() const { return schedule_; }

  // Updates the hand for the world time. When a new approach begins, the path is fixed in
  // front of the robot as it stands then: `front` is the middle of its front edge and
  // `heading` its direction.
  void update(double time, Vec2 front, double heading);

  bool present() const { return present_; }
  Vec2 a() const { return a_; }  // ends of the palm while present
  Vec2 b() const { return b_; }
  // How far the palm is from where the robot's front was when the approach began.
  double distance() const { return distance_; }

 private:
  int robot_ = 0;
  WorldHandSchedule schedule_;
  long long anchored_period_ = -1;
  Vec2 anchor_{};
  Vec2 direction_{1.0, 0.0};
  bool present_ = false;
  double distance_ = 0.0;
  Vec2 a_{};
  Vec2 b_{};
};

}  // namespace vantle::sim
