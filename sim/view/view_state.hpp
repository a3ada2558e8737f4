// What the live page shows, mirrored from the world: every robot's state now, the hands, and the
// records that grow over the run (paths, timelines, where the hands were). The mirror is filled
// under the world's lock and read by the viewers without it. Each viewer has a cursor; a frame
// for it carries the state now and whatever of the records it has not had yet, so a page opened
// mid-run catches up and a slow page simply gets a larger frame later, never a queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/challenge/challenge.hpp"
#include "sim/challenge/challenge_progress.hpp"
#include "sim/render/sim_program_status.hpp"
#include "sim/world/world.hpp"

namespace vantle::sim {

// A copy of a record that only grows, except that the world may thin it out (then the copy
// starts again under a new epoch) or change its newest entry at the same instant.
template <class Item>
struct ViewLog {
  std::vector<Item> items;
  std::uint64_t epoch = 0;

  void follow(const std::vector<Item>& source) {
    const std::size_t have = items.size();
    if (have > source.size() || (have > 0 && source[have - 1].time != items[have - 1].time)) {
      items = source;
      ++epoch;
      return;
    }
    if (have > 0) items[have - 1] = source[have - 1];
    items.insert(items.end(), source.begin() + static_cast<std::ptrdiff_t>(have), source.end());
  }
};

struct ViewCursor {
  std::vector<std::uint64_t> epochs;  // per log: paths, then timelines, then hands
  std::vector<std::size_t> sent;
};

struct ViewRobot {
  SimProgramStatus status;
  int tracer_speed = 0;
  int light = 0;
  int temperature = 0;
  int held_a = -1;
  int held_b = -1;
  bool connected = false;
};

struct ViewHand {
  bool present = false;
  bool removed = false;
  bool scheduled = false;
  Vec2 a{};
  Vec2 b{};
  double facing = 0.0;
};

// The run's clock as the page shows it; the world's own time is the frame's.
struct ViewClock {
  bool known = false;  // false: the page shows the world's time alone
  double real = 0.0;   // real seconds since the run began
  double speed = 1.0;  // times real time, when rated
  bool lockstep = false;
  bool paused = false;
  bool forced_real = false;  // a program started apart holds a robot
  bool unrepeatable = false;
};

class ViewState {
 public:
  // Items of one log sent in one frame at most, so that catching up is spread over frames.
  static constexpr std::size_t kChunk = 3000;

  ViewState() = default;

  // Called under the world's lock: takes the world as it is now. `connected[k]` tells whether
  // a program is talking to robot k.
  void collect(const World& world, const std::vector<bool>& connected);
  // The run has ended with this exit status.
  void end(int status) {
    ended_ = true;
    status_ = status;
    for (ViewRobot& robot : robots_) robot.connected = false;
  }
  bool ended() const { return ended_; }
  void set_clock(const ViewClock& clock) { clock_ = clock; }
  // How the challenge's goals stand; shown from the next frame on.
  void set_goals(std::vector<ChallengeGoalProgress> goals) {
    goals_ = std::move(goals);
    ++revision_;
  }
  // The verdict as the console prints it, once the run has been judged.
  void set_verdict(bool passed, std::string text) {
    verdict_known_ = true;
    verdict_passed_ = passed;
    verdict_text_ = std::move(text);
    ++revision_;
  }
  std::uint64_t revision() const { return revision_; }

  // The first message a viewer gets: the world's fixed drawing and everything the page needs
  // to draw robots, paths and hands in the same units and colours; the named regions, and the
  // challenge's goals when the run is one (null for none).
  static std::string hello(const World& world, const Challenge* challenge = nullptr);
  // A frame for a viewer; advances its cursor. `all` is set when the viewer has every record.
  std::string frame(ViewCursor& cursor, bool& all) const;

 private:
  double time_ = 0.0;
  std::uint64_t revision_ = 0;
  bool ended_ = false;
  int status_ = 0;
  ViewClock clock_;
  std::vector<ChallengeGoalProgress> goals_;
  bool verdict_known_ = false;
  bool verdict_passed_ = false;
  std::string verdict_text_;
  std::vector<ViewRobot> robots_;
  std::vector<ViewHand> hands_;
  std::vector<ViewLog<RobotModelPathPoint>> paths_;
  std::vector<ViewLog<RobotModelEvent>> timelines_;
  std::vector<ViewLog<WorldHandPlace>> hand_logs_;
};

}  // namespace vantle::sim
