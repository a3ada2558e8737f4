// A hand held over the world, seen by the proximity sensors though it does not stop a robot.
// A scheduled hand comes down in front of one robot on a fixed schedule, moves toward it, stays a
// moment and withdraws again; a placed hand stays where the user put it. A scheduled hand the
// user moves becomes placed. Every hand keeps a record of where it was, for the picture.
#pragma once

#include <cstddef>
#include <vector>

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

// Where a hand was from `time` on, until the next record.
struct WorldHandPlace {
  double time = 0.0;
  bool present = false;
  Vec2 a{};
  Vec2 b{};
};

class WorldHand {
 public:
  static constexpr std::size_t kHistoryCapacity = 8192;
  static constexpr double kHistoryStep = 4.0;  // mm the palm moves between records

  WorldHand(int robot, WorldHandSchedule schedule) : robot_(robot), schedule_(schedule) {}
  // A hand put down by the user: its palm's middle, the direction its face looks (the palm
  // runs across it) and the world time.
  static WorldHand placed(Vec2 middle, double facing, double time);

  // The robot a scheduled hand comes to; -1 once the hand is placed.
  int robot() const { return placed_ ? -1 : robot_; }
  bool scheduled() const { return !placed_; }
  const WorldHandSchedule& schedule() const { return schedule_; }

  // Updates a scheduled hand for the world time; a placed hand stays. When a new approach
  // begins, the path is fixed in front of the robot as it stands then: `front` is the middle of
  // its front edge and `heading` its direction.
  void update(double time, Vec2 front, double heading);
  // The user puts the hand here (present from now on, off its schedule).
  void place(Vec2 middle, double facing, double time);
  // The user takes the hand away for good.
  void remove(double time);

  bool present() const { return present_; }
  bool removed() const { return removed_; }
  Vec2 a() const { return a_; }  // ends of the palm while present
  Vec2 b() const { return b_; }
  Vec2 middle() const { return (a_ + b_) * 0.5; }
  double facing() const { return facing_; }
  // How far the palm is from where the robot's front was when the approach began.
  double distance() const { return distance_; }
  // Where the hand was over the run: one record per change of presence or kHistoryStep of
  // movement (every other one dropped when full, so the whole run still fits).
  const std::vector<WorldHandPlace>& history() const { return history_; }

 private:
  void set_palm(Vec2 middle, double facing, double width);
  void record(double time);

  int robot_ = 0;
  WorldHandSchedule schedule_;
  bool placed_ = false;
  bool removed_ = false;
  long long anchored_period_ = -1;
  Vec2 anchor_{};
  Vec2 direction_{1.0, 0.0};
  double facing_ = 0.0;
  bool present_ = false;
  double distance_ = 0.0;
  Vec2 a_{};
  Vec2 b_{};
  std::vector<WorldHandPlace> history_;
};

}  // namespace vantle::sim
