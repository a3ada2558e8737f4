// The docstrings of the Quibbit members and of the free functions that act on the first robot.
#include "docs.hpp"

#include <cstring>

namespace vantle::python {

namespace {

// Said of every sensor getter.
#define VANTLE_PY_SENSOR_NOTE \
  " Before the first sensor packet, and once the robot is disposed, it gives 0."

// One row of the docstring table: a member's bare name and its text. Both pointers refer to string
// literals, so the table is fixed at compile time, needs no set-up or freeing, and can be read
// from any thread, with or without the GIL. member_doc searches the rows by name, and
// free_function_doc puts a sentence in front of what it finds, so one row serves both the member
// and its free function. Sensor rows end with VANTLE_PY_SENSOR_NOTE, which the compiler joins to
// the literal before it; the note starts with a space so that the two sentences stay apart.
struct MemberDoc {
  // The search key: the member's name without "Quibbit." or "quibbit_" in front, for example
  // "left_wheel". It must match, letter for letter, what callers pass to member_doc. If a member
  // is renamed in only one of the two places, the build still succeeds and the docstring just
  // comes out empty. It must not be null, since the search compares it as text.
  const char* name;
  // The text is shown in two positions: alone for the member, and after "Quibbit.<name> of the
  // first robot (slot 0). " for the free function. So it should begin as a new sentence and make
  // sense in both. Where a row gives a range or a worked value, such as 150 giving 100 for wheels,
  // it restates behaviour implemented elsewhere, and has to be edited by hand when that behaviour
  // changes.
  const char* doc;
};

// Values are converted as in C++: a float for an integer device is truncated toward zero (NaN
// gives 0), and the device clamps the result to its range; nothing is refused for its value.
constexpr MemberDoc kDocs[] = {
    {"get_name",
     "The robot's name: \"Quibbit\" unless set_name changed it; \"\" once the robot is disposed."},
    {"set_name",
     "Renames the robot (None gives the empty name). A name with a NUL character raises "
     "ValueError. Does nothing once the robot is disposed."},
    {"get_id",
     "The robot kind identifier, the same text for every robot, also before any robot exists."},
    {"get_index",
     "The robot's slot, 0 to 9: the number of robots created before it since the last "
     "dispose_all()."},
    {"e",
     "1 if the device's event flag is set in this cycle (a sensor value arrived, or a value was "
     "written, since the previous cycle), else 0. Unknown device ids and a disposed robot give 0."},
    {"read",
     "The device's value (element 0) as an int; a float device's value is truncated toward "
     "zero. Unknown device ids and a disposed robot give 0."},
    {"read_at",
     "Element `index` of the device as an int. An index outside the device's elements, an "
     "unknown device id and a disposed robot give 0."},
    {"read_array",
     "The first `length` elements of the device as a list of ints (fewer when the device has "
     "fewer: QUIBBIT_ACCELERATION has 3, the others 1). A length of 0 or less, an unknown device "
     "id and a disposed robot give []."},
    {"read_float",
     "The device's value (element 0) as a float (single precision). Unknown device ids and a "
     "disposed robot give 0.0."},
    {"read_float_at",
     "Element `index` of the device as a float. An index outside the device's elements, an "
     "unknown device id and a disposed robot give 0.0."},
    {"read_float_array",
     "The first `length` elements of the device as a list of floats (fewer when the device has "
     "fewer). A length of 0 or less, an unknown device id and a disposed robot give []."},
    {"write",
     "Writes an int to the device; the device clamps it to its range (for example -100 to 100 "
     "for QUIBBIT_LEFT_WHEEL). An int beyond the 32-bit range counts as the nearest 32-bit "
     "limit. Returns 1 if written, 0 if refused: sensors cannot be written, and unknown device "
     "ids and a disposed robot refuse."},
    {"write_at",
     "Writes an int to element `index` of the device, clamped to its range. Returns 1 if "
     "written, 0 for an index outside the device's elements, a sensor, an unknown device id or a "
     "disposed robot."},
    {"write_array",
     "Writes the ints of `values` (the first `length` of them; all when length is None) to the "
     "device's elements, each clamped to its range; values beyond the device's elements are left "
     "out. Returns the number written: 0 for an empty list, a length of 0 or less, a sensor, an "
     "unknown device id or a disposed robot. A length beyond len(values) raises ValueError."},
    {"write_float",
     "Writes a float to the device (as single precision: beyond its range it becomes an "
     "infinity); the device clamps it to its range. Returns 1 if written, 0 if refused (a "
     "sensor, an unknown device id, a disposed robot)."},
    {"write_float_at",
     "Writes a float to element `index` of the device, clamped to its range. Returns 1 if "
     "written, 0 for an index outside the device's elements, a sensor, an unknown device id or a "
     "disposed robot."},
    {"write_float_array",
     "Writes the floats of `values` (the first `length` of them; all when length is None) to "
     "the device's elements, each clamped to its range. Returns the number written, as "
     "write_array does. A length beyond len(values) raises ValueError."},
    {"reset",
     "Puts every device back to its initial value: wheels stopped, LEDs off, sound off, line "
     "tracer off. The tempo is kept."},
    {"dispose",
     "Stops the robot, closes its port and releases it (prints \"Quibbit[k] Disposed\"). Its slot "
     "is not used again until dispose_all(); every member stays callable and is harmless for "
     "good, also once a later robot has taken the slot (reads give 0, commands do nothing). "
     "Disposing twice does nothing the second time. Leaving a `with` block disposes the robot."},
    {"wheels",
     "Sets both wheel speeds, -100 (full backward) to 100 (full forward), and turns the line "
     "tracer off. Speeds are truncated toward zero (50.9 gives 50, NaN gives 0) and clamped to "
     "-100..100 (150 gives 100)."},
    {"left_wheel",
     "Sets the left wheel's speed, -100 to 100 (truncated toward zero, clamped), and turns the "
     "line tracer off; the right wheel keeps its speed."},
    {"right_wheel",
     "Sets the right wheel's speed, -100 to 100 (truncated toward zero, clamped), and turns the "
     "line tracer off; the left wheel keeps its speed."},
    {"stop", "Stops both wheels and turns the line tracer off."},
    {"line_tracer_mode",
     "Stops both wheels and selects the built-in line tracer's mode, 0 (off) to 15; other values "
     "are clamped (20 gives 15, -1 gives 0). Modes 4 to 7 and 11 to 14 are single manoeuvres "
     "(turns and runs to a crossing): the call blocks until the robot reports the end, with no "
     "time limit. Whether to wait is decided on the mode as given, so 20 and -1 return at once. "
     "Ctrl+C ends the wait with KeyboardInterrupt and stops the robots."},
    {"line_tracer_speed",
     "Sets the built-in line tracer's speed, 1 to 8 (default 5); truncated toward zero and "
     "clamped (9.9 gives 8, 0 gives 1)."},
    {"board_forward",
     "Follows the line on a board to the next crossing line, runs on for about 200 ms and stops. "
     "Blocks until the move is over (no time limit: a robot off the board never finishes); "
     "Ctrl+C ends it with KeyboardInterrupt and stops the robots. Only one waiting command runs "
     "at a time in the program: another thread's waits for it."},
    {"board_left",
     "Turns in place to the left until the floor sensors find the next line, then aligns with "
     "it and stops. Blocks until the turn is over; Ctrl+C ends it with KeyboardInterrupt and "
     "stops the robots."},
    {"board_right",
     "Turns in place to the right until the floor sensors find the next line, then aligns with "
     "it and stops. Blocks until the turn is over; Ctrl+C ends it with KeyboardInterrupt and "
     "stops the robots."},
    {"leds",
     "Sets both LED colours, 0 to 7: 0 off, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, "
     "6 yellow, 7 white. Other values are clamped to 0..7."},
    {"left_led", "Sets the left LED's colour, 0 to 7 (see leds); other values are clamped."},
    {"right_led", "Sets the right LED's colour, 0 to 7 (see leds); other values are clamped."},
    {"beep",
     "Sounds 440 Hz for 200 ms and returns when it is over. Ctrl+C raises KeyboardInterrupt at "
     "once and silences the robots."},
    {"buzzer",
     "Sounds the buzzer at `hertz`, 0 (silent) to 167772.15 Hz, and turns the note off. Values "
     "are clamped to that range; NaN gives 0."},
    {"tempo",
     "Sets the tempo of note(), in beats per minute (default 60). Only values above 0 are "
     "taken: 0, negative values and NaN are ignored; there is no upper limit."},
    {"pitch",
     "Plays note number `note_number`, 1 (the lowest) to 88, until changed; 0 is silence. The "
     "number is truncated toward zero and clamped to 88; a negative number is ignored (nothing "
     "changes). Turns the buzzer off."},
    {"note",
     "Plays note number `note_number` (1 to 88, truncated toward zero, clamped to 88; 0 is a "
     "rest) for `beats` beats at the tempo, and returns when it is over. A note longer than "
     "100 ms ends with 100 ms of silence. A note number of -1 or less, or a length of 0 beats or "
     "less, returns at once without a sound. Ctrl+C raises KeyboardInterrupt at once and "
     "silences the robots."},
    {"io_mode_a",
     "Sets extension port A's mode, 0 to 15 (the robot's own codes, passed on unchanged); "
     "clamped to 0..15."},
    {"io_mode_b", "Sets extension port B's mode, 0 to 15 (see io_mode_a); clamped to 0..15."},
    {"output_a",
     "Sets extension port A's output, 0 to 255; truncated toward zero and clamped (180.7 gives "
     "180, 300 gives 255, -5 gives 0)."},
    {"output_b", "Sets extension port B's output, 0 to 255; truncated toward zero and clamped."},
    {"signal_strength", "The radio signal strength in dBm, -128 to 0." VANTLE_PY_SENSOR_NOTE},
    {"left_proximity", "The left proximity sensor, 0 (nothing near) to 255." VANTLE_PY_SENSOR_NOTE},
    {"right_proximity",
     "The right proximity sensor, 0 (nothing near) to 255." VANTLE_PY_SENSOR_NOTE},
    {"left_floor", "The left floor sensor, 0 (dark) to 255 (bright)." VANTLE_PY_SENSOR_NOTE},
    {"right_floor", "The right floor sensor, 0 (dark) to 255 (bright)." VANTLE_PY_SENSOR_NOTE},
    {"acceleration_x", "Acceleration along x, -32768 to 32767." VANTLE_PY_SENSOR_NOTE},
    {"acceleration_y", "Acceleration along y, -32768 to 32767." VANTLE_PY_SENSOR_NOTE},
    {"acceleration_z", "Acceleration along z, -32768 to 32767." VANTLE_PY_SENSOR_NOTE},
    {"light", "The light sensor, 0 to 65535." VANTLE_PY_SENSOR_NOTE},
    {"temperature", "The temperature in degrees Celsius, -40 to 88." VANTLE_PY_SENSOR_NOTE},
    {"input_a", "Extension port A's input, 0 to 255." VANTLE_PY_SENSOR_NOTE},
    {"input_b", "Extension port B's input, 0 to 255." VANTLE_PY_SENSOR_NOTE},
};

#undef VANTLE_PY_SENSOR_NOTE

}  // namespace

// Walks the table from the top and returns the text of the first row whose name equals the
// argument. "stop" gives "Stops both wheels and turns the line tracer off.", while "Stop" and
// "quibbit_stop" match no row and give the empty text. The result is never null and points to a
// literal, so the caller may keep it for the life of the program and must not free it.
const char* member_doc(const std::string& name) {
  // Rows are tried in table order, so their order matters only if a name appears twice: the
  // earlier row would win and the later one would never be reached. New rows can therefore go
  // wherever they read best.
  for (const MemberDoc& entry : kDocs) {
    // Because name is a std::string, this compares characters; between two plain char pointers the
    // same operator would compare addresses. The whole name has to match, so "read" does not stop
    // at "read_at" or "read_array", and rows that share a beginning can stand in any order.
    if (name == entry.name) return entry.doc;
  }
  // An empty literal instead of a null pointer, because free_function_doc appends the result to a
  // std::string, and appending a null char pointer is undefined behaviour. An unknown name raises
  // no error, so a misspelling shows only as a blank docstring.
  return "";
}

// Takes the same bare name as member_doc, so "stop" for quibbit_stop. The text is put together on
// each call and returned by value, unlike member_doc's permanent literal: a pointer taken from it
// with c_str() is valid only while the returned string lives, so a caller that needs the pointer
// longer must keep the string.
std::string free_function_doc(const std::string& name) {
  // For "stop" this gives "Quibbit.stop of the first robot (slot 0). Stops both wheels and turns
  // the line tracer off."; the space that ends the middle literal separates the two sentences.
  // Joining from the left works because name is a std::string, which makes every later + a string
  // operation. For an unknown name the first sentence still comes out, so an empty result cannot
  // be used as the sign of a missing row here.
  return "Quibbit." + name + " of the first robot (slot 0). " + member_doc(name);
}

}  // namespace vantle::python
