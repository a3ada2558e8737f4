// The example programs: one small scenario each, plus the callbacks the callback-driven ones hand
// to the runner, and a table of them all by name (run-example and the tests use it).
#pragma once

#include <cstdint>

#include <vantle/vantle.hpp>

namespace vantle::examples {

// Basic examples: the user's thread drives the robot with explicit waits.
void example_scan();
// Creates and disposes of its own robots, as do the other driving examples that return, so they
// can be run one after another in any order.
void example_simple_movement();
void example_basic_movement();
void example_acceleration();
void example_led();
void example_siren();
void example_melody();
void example_sensor();
void example_staggering_walk();
// Same smoothing as example_advanced_theremin_sound, but the average is a local variable of the
// loop instead of one passed to a callback.
void example_theremin_sound();
void example_simple_hand_follower();
void example_builtin_line_tracer();
void example_builtin_line_tracer_intersection();
void example_hand_detector();
void example_move_on_board();
void example_extension_button();
void example_extension_led_blink();
void example_extension_potentiometer();
void example_extension_smooth_led();
void example_extension_servo();
// The examples with several robots need that many to be available, as they use every pointer they
// create without a check.
void example_dual_theremin_sound();
void example_multiple_basic_movement();
void example_multiple_hand_follower();

// The two-robot record of example_advanced_dual_theremin_sound.
struct DualTheremin {
  // Borrowed pointers from quibbit_create: the example never deletes them and leaves the release
  // to dispose_all.
  Quibbit* first;
  Quibbit* second;
  // Each robot's smoothed proximity, carried from one cycle to the next. Both must start at 0.0,
  // as the struct gives them no default and the first cycle already reads them.
  double first_value;
  double second_value;
};

// Callbacks run by the runner once per 20 ms cycle.
void sensor_execute(void* arg);
// arg must be the address of a double. As with the other callbacks that use arg, the type is lost
// in the void pointer, so a wrong one compiles and fails only when run.
void theremin_sound_execute(void* arg);
// Not a callback but the shared speed rule of all the hand followers, with or without callbacks;
// changing it changes every one of them.
int calc_speed(int proximity);
void simple_hand_follower_execute(void* arg);
// The one function here meant for wait_until rather than set_executable: it returns 1 to end the
// wait and 0 to go on.
int32_t hand_detector_evaluate(void* arg);
void button_execute(void* arg);
void potentiometer_execute(void* arg);
void dual_theremin_sound_execute(void* arg);
// arg must be an array of at least four robot pointers, all valid.
void multiple_hand_follower_execute(void* arg);

// Callback-driven examples.
void example_advanced_sensor();
void example_advanced_theremin_sound();
void example_advanced_simple_hand_follower();
void example_advanced_hand_detector();
void example_advanced_extension_button();
void example_advanced_extension_potentiometer();
void example_advanced_dual_theremin_sound();
void example_advanced_multiple_hand_follower();

// Keyboard examples: they never return; Ctrl+C ends the program.
void example_keyboard_controller();
// Blocks for 50 ms, so it must not be called from a callback.
void play(int note);
void example_keyboard_piano();

// One row of the table. robots comes last and has a default, so a row may leave it out and count
// as a single-robot example.
struct ExampleEntry {
  const char* name;
  // Plain function without arguments or result: an example can't report failure through this
  // pointer, and the keyboard ones don't return from it.
  void (*run)();
  const char* description;
  int robots = 1;  // how many robots the example drives at once
};

// Inline, so that all source files including this header share one table. A new example has to be
// added here by hand as well as declared above, or it can't be found by name. Its name is a
// separate string that the compiler doesn't check against the function, and one that drives
// several robots must give their number, or the row says 1.
inline constexpr ExampleEntry example_table[] = {
    {"example_scan", example_scan, "list the serial ports"},
    {"example_simple_movement", example_simple_movement, "forward and back once"},
    {"example_basic_movement", example_basic_movement, "forward, back, turn, ten times"},
    {"example_acceleration", example_acceleration, "speed ramp up and down"},
    {"example_led", example_led, "LED colour changes"},
    {"example_siren", example_siren, "rising buzzer sweeps"},
    {"example_melody", example_melody, "a tune of notes, twice, the second time faster"},
    {"example_sensor", example_sensor, "print all sensor values for 10 s"},
    {"example_staggering_walk", example_staggering_walk, "back up until a bump, ten times"},
    {"example_theremin_sound", example_theremin_sound, "pitch follows the left proximity sensor"},
    {"example_simple_hand_follower", example_simple_hand_follower,
     "wheels follow a hand in front of the proximity sensors"},
    {"example_builtin_line_tracer", example_builtin_line_tracer,
     "built-in line tracer modes and speeds"},
    {"example_builtin_line_tracer_intersection", example_builtin_line_tracer_intersection,
     "built-in crossing manoeuvres"},
    {"example_hand_detector", example_hand_detector, "wait for a hand, then beep and back off"},
    {"example_move_on_board", example_move_on_board, "board navigation"},
    {"example_extension_button", example_extension_button,
     "buzzer controlled by a button on port B"},
    {"example_extension_led_blink", example_extension_led_blink, "blink an LED on port A"},
    {"example_extension_potentiometer", example_extension_potentiometer,
     "buzzer frequency from an input on port A"},
    {"example_extension_smooth_led", example_extension_smooth_led, "fade an LED on port A"},
    {"example_extension_servo", example_extension_servo, "swing a servo on port A"},
    {"example_dual_theremin_sound", example_dual_theremin_sound, "two robots, each a theremin", 2},
    {"example_multiple_basic_movement", example_multiple_basic_movement,
     "four robots moving together", 4},
    {"example_multiple_hand_follower", example_multiple_hand_follower,
     "four robots, each a hand follower", 4},
    {"example_advanced_sensor", example_advanced_sensor,
     "print all sensor values every cycle for 10 s, from a per-cycle function"},
    {"example_advanced_theremin_sound", example_advanced_theremin_sound,
     "theremin driven by a per-cycle function"},
    {"example_advanced_simple_hand_follower", example_advanced_simple_hand_follower,
     "hand follower driven by a per-cycle function"},
    {"example_advanced_hand_detector", example_advanced_hand_detector,
     "wait_until a hand is near (above 50), then beep and back off"},
    {"example_advanced_extension_button", example_advanced_extension_button,
     "button on port B sounds the buzzer, from a per-cycle function"},
    {"example_advanced_extension_potentiometer", example_advanced_extension_potentiometer,
     "buzzer frequency from port A, from a per-cycle function"},
    {"example_advanced_dual_theremin_sound", example_advanced_dual_theremin_sound,
     "two theremins driven by one per-cycle function", 2},
    {"example_advanced_multiple_hand_follower", example_advanced_multiple_hand_follower,
     "four hand followers driven by one per-cycle function", 4},
    {"example_keyboard_controller", example_keyboard_controller,
     "drive with the arrow keys, space stops (Ctrl+C ends)"},
    {"example_keyboard_piano", example_keyboard_piano,
     "play notes from the keys a w s e d f t g y h u j k o l p ; ' (Ctrl+C ends)"},
};

}  // namespace vantle::examples
