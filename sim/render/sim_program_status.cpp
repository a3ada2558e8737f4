// Formatting a robot's state for the terminal and the log.
#include "sim/render/sim_program_status.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace vantle::sim {
namespace {

// Copies one robot's state out of the world into a plain snapshot and puts that into words.
// SimProgramStatus::of fills the snapshot; status_line and log_line then work from its fields
// alone, so the world may move on in between. Both lines share the helpers for sounds, LED
// colours, tracer modes and numbers, which keeps their wording alike. same_doing compares two
// snapshots. In the sound text a buzzer tone wins over a note when both are set.
std::string sound_text(double buzzer, int note) {
  if (buzzer > 0.0) return "buzzer " + sim_program_number(buzzer) + " Hz";
  if (note > 0) return "note " + sim_program_note_name(note);
  return "silent";
}

std::string pair_text(const char* name, int a, int b) {
  return std::string(name) + " " + std::to_string(a) + " " + std::to_string(b);
}

}  // namespace

const char* sim_program_led_name(int code) {
  // The index is a sum of colour bits, blue 1, green 2 and red 4, so 5 is red with blue: magenta.
  // The order cannot change without changing what the codes mean.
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
  // Adding 8 makes the octave turn over at C, as key 1 is an A: key 1 gives 9 % 12 = 9 and 9 / 12
  // = 0, "A0"; key 40 gives 48 % 12 = 0 and 48 / 12 = 4, "C4".
  std::snprintf(text, sizeof text, "%s%d", kNames[(note + 8) % 12], (note + 8) / 12);
  return text;
}

std::string sim_program_tracer_name(int mode, int state) {
  std::string name;
  switch (mode) {
    case 0:
      // Returns at once, so a tracer that is off never gets a state appended.
      return "off";
    case 1:
    case 2:
    case 3:
      name = "following the line";
      break;
    case 4:
    case 11:
      name = "left at crossing";
      break;
    case 5:
    case 12:
      name = "right at crossing";
      break;
    case 6:
    case 13:
      name = "to next crossing";
      break;
    case 7:
    case 14:
      name = "U-turn at crossing";
      break;
    case 8:
    case 9:
    case 10:
    case 15:
      name = "standing";
      break;
    default:
      // An unlisted mode keeps its number in the text, so it can still be told apart.
      name = "mode " + std::to_string(mode);
  }
  switch (state) {
    case WorldLineTracer::kStateMoving:
      return name + ": driving";
    case WorldLineTracer::kStateTurning:
      return name + ": turning";
    case WorldLineTracer::kStateDone:
      return name + ": done";
    default:
      return name;
  }
}

std::string sim_program_number(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  // A small negative value rounds to "-0" or "-0.0"; the sign says nothing then.
  const bool zero = std::string_view(text).find_first_not_of("-0.") == std::string_view::npos;
  if (zero && text[0] == '-') return text + 1;
  return text;
}

SimProgramStatus SimProgramStatus::of(const World& world, int robot) {
  SimProgramStatus s;
  // Set before the robot is looked up, so a robot the world does not have yields the time and
  // defaults elsewhere.
  s.time = world.time();
  const RobotModel* r = world.robot(robot);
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
  const RobotModelSensors& sensed = r->last_sensors();
  s.left_proximity = sensed.left_proximity;
  s.right_proximity = sensed.right_proximity;
  s.left_floor = sensed.left_floor;
  s.right_floor = sensed.right_floor;
  // Readings per g halve with each step of the range setting: 16384 at 0, 4096 at 2, 2048 at 3. A
  // reading of 4096 at setting 2 is thus 1.0 g. The clamp keeps the shift within those four
  // settings.
  const double one_g = static_cast<double>(16384 >> std::clamp(c.config_gravity, 0, 3));
  for (int k = 0; k < 3; ++k) s.acceleration[k] = sensed.acceleration[k] / one_g;
  s.input_a = sensed.input_a;
  s.input_b = sensed.input_b;
  return s;
}

// Returns true when the two agree. Time, place, heading and sensor readings are left out, since
// they can change while the robot goes on doing the same; the bump count is included, so a new
// bump makes a difference.
bool SimProgramStatus::same_doing(const SimProgramStatus& o) const {
  return left_wheel == o.left_wheel && right_wheel == o.right_wheel && left_led == o.left_led &&
         right_led == o.right_led && buzzer == o.buzzer && note == o.note &&
         tracer_mode == o.tracer_mode && tracer_state == o.tracer_state &&
         io_mode_a == o.io_mode_a && io_mode_b == o.io_mode_b && output_a == o.output_a &&
         output_b == o.output_b && bumps == o.bumps;
}

std::string SimProgramStatus::status_line(int robot, int width) const {
  // The order is the priority: status_line cuts from the end, so a new field's place decides how
  // soon a narrow terminal loses it.
  const std::string fields[] = {
      "robot " + std::to_string(robot),
      "x " + sim_program_number(position.x) + " y " + sim_program_number(position.y) + " mm",
      "heading " + sim_program_number(degrees(heading)),
      pair_text("wheels", left_wheel, right_wheel),
      std::string("leds ") + sim_program_led_name(left_led) + "/" + sim_program_led_name(right_led),
      sound_text(buzzer, note),
      "tracer " + sim_program_tracer_name(tracer_mode, tracer_state),
      pair_text("prox", left_proximity, right_proximity),
      pair_text("floor", left_floor, right_floor),
      "accel " + sim_program_number(acceleration[0], 2) + " " +
          sim_program_number(acceleration[1], 2) + " " + sim_program_number(acceleration[2], 2) +
          " g",
      pair_text("inputs", input_a, input_b),
      "ports " + std::to_string(io_mode_a) + ":" + std::to_string(output_a) + " " +
          std::to_string(io_mode_b) + ":" + std::to_string(output_b),
      "bumps " + std::to_string(bumps),
  };
  std::string line;
  for (const std::string& field : fields) {
    const std::size_t needed = line.size() + (line.empty() ? 0 : 2) + field.size();
    // Stops at the first field that does not fit, even if a later, shorter one would. At width 20,
    // "robot 0" takes 7, and "x 120 y 80 mm" would need 7 + 2 + 13 = 22, so only the first is
    // shown. A width of 0 or less means no limit.
    if (width > 0 && needed > static_cast<std::size_t>(width)) break;
    if (!line.empty()) line += "  ";
    line += field;
  }
  return line;
}

std::string SimProgramStatus::log_line(int robot) const {
  char text[96];
  // The fixed width of 8 keeps the columns lined up until the time passes 9999.999 s.
  std::snprintf(text, sizeof text, "[%8.3f] robot %d: ", time, robot);
  return text + pair_text("wheels", left_wheel, right_wheel) + ", leds " +
         sim_program_led_name(left_led) + " " + sim_program_led_name(right_led) + ", " +
         sound_text(buzzer, note) + ", tracer " +
         sim_program_tracer_name(tracer_mode, tracer_state) + ", port A " +
         std::to_string(io_mode_a) + ":" + std::to_string(output_a) + ", port B " +
         std::to_string(io_mode_b) + ":" + std::to_string(output_b) + ", bumps " +
         std::to_string(bumps) + ", at x " + sim_program_number(position.x) + " y " +
         sim_program_number(position.y) + " mm heading " + sim_program_number(degrees(heading));
}

}  // namespace vantle::sim
