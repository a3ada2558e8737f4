// The example programs and the program's entry point, which runs example_simple_movement. To run
// another example, call it from main instead (or use run-example NAME).
#include "examples.hpp"

#include <cstdio>

#include "keyboard.hpp"

namespace vantle::examples {

// ---------------------------------------------------------------------------------------------
// Basic examples

void example_scan() {
  scan();
}

// The free quibbit_ functions take no robot argument, so a program with a single robot can ignore
// the pointer quibbit_create returns. The wheel calls only set a speed; each wait decides how long
// that speed lasts, here half a second forward and half a second back.
void example_simple_movement() {
  quibbit_create();
  quibbit_wheels(50, 50);
  wait(500);
  quibbit_wheels(-50, -50);
  wait(500);
  quibbit_stop();
  dispose_all();
}

void example_basic_movement() {
  quibbit_create();
  for (int i = 0; i < 10; ++i) {
    quibbit_wheels(50, 50);
    wait(500);
    quibbit_wheels(-50, -50);
    wait(500);
    // Opposite signs turn the robot instead of moving it along; each round takes 1.5 s, so the ten
    // rounds last about 15 s.
    quibbit_wheels(-50, 50);
    wait(500);
  }
  quibbit_stop();
  dispose_all();
}

void example_acceleration() {
  quibbit_create();
  // Stops at 49; the value 50 comes as the first step of the downward loop, after the 500 ms hold.
  // The climb takes 50 steps of 20 ms, about 1 s.
  for (int i = 0; i < 50; ++i) {
    quibbit_wheels(i, i);
    wait(20);
  }
  wait(500);
  // Counts down to 0 inclusive, so the last command already sets both wheels to 0 and no separate
  // stop is needed.
  for (int i = 50; i >= 0; --i) {
    quibbit_wheels(i, i);
    wait(20);
  }
  dispose_all();
}

void example_led() {
  quibbit_create();
  quibbit_leds(4, 2);
  wait(500);
  quibbit_left_led(0);
  wait(500);
  quibbit_left_led(1);
  wait(500);
  quibbit_right_led(0);
  wait(500);
  quibbit_right_led(6);
  wait(500);
  quibbit_leds(0, 0);
  dispose_all();
}

void example_siren() {
  quibbit_create();
  for (int i = 0; i < 10; ++i) {
    // Both ends are included: 500 to 700 in tens is 21 steps, so a sweep lasts about 420 ms and
    // then jumps back to 500.
    for (int hertz = 500; hertz <= 700; hertz += 10) {
      quibbit_buzzer(hertz);
      wait(20);
    }
  }
  quibbit_buzzer(0);
  dispose_all();
}

void example_melody() {
  quibbit_create();
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 2; ++i) {
      quibbit_note(40, 0.5);
      quibbit_note(44, 0.5);
      quibbit_note(47, 0.5);
    }
    for (int i = 0; i < 3; ++i) quibbit_note(49, 0.5);
    quibbit_note(47, 1);
    quibbit_note(0, 0.5);
    for (int i = 0; i < 3; ++i) quibbit_note(45, 0.5);
    for (int i = 0; i < 3; ++i) quibbit_note(44, 0.5);
    for (int i = 0; i < 3; ++i) quibbit_note(42, 0.5);
    quibbit_note(40, 1);
    quibbit_note(0, 0.5);
    // Set at the end of a pass, so the first pass plays at the tempo already in force and the
    // second at 120.
    quibbit_tempo(120);
  }
  dispose_all();
}

void example_sensor() {
  quibbit_create();
  // 500 rounds with a 20 ms wait make about 10 s; the other examples that count to 500 are timed
  // the same way.
  for (int i = 0; i < 500; ++i) {
    std::printf("Signal Strength: %d\n", quibbit_signal_strength());
    std::printf("Proximity: %d, %d\n", quibbit_left_proximity(), quibbit_right_proximity());
    std::printf("Floor: %d, %d\n", quibbit_left_floor(), quibbit_right_floor());
    std::printf("Acceleration: %d, %d, %d\n", quibbit_acceleration_x(), quibbit_acceleration_y(),
                quibbit_acceleration_z());
    std::printf("Light: %d\n", quibbit_light());
    std::printf("Temperature: %d\n", quibbit_temperature());
    std::printf("Input: %d, %d\n\n", quibbit_input_a(), quibbit_input_b());
    wait(20);
  }
  dispose_all();
}

// Detects a bump from the x acceleration alone. There is no time limit: the loop ends only after
// ten readings beyond 2000 in either direction, so a robot that never hits anything keeps backing
// up.
void example_staggering_walk() {
  quibbit_create();
  int n = 10;
  while (n > 0) {
    // Given again on every pass, which is what sends the robot backwards once more after the
    // escape move below has left its wheels turning.
    quibbit_wheels(-100, -100);
    const int x = quibbit_acceleration_x();
    if (x > 2000 || x < -2000) {
      quibbit_wheels(100, 100);
      wait(250);
      quibbit_wheels(-50, 50);
      wait(500);
      // Counts bumps, not passes: a pass with a reading between -2000 and 2000 leaves n as it is.
      n = n - 1;
    }
  }
  quibbit_stop();
  dispose_all();
}

void example_theremin_sound() {
  quibbit_create();
  double value = 0.0;
  for (int i = 0; i < 500; ++i) {
    int proximity = quibbit_left_proximity();
    // Readings of 9 or less count as nothing near, so the pitch can sink towards 0 when the hand
    // is gone.
    if (proximity <= 9) proximity = 0;
    // Running average that takes a tenth of the new reading and nine tenths of the old value. With
    // a steady reading of 40 it goes 0, 4, 7.6, 10.84 and so on towards 40, so the pitch glides.
    // value must stay a double and outlive the round, or the small steps would be lost.
    value = (proximity + 9 * value) / 10;
    quibbit_pitch(value);
    wait(20);
  }
  quibbit_pitch(0);
  dispose_all();
}

void example_simple_hand_follower() {
  quibbit_create();
  for (int i = 0; i < 500; ++i) {
    const int left_speed = calc_speed(quibbit_left_proximity());
    const int right_speed = calc_speed(quibbit_right_proximity());
    quibbit_wheels(left_speed, right_speed);
    wait(20);
  }
  quibbit_stop();
  dispose_all();
}

// Mode and speed are set separately: each 5 s stretch changes just one of them, and the speed of 5
// set during mode 2 is not set again for mode 3. Mode 0 comes last, before the robot is released.
void example_builtin_line_tracer() {
  quibbit_create();
  quibbit_line_tracer_mode(1);
  wait(5000);
  quibbit_line_tracer_speed(8);
  wait(5000);
  quibbit_line_tracer_mode(2);
  wait(5000);
  quibbit_line_tracer_speed(5);
  wait(5000);
  quibbit_line_tracer_mode(3);
  wait(5000);
  quibbit_line_tracer_mode(0);
  dispose_all();
}

void example_builtin_line_tracer_intersection() {
  quibbit_create();
  quibbit_line_tracer_mode(6);
  quibbit_line_tracer_mode(4);
  quibbit_line_tracer_mode(5);
  quibbit_line_tracer_mode(7);
  dispose_all();
}

void example_hand_detector() {
  quibbit_create();
  // Polls every 10 ms and leaves the loop at a reading of 50 or more, with no time limit.
  while (quibbit_left_proximity() < 50) {
    wait(10);
  }
  quibbit_beep();
  quibbit_wheels(-50, -50);
  wait(500);
  quibbit_stop();
  dispose_all();
}

void example_move_on_board() {
  quibbit_create();
  quibbit_board_forward();
  quibbit_board_left();
  quibbit_board_forward();
  quibbit_board_right();
  quibbit_board_forward();
  dispose_all();
}

void example_extension_button() {
  quibbit_create();
  quibbit_io_mode_b(1);
  for (int i = 0; i < 500; ++i) {
    // A reading of 0 is the case that sounds the buzzer; any other value silences it. The state is
    // sent again every round, so a change is heard within about 20 ms.
    if (quibbit_input_b() == 0) {
      quibbit_buzzer(1000);
    } else {
      quibbit_buzzer(0);
    }
    wait(20);
  }
  dispose_all();
}

void example_extension_led_blink() {
  quibbit_create();
  quibbit_io_mode_a(10);
  for (int i = 0; i < 5; ++i) {
    quibbit_output_a(1);
    wait(1000);
    quibbit_output_a(0);
    wait(1000);
  }
  dispose_all();
}

void example_extension_potentiometer() {
  quibbit_create();
  quibbit_io_mode_a(0);
  for (int i = 0; i < 500; ++i) {
    // The raw reading is used directly as the frequency, without scaling.
    quibbit_buzzer(quibbit_input_a());
    wait(20);
  }
  dispose_all();
}

void example_extension_smooth_led() {
  quibbit_create();
  quibbit_io_mode_a(9);
  for (int i = 0; i < 3; ++i) {
    // 0 to 255 in fives is 52 steps, a little over 1 s each way. Both loops include 0 and 255, so
    // the brightest and darkest values are each held for two steps where the loops meet.
    for (int value = 0; value <= 255; value += 5) {
      quibbit_output_a(value);
      wait(20);
    }
    for (int value = 255; value >= 0; value -= 5) {
      quibbit_output_a(value);
      wait(20);
    }
  }
  dispose_all();
}

void example_extension_servo() {
  quibbit_create();
  quibbit_io_mode_a(8);
  for (int i = 0; i < 3; ++i) {
    quibbit_output_a(180);
    wait(1000);
    quibbit_output_a(10);
    wait(1000);
  }
  dispose_all();
}

// With more than one robot the calls go through the pointers, as the free functions have no way to
// say which robot is meant. Each robot keeps its own average in values; sharing one would mix the
// two hands into one pitch.
void example_dual_theremin_sound() {
  Quibbit* robots[2];
  robots[0] = quibbit_create();
  robots[1] = quibbit_create();
  // Comes after all robots are created and before the first one is read or driven.
  wait_until_ready();
  double values[2] = {0.0, 0.0};
  for (int i = 0; i < 500; ++i) {
    for (int r = 0; r < 2; ++r) {
      int proximity = robots[r]->left_proximity();
      if (proximity <= 9) proximity = 0;
      values[r] = (proximity + 9 * values[r]) / 10;
      robots[r]->pitch(values[r]);
    }
    // One wait for both robots, outside the inner loop; a wait inside it would double the length
    // of a round.
    wait(20);
  }
  robots[0]->pitch(0);
  robots[1]->pitch(0);
  dispose_all();
}

void example_multiple_basic_movement() {
  Quibbit* robots[4];
  for (int r = 0; r < 4; ++r) robots[r] = quibbit_create();
  wait_until_ready();
  for (int i = 0; i < 10; ++i) {
    // All four get the command before the shared wait, so they move together instead of one after
    // another.
    for (int r = 0; r < 4; ++r) robots[r]->wheels(50, 50);
    wait(500);
    for (int r = 0; r < 4; ++r) robots[r]->wheels(-50, -50);
    wait(500);
    for (int r = 0; r < 4; ++r) robots[r]->wheels(-50, 50);
    wait(500);
  }
  for (int r = 0; r < 4; ++r) robots[r]->stop();
  dispose_all();
}

void example_multiple_hand_follower() {
  Quibbit* robots[4];
  for (int r = 0; r < 4; ++r) robots[r] = quibbit_create();
  wait_until_ready();
  for (int i = 0; i < 500; ++i) {
    for (int r = 0; r < 4; ++r) {
      const int left_speed = calc_speed(robots[r]->left_proximity());
      const int right_speed = calc_speed(robots[r]->right_proximity());
      robots[r]->wheels(left_speed, right_speed);
    }
    wait(20);
  }
  for (int r = 0; r < 4; ++r) robots[r]->stop();
  dispose_all();
}

// ---------------------------------------------------------------------------------------------
// Callback-driven examples: the runner calls the *_execute function once per 20 ms cycle on its
// own thread, or the *_evaluate function until it returns 1. Callbacks must not wait.

void sensor_execute(void*) {
  std::printf("Signal Strength: %d\n", quibbit_signal_strength());
  std::printf("Proximity: %d, %d\n", quibbit_left_proximity(), quibbit_right_proximity());
  std::printf("Floor: %d, %d\n", quibbit_left_floor(), quibbit_right_floor());
  std::printf("Acceleration: %d, %d, %d\n", quibbit_acceleration_x(), quibbit_acceleration_y(),
              quibbit_acceleration_z());
  std::printf("Light: %d\n", quibbit_light());
  std::printf("Temperature: %d\n", quibbit_temperature());
  std::printf("Input: %d, %d\n\n", quibbit_input_a(), quibbit_input_b());
}

void example_advanced_sensor() {
  quibbit_create();
  // Set after the robot is created, because the callback reads its sensors. The waiting thread
  // does nothing else; its wait sets how long the callback goes on running.
  set_executable(sensor_execute, nullptr);
  wait(10000);
  dispose_all();
}

// arg must point to a double that keeps its value between cycles, as the average is built up
// there. The function itself holds no state.
void theremin_sound_execute(void* arg) {
  double* value = static_cast<double*>(arg);
  int proximity = quibbit_left_proximity();
  if (proximity <= 9) proximity = 0;
  *value = (proximity + 9 * *value) / 10;
  quibbit_pitch(*value);
}

void example_advanced_theremin_sound() {
  // Lives on this function's stack while another thread writes to it through the pointer, so the
  // robots must be disposed of before the function returns.
  double value = 0.0;
  quibbit_create();
  set_executable(theremin_sound_execute, &value);
  wait(10000);
  quibbit_pitch(0);
  dispose_all();
}

// Steers towards a fixed distance: above 15 the speed is 4 * (40 - proximity), so 16 gives 96, 30
// gives 40, 40 gives 0 and 60 gives -80, which backs away. At 15 or below nothing counts as near
// and the wheel stands still, so the speed jumps from 0 to 96 between 15 and 16.
int calc_speed(int proximity) {
  if (proximity > 15) return 4 * (40 - proximity);
  return 0;
}

void simple_hand_follower_execute(void*) {
  quibbit_wheels(calc_speed(quibbit_left_proximity()), calc_speed(quibbit_right_proximity()));
}

void example_advanced_simple_hand_follower() {
  quibbit_create();
  set_executable(simple_hand_follower_execute, nullptr);
  wait(10000);
  quibbit_stop();
  dispose_all();
}

int32_t hand_detector_evaluate(void*) {
  // Needs more than 50, whereas example_hand_detector already accepts exactly 50.
  if (quibbit_left_proximity() > 50) return 1;
  return 0;
}

void example_advanced_hand_detector() {
  quibbit_create();
  // Blocks this thread until the condition returns 1; the beep and the retreat belong here, since
  // the condition itself must not wait.
  wait_until(hand_detector_evaluate, nullptr);
  quibbit_beep();
  quibbit_wheels(-50, -50);
  wait(500);
  quibbit_stop();
  dispose_all();
}

void button_execute(void*) {
  if (quibbit_input_b() == 0) {
    quibbit_buzzer(1000);
  } else {
    quibbit_buzzer(0);
  }
}

void example_advanced_extension_button() {
  quibbit_create();
  quibbit_io_mode_b(1);
  set_executable(button_execute, nullptr);
  wait(10000);
  dispose_all();
}

void potentiometer_execute(void*) {
  quibbit_buzzer(quibbit_input_a());
}

void example_advanced_extension_potentiometer() {
  quibbit_create();
  quibbit_io_mode_a(0);
  set_executable(potentiometer_execute, nullptr);
  wait(10000);
  dispose_all();
}

void dual_theremin_sound_execute(void* arg) {
  DualTheremin* r = static_cast<DualTheremin*>(arg);

  int proximity = r->first->left_proximity();
  if (proximity <= 9) proximity = 0;
  r->first_value = (proximity + 9 * r->first_value) / 10;
  r->first->pitch(r->first_value);

  proximity = r->second->left_proximity();
  if (proximity <= 9) proximity = 0;
  r->second_value = (proximity + 9 * r->second_value) / 10;
  r->second->pitch(r->second_value);
}

void example_advanced_dual_theremin_sound() {
  // Every field is filled in before set_executable hands over the address, because the callback
  // may use all of them from its first cycle.
  DualTheremin r;
  r.first = quibbit_create();
  r.second = quibbit_create();
  r.first_value = 0.0;
  r.second_value = 0.0;
  wait_until_ready();
  set_executable(dual_theremin_sound_execute, &r);
  wait(10000);
  r.first->pitch(0);
  r.second->pitch(0);
  dispose_all();
}

// arg is the array of robot pointers itself, and the count of four is fixed here: a shorter array
// would be read past its end.
void multiple_hand_follower_execute(void* arg) {
  Quibbit** robots = static_cast<Quibbit**>(arg);
  for (int r = 0; r < 4; ++r) {
    const int left_speed = calc_speed(robots[r]->left_proximity());
    const int right_speed = calc_speed(robots[r]->right_proximity());
    robots[r]->wheels(left_speed, right_speed);
  }
}

void example_advanced_multiple_hand_follower() {
  Quibbit* robots[4];
  for (int r = 0; r < 4; ++r) robots[r] = quibbit_create();
  wait_until_ready();
  set_executable(multiple_hand_follower_execute, robots);
  wait(10000);
  for (int r = 0; r < 4; ++r) robots[r]->stop();
  dispose_all();
}

// ---------------------------------------------------------------------------------------------
// Keyboard examples. Neither loop ends by itself: Ctrl+C releases the robot and ends the program.

void example_keyboard_controller() {
  // dispose_all is not called here, as the loop has no exit.
  quibbit_create();
  for (;;) {
    // The numbers match KEY_UP and its companions in key_decoder.hpp. An arrow that arrives as the
    // prefix 224 and then its code takes two passes: 224 falls to default and the code acts on the
    // next. Capital H, K, M and P share these codes; the small letters do nothing.
    switch (getch_key()) {
      case 32:  // space
        quibbit_stop();
        break;
      case 72:  // up arrow, H
        quibbit_wheels(30, 30);
        break;
      case 75:  // left arrow, K
        quibbit_wheels(-30, 30);
        break;
      case 77:  // right arrow, M
        quibbit_wheels(30, -30);
        break;
      case 80:  // down arrow, P
        quibbit_wheels(-30, -30);
        break;
      default:
        break;
    }
    wait(10);
  }
}

// The 50 ms of silence separates the notes: without it, pressing the same key twice would set the
// same pitch again and sound like one long note.
void play(int note) {
  quibbit_pitch(0);
  wait(50);
  quibbit_pitch(note);
}

void example_keyboard_piano() {
  quibbit_create();
  for (;;) {
    // The keys run through notes 40 to 57 one by one, laid out like a piano: the home row serves
    // as white keys and the row above as black ones. As on a piano, no black key lies between d
    // and f (44, 45) or j and k (51, 52). Capitals are ignored.
    switch (getch_key()) {
      case ' ':
        quibbit_pitch(0);
        break;
      case 'a':
        play(40);
        break;
      case 'w':
        play(41);
        break;
      case 's':
        play(42);
        break;
      case 'e':
        play(43);
        break;
      case 'd':
        play(44);
        break;
      case 'f':
        play(45);
        break;
      case 't':
        play(46);
        break;
      case 'g':
        play(47);
        break;
      case 'y':
        play(48);
        break;
      case 'h':
        play(49);
        break;
      case 'u':
        play(50);
        break;
      case 'j':
        play(51);
        break;
      case 'k':
        play(52);
        break;
      case 'o':
        play(53);
        break;
      case 'l':
        play(54);
        break;
      case 'p':
        play(55);
        break;
      case ';':
        play(56);
        break;
      case '\'':
        play(57);
        break;
      default:
        break;
    }
    wait(10);
  }
}

}  // namespace vantle::examples

#ifndef VANTLE_EXAMPLES_NO_MAIN
// Left out when VANTLE_EXAMPLES_NO_MAIN is defined, so that a program with its own main can link
// these examples.
int main(int, char**) {
  vantle::examples::example_simple_movement();
  return 0;
}
#endif
