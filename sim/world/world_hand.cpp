// The hand's schedule: away, approaching, holding, withdrawing, away.
#include "sim/world/world_hand.hpp"

#include <cmath>

namespace vantle::sim {

void WorldHand::update(double time, Vec2 front, double heading) {
  const WorldHandSchedule& s = schedule_;
  if (s.period <= 0.0) {
    present_ = false;
    return;
  }
  const double t = time - s.delay;
  if (t < 0.0) {
    present_ = false;
    return;
  }
  const long long period = static_cast<long long>(std::floor(t / s.period));
  const double phase = t - static_cast<double>(period) * s.period;
  const double start = s.absent;
  const double reached = start + s.approach;
  const double leaving = reached + s.hold;
  const double gone = leaving + s.withdraw;
  if (phase < start || phase >= gone) {
    present_ = false;
    return;
  }
  if (period != anchored_period_) {
    anchored_period_ = period;
    anchor_ = front;
    direction_ = unit(heading);
  }
  if (phase < reached) {
    distance_ = s.far + (s.near - s.far) * (phase - start) / s.approach;
  } else if (phase < leaving) {
    distance_ = s.near;
  } else {
    distance_ = s.near + (s.far - s.near) * (phase - leaving) / s.withdraw;
  }
  const Vec2 middle = anchor_ + direction_ * distance_;
  const Vec2 across{-direction_.y * s.width / 2.0, direction_.x * s.width / 2.0};
  a_ = middle + across;
  b_ = middle - across;
  present_ = true;
}

}  // namespace vantle::sim
