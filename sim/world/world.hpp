// The simulated world behind the virtual bridges: a board of lines, walls, hands and robots,
// advanced on its own clock so that tests are exact and the program can follow real time.
//
// Units: millimetres, seconds, radians counter-clockwise from +x (the robot's geometry and the
// wheel speed per unit are in robot_model_geometry.hpp). The world is not thread-safe: whoever
// shares it between threads holds one lock around every call.
#pragma once

#include <string>
#include <vector>

#include "sim/world/board.hpp"
#include "sim/world/robot_model.hpp"
#include "sim/world/robot_model_command.hpp"
#include "sim/world/robot_model_sensors.hpp"
#include "sim/world/world_hand.hpp"
#include "sim/world/world_region.hpp"
#include "sim/world/world_vec2.hpp"
#include "sim/world/world_walls.hpp"

namespace vantle::sim {

struct WorldRobotStart {
  Vec2 position{};
  double heading = 0.0;
};

// The extension-port inputs every robot sees: a potentiometer on port A sweeping up and down
// and a button on port B, released for the first half of each period and pressed for the rest.
struct WorldInputs {
  double potentiometer_period = 5.1;  // s for 0 -> 255 -> 0
  double button_period = 2.0;         // s
};

struct WorldSetup {
  std::string name;
  Board board;
  WorldWalls walls;
  Vec2 low{};  // extent of the picture of the world
  Vec2 high{};
  std::vector<WorldRobotStart> robots;
  std::vector<WorldHand> hands;
  WorldInputs inputs;
  int light = 320;                   // lux-like units, the same everywhere
  int temperature = 25;              // degrees Celsius
  std::vector<WorldRegion> regions;  // named places for challenges; no robot sees them
};

class World;

// Told of every sensory reading the world hands out, so that the run can be recorded one
// record per robot and tick on the world's own clock.
class WorldObserver {
 public:
  virtual ~WorldObserver() = default;
  virtual void on_sensors(const World& world, int robot, const RobotModelSensors& sent) = 0;
};

class World {
 public:
  static constexpr double kMaxStep = 0.002;  // s; longer steps are cut into pieces
  static constexpr int kMaxHands = 16;       // present at once

  explicit World(WorldSetup setup);

  const WorldSetup& setup() const { return setup_; }
  const Board& board() const { return setup_.board; }
  const WorldWalls& walls() const { return setup_.walls; }
  const std::vector<WorldHand>& hands() const { return setup_.hands; }
  int robot_count() const { return static_cast<int>(robots_.size()); }
  // Absent robots are harmless: null for an index out of range.
  const RobotModel* robot(int index) const;
  RobotModel* robot(int index);

  double time() const { return time_; }
  // Advances the clock by dt seconds, moving every robot and hand.
  void step(double dt);
  // Advances the clock to the given time; a time not after the present does nothing.
  void advance_to(double time);

  // Hands a robot the values of a motoring packet it has just received.
  void command(int robot, const RobotModelCommand& command);
  // What a robot's sensors read now, for a sensory packet: the robot counts them as sent.
  // Light and temperature are both given; the packet shows one of them at a time.
  RobotModelSensors sensors(int robot);

  // The user's changes, as a person does to robots on a table. Positions must lie within the
  // world's extent and be finite; each returns 1 when done, 0 when refused (and changes nothing).
  // A hand: put a new one down (its index, or -1 when kMaxHands are present), move one
  // (a scheduled hand leaves its schedule), take one away.
  int add_hand(Vec2 middle, double facing);
  int move_hand(int hand, Vec2 middle, double facing);
  int remove_hand(int hand);
  // A robot picked up and put down elsewhere, turned to `heading`; its wheels keep their
  // commands.
  int put_robot(int robot, Vec2 position, double heading);
  // Input 0 (A) or 1 (B) of a robot pressed or released; from then on it reads as the user
  // holds it rather than as the world's potentiometer and button.
  int set_input(int robot, int input, bool pressed);
  // -1 while an input follows the world, else 1 pressed or 0 released.
  int input_held(int robot, int input) const;

  // The observer told of each reading `sensors` hands out (null for none); it must outlive
  // the world or be taken away first.
  void set_observer(WorldObserver* observer) { observer_ = observer; }

  // Single readings, for tests and the sensors above: a floor sensor at a point of the robot's
  // frame, and a proximity sensor at a point looking at an angle from its heading.
  int floor_reading(int robot, Vec2 local) const;
  int proximity_reading(int robot, Vec2 local, double angle) const;
  // Inputs as ports in the given I/O modes read them at the present time.
  int input_a(int io_mode) const;
  int input_b(int io_mode) const;
  // The same for one robot, with what the user holds.
  int input_a(int robot, int io_mode) const;
  int input_b(int robot, int io_mode) const;

 private:
  void substep(double dt);
  bool inside(Vec2 point) const;
  double obstacle_distance(int robot, Vec2 origin, Vec2 dir, double max) const;

  WorldSetup setup_;
  std::vector<RobotModel> robots_;
  std::vector<Vec2> scratch_;
  std::vector<int> collided_;
  std::vector<int> held_;  // per robot: A then B, -1 following the world
  double time_ = 0.0;
  WorldObserver* observer_ = nullptr;
};

}  // namespace vantle::sim
