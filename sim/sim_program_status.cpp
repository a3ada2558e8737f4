// Formatting a robot's state for the terminal and the log.
#include "sim/sim_program_status.hpp"

#include <cstdio>

namespace vantle::sim {
namespace {

// Turns a robot's state in the world into a line of text for a terminal or a log. A snapshot is
// taken once from the world, and the lines are then made from its fields without going back to the
// robot. Two snapshots can be compared to see whether the robot does something new. Both line
// formats share the helpers that word the sound, the tracer and the lights, so a change to a
// helper shows in both.
std::string sound_text(double buzzer, int note) {
  char text[48];
  if (buzzer > 0.0) {
    std::snprintf(text, sizeof text, "buzzer %.0f Hz", buzzer);
  } else if (note > 0) {
    std::snprintf(text, sizeof text, "note %s", sim_program_note_name(note).c_str());
  } else {
    return "silent";
  }
  return text;
}

// The state takes at least two hexadecimal digits: mode 2 with state 10 gives "tracer 2/0A". Mode
// 0 reads as off whatever the state is.
std::string tracer_text(int mode, int state) {
  if (mode == 0) return "tracer off";
  char text[32];
  std::snprintf(text, sizeof text, "tracer %d/%02X", mode, state);
  return text;
}

}  // namespace

// The code adds up 1 for blue, 2 for green and 4 for red, so 5 is magenta. Codes outside 0 to 7
// give "?" instead of reading past the table.
const char* sim_program_led_name(int code) {
  static const char* const kNames[] = {"off", "blue",    "green",  "cyan",
                                       "red", "magenta", "yellow", "white"};
  if (code < 0 || code > 7) return "?";
  return kNames[code];
}

std::string sim_program_note_name(int note) {
  static const char* const kNames[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                       "F#", "G",  "G#", "A",  "A#", "B"};
  if (note <= 0) return "-";
  char text[16];
  // Adding 8 lines the count up with octaves that begin at C: note 1 gives 9, which is A0, and
  // note 40 gives 48, which is C4.
  std::snprintf(text, sizeof text, "%s%d", kNames[(note + 8) % 12], (note + 8) / 12);
  return text;
}

SimProgramStatus SimProgramStatus::of(const World& world, int robot) {
  SimProgramStatus s;
  s.time = world.time();
  const RobotModel* r = world.robot(robot);
  // For an unknown robot only the time is filled in; the other fields keep their initial values.
  if (r == nullptr) return s;
  const RobotModelCommand& c = r->last_command();
  s.position = r->position();
  s.heading = r->heading();
  s.left_wheel = c.left_wheel;
  s.right_wheel = c.right_wheel;
  s.left_led = c.left_led;
  s.right_led = c.right_led;
  s.buzzer = c.buzzer;
  s.note = c.note;
  s.tracer_mode = r->tracer().mode();
  s.tracer_state = r->tracer().state();
  s.io_mode_a = c.io_mode_a;
  s.io_mode_b = c.io_mode_b;
  s.output_a = c.output_a;
  s.output_b = c.output_b;
  s.bumps = r->bumps();
  return s;
}

// Time, position and heading are left out, so a robot driving on at the same wheel speeds counts
// as unchanged, while one more bump is a change.
bool SimProgramStatus::same_doing(const SimProgramStatus& o) const {
  return left_wheel == o.left_wheel && right_wheel == o.right_wheel && left_led == o.left_led &&
         right_led == o.right_led && buzzer == o.buzzer && note == o.note &&
         tracer_mode == o.tracer_mode && tracer_state == o.tracer_state &&
         io_mode_a == o.io_mode_a && io_mode_b == o.io_mode_b && output_a == o.output_a &&
         output_b == o.output_b && bumps == o.bumps;
}

std::string SimProgramStatus::status_line(int robot, int width) const {
  char text[256];
  std::snprintf(text, sizeof text,
                "robot %d  x %5.0f y %5.0f %4.0f deg  wheels %4d %4d  leds %s/%s  %s  %s  "
                "ports %d:%d %d:%d  bumps %d",
                robot, position.x, position.y, degrees(heading), left_wheel, right_wheel,
                sim_program_led_name(left_led), sim_program_led_name(right_led),
                sound_text(buzzer, note).c_str(), tracer_text(tracer_mode, tracer_state).c_str(),
                io_mode_a, output_a, io_mode_b, output_b, bumps);
  std::string line = text;
  // A width of zero or less leaves the line whole.
  if (width > 0 && static_cast<int>(line.size()) > width)
    line.resize(static_cast<std::size_t>(width));
  return line;
}

std::string SimProgramStatus::log_line(int robot) const {
  char text[256];
  std::snprintf(text, sizeof text,
                "[%8.3f] robot %d: wheels %d %d, leds %s %s, %s, %s, port A %d:%d, port B %d:%d, "
                "bumps %d, at %.0f %.0f heading %.0f",
                time, robot, left_wheel, right_wheel, sim_program_led_name(left_led),
                sim_program_led_name(right_led), sound_text(buzzer, note).c_str(),
                tracer_text(tracer_mode, tracer_state).c_str(), io_mode_a, output_a, io_mode_b,
                output_b, bumps, position.x, position.y, degrees(heading));
  return text;
}

}  // namespace vantle::sim
