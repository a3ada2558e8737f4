// The robot's own line tracer as the simulated robot runs it. Continuous modes follow the line
// under the robot; manoeuvre modes drive to the next crossing and turn there, reporting their
// progress through the line-tracer state byte.
//
// Modes: 0 off; 1, 2, 3 follow the line (going straight over crossings, turning where the line
// ends); 4 and 11 next crossing then left; 5 and 12 then right; 6 and 13 straight through to the
// next crossing; 7 and 14 then a U-turn; 8, 9, 10 and 15 stand still. Speed 1..8 is a wheel
// value of 15 + 10 * (speed - 1).
//
// State byte during a manoeuvre: 0x41 driving to the crossing, 0x42 turning, 0x40 done; each
// value is held at least 100 ms so that it reaches the PC. Outside manoeuvres it is 0.
#pragma once

#include "sim/world/board.hpp"
#include "sim/world/world_vec2.hpp"

namespace vantle::sim {

class WorldLineTracer {
 public:
  static constexpr int kStateMoving = 0x41;
  static constexpr int kStateTurning = 0x42;
  static constexpr int kStateDone = 0x40;
  static constexpr double kMinimumStateTime = 0.1;  // s

  // Takes the line-tracer fields of a motoring packet. A toggle that differs from the last one
  // received, together with a mode above 0, starts that mode; mode 0 stops the tracer.
  void command(int mode, int toggle, int speed, double time);

  // Whether the tracer drives the wheels (mode above 0).
  bool active() const { return mode_ > 0; }
  int mode() const { return mode_; }
  int state() const { return state_; }
  // The speed it drives at, 1..8, from the speed last received.
  int speed() const { return speed_ < 1 ? 1 : (speed_ > 8 ? 8 : speed_); }
  // Count of manoeuvres finished since the start (for tests and logs).
  int finished() const { return finished_; }

  // The wheel speeds in mm/s the tracer wants for the robot at `position` facing `heading`.
  void control(const Board& board, Vec2 position, double heading, double time, double& left,
               double& right);

 private:
  enum class Phase { kIdle, kFollow, kToCrossing, kTurn, kDone, kLost };

  struct Line {
    int axis = 0;  // travel direction: 0 +x, 1 +y, 2 -x, 3 -y
    Vec2 dir{1.0, 0.0};
    double lateral = 0.0;  // signed distance of the robot left of the line
    double along = 0.0;    // robot position along dir
    double end = 0.0;      // position along dir of the line's last crossing ahead
  };

  static bool find_line(const Board& board, Vec2 position, double heading, Line& line);
  static bool line_leaves(const Board& board, Vec2 crossing_point, int axis);
  void set_state(int state, double time);
  bool state_held(double time) const { return time - state_since_ >= kMinimumStateTime; }
  void start_turn(const Board& board, Vec2 position, double heading, int relative);
  void finish(double time);
  void follow_wheels(const Line& line, double heading, double speed, double& left,
                     double& right) const;
  void turn_wheels(double heading, double& left, double& right, bool& done) const;
  double speed_mm() const;

  int mode_ = 0;
  int speed_ = 5;
  int last_toggle_ = 0;
  int state_ = 0;
  double state_since_ = 0.0;
  int finished_ = 0;
  Phase phase_ = Phase::kIdle;
  double target_along_ = 0.0;  // crossing the manoeuvre drives to
  double turn_target_ = 0.0;   // heading the turn ends at
  int turn_sense_ = 1;         // +1 counter-clockwise (left), -1 clockwise
  bool started_ = false;       // the manoeuvre has chosen its crossing
  bool has_target_ = false;    // there is a crossing ahead to drive to
};

}  // namespace vantle::sim
