// One entry of a simulated robot's timeline: what it does from `time` on, until the next
// entry. The picture's timelines and the recorded sound are drawn from these.
#pragma once

namespace vantle::sim {

struct RobotModelEvent {
  double time = 0.0;
  int left_wheel = 0;  // -100..100, as commanded
  int right_wheel = 0;
  int left_led = 0;  // colour codes 0..7
  int right_led = 0;
  double buzzer = 0.0;  // Hz; 0 silent
  int note = 0;         // 0 silent, 1..88
  int tracer_mode = 0;
  int tracer_state = 0;
  int tracer_speed = 0;  // 1..8 while the tracer drives; 0 when it is off

  // The same doings, whatever the time.
  bool same_doing(const RobotModelEvent& other) const {
    return left_wheel == other.left_wheel && right_wheel == other.right_wheel &&
           left_led == other.left_led && right_led == other.right_led && buzzer == other.buzzer &&
           note == other.note && tracer_mode == other.tracer_mode &&
           tracer_state == other.tracer_state && tracer_speed == other.tracer_speed;
  }
  // Hz of the sound it makes: the buzzer, else the note, else 0.
  double frequency() const;
};

// Piano key to frequency: key 49 is A4 at 440 Hz; 0 and below are silence.
double robot_model_note_frequency(int note);

}  // namespace vantle::sim
