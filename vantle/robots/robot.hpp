// The base record of every robot: name, output buffer, device table, bridge link, the flags that
// the runner and the robot's I/O thread share, and the five hooks through which the runner drives
// a robot without knowing its kind. A driver's own record derives from it.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace vantle {

struct Device;
struct Connector;
struct Robot;

using RobotHook = void (*)(Robot* robot);

// A name replaced by _robot_set_name, kept until the robot is released.
struct RobotRetiredName {
  char* text;
  RobotRetiredName* next;
};

struct Robot {
  int32_t index = 0;
  // Owned; allocated with new[]. Replaced whole by _robot_set_name, whose old texts stay in
  // retired_names (a get_name pointer may be in use on another thread); _robot_release_names
  // frees them all.
  std::atomic<char*> name{nullptr};
  std::atomic<RobotRetiredName*> retired_names{nullptr};
  // Owned; allocated with new[] of the size given to _robot_init (release with delete[]).
  char* packet = nullptr;
  int32_t device_count = 0;
  Device** devices = nullptr;
  // Published whole: release on store, acquire on load.
  std::atomic<Connector*> connector{nullptr};
  std::atomic<int32_t> enabled{0};
  std::atomic<int32_t> running{0};
  std::atomic<int32_t> ready{0};
  std::atomic<int32_t> thread_alive{0};
  // 1 when its creation found no bridge: commands and reads then reach nothing.
  std::atomic<int32_t> no_bridge{0};
  // 1 once a dispose has claimed the robot (taken with one exchange): exactly one caller of the
  // dispose hook releases it, however many threads try.
  std::atomic<int32_t> disposing{0};
  // The robot's I/O thread.
  std::thread thread;
  // Its place under a simulator's clock, taken before it starts (see clock.hpp).
  int32_t clock_reservation = -1;
  RobotHook request_motoring_data = nullptr;
  RobotHook update_sensory_device_state = nullptr;
  RobotHook update_motoring_device_state = nullptr;
  RobotHook reset = nullptr;
  RobotHook dispose = nullptr;
};

// Sets the index, stores a copy of the name (null counts as ""), allocates the packet buffer
// (none for a size of 0 or less) and clears the flags. The device table, connector and hooks
// are the driver's to fill. Meant for a freshly constructed record: a previous name or buffer is
// not released.
void _robot_init(Robot* robot, int32_t index, const char* name, int32_t packet_size);

// The robot's name; "" for a null robot.
const char* _robot_get_name(Robot* robot);

// Replaces the name with a copy of the given text (null counts as ""); the robot's own current
// name is accepted. The old text stays readable until the robot is released.
void _robot_set_name(Robot* robot, const char* name);

// Frees the name and every name it replaced. For the robot's release.
void _robot_release_names(Robot* robot);

// The robot's index in its group; 0 for a null robot.
int32_t _robot_get_index(Robot* robot);

}  // namespace vantle
