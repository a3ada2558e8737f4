// The hand's schedule (away, approaching, holding, withdrawing, away), the user's moves and the
// record of where it was.
#include "sim/world/world_hand.hpp"

#include <cmath>

namespace vantle::sim {

// The hand gets robot -1 and a default schedule, of which only the 70 mm palm width is used;
// place() then sets placed_, so update() leaves it alone.
WorldHand WorldHand::placed(Vec2 middle, double facing, double time) {
  WorldHand hand(-1, WorldHandSchedule{});
  hand.place(middle, facing, time);
  return hand;
}

// Both ends lie half a width from the middle, a_ to the left of the facing and b_ to the right:
// facing 0 with width 70 puts a_ 35 mm toward +y.
void WorldHand::set_palm(Vec2 middle, double facing, double width) {
  facing_ = wrap_angle(facing);
  const Vec2 direction = unit(facing_);
  const Vec2 across{-direction.y * width / 2.0, direction.x * width / 2.0};
  a_ = middle + across;
  b_ = middle - across;
}

// Movement is measured from the last record, not the last call, so slow drift adds up until it
// reaches kHistoryStep. The second length compares the end-to-end vectors, which catches a palm
// turning on the spot.
void WorldHand::record(double time) {
  if (!history_.empty()) {
    const WorldHandPlace& last = history_.back();
    if (last.present == present_ &&
        (!present_ || length((last.a + last.b) * 0.5 - middle()) < kHistoryStep) &&
        (!present_ || length((last.a - last.b) - (a_ - b_)) < kHistoryStep)) {
      return;
    }
  }
  // Keeping the even indices takes 8192 records down to 4096 in time order, with the very first
  // one retained.
  if (history_.size() >= kHistoryCapacity) {
    std::size_t kept = 0;
    for (std::size_t k = 0; k < history_.size(); k += 2) history_[kept++] = history_[k];
    history_.resize(kept);
  }
  history_.push_back({time, present_, a_, b_});
}

void WorldHand::place(Vec2 middle, double facing, double time) {
  placed_ = true;
  removed_ = false;
  present_ = true;
  set_palm(middle, facing, schedule_.width);
  record(time);
}

void WorldHand::remove(double time) {
  placed_ = true;
  removed_ = true;
  present_ = false;
  record(time);
}

void WorldHand::update(double time, Vec2 front, double heading) {
  if (placed_) return;
  const WorldHandSchedule& s = schedule_;
  const double t = time - s.delay;
  const double period_length = s.period;
  long long period = 0;
  // A phase of -1 lies before any non-negative `absent`, so the hand counts as away before the
  // delay has passed or when the period is not positive.
  double phase = -1.0;
  if (period_length > 0.0 && t >= 0.0) {
    period = static_cast<long long>(std::floor(t / period_length));
    phase = t - static_cast<double>(period) * period_length;
  }
  // With the default times the marks are 1.5, 2.5, 3.5 and 4.5 s into the period.
  const double start = s.absent;
  const double reached = start + s.approach;
  const double leaving = reached + s.hold;
  const double gone = leaving + s.withdraw;
  if (phase < start || phase >= gone) {
    present_ = false;
    record(time);
    return;
  }
  // Anchoring once per period keeps the path still while the robot drives or turns.
  if (period != anchored_period_) {
    anchored_period_ = period;
    anchor_ = front;
    direction_ = unit(heading);
  }
  // At phase 2.0 the defaults give 150 - 130 * 0.5 = 85 mm. A zero approach time makes this branch
  // unreachable, so it never divides by zero.
  if (phase < reached) {
    distance_ = s.far + (s.near - s.far) * (phase - start) / s.approach;
  } else if (phase < leaving) {
    distance_ = s.near;
  } else {
    distance_ = s.near + (s.far - s.near) * (phase - leaving) / s.withdraw;
  }
  set_palm(anchor_ + direction_ * distance_, std::atan2(direction_.y, direction_.x), s.width);
  present_ = true;
  record(time);
}

}  // namespace vantle::sim
