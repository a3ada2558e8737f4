// The simulated robot's line tracer: finds the grid line it stands on from the board's geometry
// and steers along it, stopping and turning at crossings.
#include "sim/world/world_line_tracer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sim/world/robot_model_geometry.hpp"

namespace vantle::sim {
namespace {

namespace geo = robot_geometry;

constexpr double kQuarter = std::numbers::pi / 2.0;
constexpr double kCapture = 30.0;         // mm off the line beyond which the line is lost
constexpr double kCrossingMargin = 10.0;  // a crossing nearer than this ahead counts as here
constexpr double kArrived = 1.0;          // mm
constexpr double kAligned = 0.008;        // rad
constexpr double kMaxWheel = 100.0 * geo::kSpeedPerUnit;
// Braking and turning profiles stay below the motors' own limit so the wheels can follow.
constexpr double kBraking = 0.6 * geo::kWheelAcceleration;
// In a turn on the spot each wheel runs at omega * base / 2, so a wheel deceleration becomes an
// angular one through the factor 2 / base.
constexpr double kAngularBraking = 2.0 * kBraking / geo::kWheelBase;

Vec2 axis_dir(int axis) {
  switch (axis & 3) {
    case 0:
      return {1.0, 0.0};
    case 1:
      return {0.0, 1.0};
    case 2:
      return {-1.0, 0.0};
    default:
      return {0.0, -1.0};
  }
}

bool is_manoeuvre(int mode) {
  return (mode >= 4 && mode <= 7) || (mode >= 11 && mode <= 14);
}

bool is_following(int mode) {
  return mode >= 1 && mode <= 3;
}

// Relative turn of a manoeuvre mode: +1 left, -1 right, 0 straight, 2 U-turn.
int manoeuvre_turn(int mode) {
  // Modes 11 to 14 fold onto 4 to 7, so 12 becomes 5 and turns right.
  switch (mode > 10 ? mode - 7 : mode) {
    case 4:
      return 1;
    case 5:
      return -1;
    case 6:
      return 0;
    default:
      return 2;
  }
}

}  // namespace

// speed_ is stored as received, so the clamp belongs here: 5 gives 55 wheel units, and 0 counts as
// 1.
double WorldLineTracer::speed_mm() const {
  return (15.0 + 10.0 * (std::clamp(speed_, 1, 8) - 1)) * geo::kSpeedPerUnit;
}

// The clock restarts only on a change, so repeating the current state does not prolong the wait in
// state_held().
void WorldLineTracer::set_state(int state, double time) {
  if (state != state_) {
    state_ = state;
    state_since_ = time;
  }
}

// Speed is taken from every call and so can change in the middle of a run. A call with the same
// mode and toggle changes nothing else, which lets packets repeat without restarting a manoeuvre;
// a different mode starts even if the toggle is unchanged.
void WorldLineTracer::command(int mode, int toggle, int speed, double time) {
  speed_ = speed;
  const bool fresh = toggle != last_toggle_;
  last_toggle_ = toggle;
  if (mode <= 0) {
    if (mode_ != 0) set_state(0, time);
    mode_ = 0;
    phase_ = Phase::kIdle;
    return;
  }
  if (!fresh && mode == mode_) return;
  mode_ = mode;
  // Makes control() choose a crossing from where the robot stands on its next call.
  started_ = false;
  if (is_following(mode)) {
    phase_ = Phase::kFollow;
    set_state(0, time);
  } else if (is_manoeuvre(mode)) {
    phase_ = Phase::kToCrossing;
    // A new run starts its report afresh, even if the last one was cut short while moving.
    state_ = kStateMoving;
    state_since_ = time;
  } else {
    phase_ = Phase::kIdle;
    set_state(0, time);
  }
}

// Picks the grid line nearest the robot among those parallel to its rounded heading, and fills
// `line` in travel coordinates, where `along` grows in the direction of travel for all four axes.
// The result is false when the robot is more than kCapture to the side or beyond either end.
bool WorldLineTracer::find_line(const Board& board, Vec2 position, double heading, Line& line) {
  if (!board.has_lines()) return false;
  // The mask turns negative quarters into axes: a heading of -90 degrees rounds to -1 and becomes
  // 3, and both 180 and -180 degrees become 2.
  const int axis = static_cast<int>(std::lround(wrap_angle(heading) / kQuarter)) & 3;
  line.axis = axis;
  line.dir = axis_dir(axis);
  const Vec2 left{-line.dir.y, line.dir.x};
  Vec2 on_line;
  double low = 0.0;
  double high = 0.0;
  if ((axis & 1) == 0) {
    const int j = std::clamp(
        static_cast<int>(std::lround((position.y - board.origin.y) / board.cell)), 0, board.rows);
    on_line = {board.origin.x, board.line_y(j)};
    low = board.origin.x;
    high = board.line_x(board.columns);
  } else {
    const int i =
        std::clamp(static_cast<int>(std::lround((position.x - board.origin.x) / board.cell)), 0,
                   board.columns);
    on_line = {board.line_x(i), board.origin.y};
    low = board.origin.y;
    high = board.line_y(board.rows);
  }
  line.lateral = dot(position - on_line, left);
  line.along = dot(position, line.dir);
  // Along a negative direction the far end is the low coordinate.
  line.end = axis < 2 ? high : -low;
  // For axis 2 on a grid from x = 0 to 300, `along` runs from -300 at the start to 0 at the end.
  const double start = axis < 2 ? low : -high;
  if (std::abs(line.lateral) > kCapture) return false;
  return line.along >= start - kCapture && line.along <= line.end + kCapture;
}

// The point is rounded to the nearest crossing, so the robot's own position will do. Masking the
// axis lets callers pass axis + 1 or axis - 1 without wrapping.
bool WorldLineTracer::line_leaves(const Board& board, Vec2 crossing_point, int axis) {
  const int i = static_cast<int>(std::lround((crossing_point.x - board.origin.x) / board.cell));
  const int j = static_cast<int>(std::lround((crossing_point.y - board.origin.y) / board.cell));
  switch (axis & 3) {
    case 0:
      return i < board.columns;
    case 1:
      return j < board.rows;
    case 2:
      return i > 0;
    default:
      return j > 0;
  }
}

// A U-turn (relative 2) goes counter-clockwise. Heading +x on the top row with a left turn asked
// for, target 1 has no line, so the search moves on to 2 and the robot turns back.
void WorldLineTracer::start_turn(const Board& board, Vec2 position, double heading, int relative) {
  const int axis = static_cast<int>(std::lround(wrap_angle(heading) / kQuarter)) & 3;
  turn_sense_ = relative < 0 ? -1 : 1;
  int target = axis + relative;
  // A turn toward a side without a line keeps turning the same way to the next line.
  for (int k = 0; k < 4 && !line_leaves(board, position, target); ++k) target += turn_sense_;
  turn_target_ = wrap_angle(target * kQuarter);
  phase_ = Phase::kTurn;
}

// kDone keeps the wheels at zero, and the done state stays reported until the next command changes
// it.
void WorldLineTracer::finish(double time) {
  phase_ = Phase::kDone;
  set_state(kStateDone, time);
  ++finished_;
}

// Positive omega turns left, so a robot left of its line (positive lateral) is steered right.
// Lateral drift grows with speed times heading error, hence the division by speed; the floor of 30
// bounds the gain at 1.2 while braking.
void WorldLineTracer::follow_wheels(const Line& line, double heading, double speed, double& left,
                                    double& right) const {
  const double heading_error = wrap_angle(heading - line.axis * kQuarter);
  // Critically damped approach to the line: natural frequency 6 rad/s.
  const double gain_lateral = 36.0 / std::max(speed, 30.0);
  const double omega = -gain_lateral * line.lateral - 10.8 * heading_error;
  left = std::clamp(speed - omega * geo::kWheelBase / 2.0, -kMaxWheel, kMaxWheel);
  right = std::clamp(speed + omega * geo::kWheelBase / 2.0, -kMaxWheel, kMaxWheel);
}

void WorldLineTracer::turn_wheels(double heading, double& left, double& right, bool& done) const {
  double error = wrap_angle(turn_target_ - heading);
  // wrap_angle gives the short way round, which may oppose the chosen sense: in a left turn an
  // error of -170 degrees becomes 190. Errors up to a quarter the other way are kept, so a small
  // overshoot is corrected by turning back.
  if (turn_sense_ > 0 && error < -kQuarter) error += 2.0 * std::numbers::pi;
  if (turn_sense_ < 0 && error > kQuarter) error -= 2.0 * std::numbers::pi;
  done = std::abs(error) < kAligned;
  if (done) {
    left = right = 0.0;
    return;
  }
  const double omega_max = 2.0 * speed_mm() / geo::kWheelBase;
  // The square root is the fastest rate from which kAngularBraking can still stop at the target.
  const double omega =
      std::copysign(std::min(omega_max, std::sqrt(2.0 * kAngularBraking * std::abs(error))), error);
  left = -omega * geo::kWheelBase / 2.0;
  right = omega * geo::kWheelBase / 2.0;
}

// Runs one step of the current phase. The wheels start at zero and only following or turning sets
// them, so a call that changes phase commands a standstill and the new phase drives from the next
// call on.
void WorldLineTracer::control(const Board& board, Vec2 position, double heading, double time,
                              double& left, double& right) {
  left = right = 0.0;
  Line line;
  switch (phase_) {
    case Phase::kIdle:
    case Phase::kDone:
      return;
    // The robot does not search for a line; it waits until one is within reach, for instance after
    // being moved.
    case Phase::kLost:
      if (find_line(board, position, heading, line)) phase_ = Phase::kFollow;
      return;
    case Phase::kFollow: {
      if (!find_line(board, position, heading, line)) {
        phase_ = Phase::kLost;
        return;
      }
      const double to_end = line.end - line.along;
      // Also covers a robot past the end, and so keeps the square root below from seeing a
      // negative distance.
      if (to_end < kArrived) {
        // The line ends here: take the left branch, else the right one, else turn back.
        const int relative = line_leaves(board, position, line.axis + 1)   ? 1
                             : line_leaves(board, position, line.axis - 1) ? -1
                                                                           : 2;
        start_turn(board, position, heading, relative);
        return;
      }
      const double speed = std::min(speed_mm(), std::sqrt(2.0 * kBraking * to_end));
      follow_wheels(line, heading, speed, left, right);
      return;
    }
    case Phase::kToCrossing: {
      // Without a line the manoeuvre still ends as done, once the moving state has been held for
      // its minimum time.
      if (!find_line(board, position, heading, line)) {
        if (state_held(time)) finish(time);
        return;
      }
      // The crossing is chosen once per run. Choosing again on each call would move the target on
      // to the next crossing as soon as the robot came within kCrossingMargin, and it would never
      // arrive.
      if (!started_) {
        started_ = true;
        const double first = line.axis == 0   ? board.origin.x
                             : line.axis == 1 ? board.origin.y
                             : line.axis == 2 ? -board.line_x(board.columns)
                                              : -board.line_y(board.rows);
        // With 100 mm cells and `first` at 0, a robot at 85 targets 100, but at 95 it counts as
        // already there and targets 200.
        const double steps = std::floor((line.along + kCrossingMargin - first) / board.cell) + 1;
        target_along_ = first + steps * board.cell;
        has_target_ = target_along_ <= line.end + 1e-6;
      }
      const double to_go = target_along_ - line.along;
      if (!has_target_ || to_go < kArrived) {
        // The robot waits here with its wheels stopped if it arrived before the moving state had
        // lasted long enough.
        if (!state_held(time)) return;
        const int relative = manoeuvre_turn(mode_);
        // Going straight ends at the crossing, and with none ahead any manoeuvre finishes without
        // turning.
        if (!has_target_ || relative == 0) {
          finish(time);
          return;
        }
        start_turn(board, position, heading, relative);
        set_state(kStateTurning, time);
        return;
      }
      const double speed = std::min(speed_mm(), std::sqrt(2.0 * kBraking * to_go));
      follow_wheels(line, heading, speed, left, right);
      return;
    }
    case Phase::kTurn: {
      bool done = false;
      turn_wheels(heading, left, right, done);
      if (!done) return;
      // A turn at a line's end resumes following, while a manoeuvre reports done only after its
      // turning state has been held.
      if (is_following(mode_)) {
        phase_ = Phase::kFollow;
      } else if (state_held(time)) {
        finish(time);
      }
      return;
    }
  }
}

}  // namespace vantle::sim
