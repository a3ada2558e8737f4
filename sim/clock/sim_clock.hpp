// The simulator's timekeeper. It owns the clock record that the program it starts reads (see
// vantle/platform/sim_clock_record.hpp): simulated time under a seqlock, the rate, pause and
// lockstep. Everything in the simulator that asks what time it is for the world or the bridges
// asks it. A clock that is not shared (the default, for in-process tests) runs at real rate
// until told otherwise.
//
// Simulated time is given as a steady_clock time point counted from the clock's epoch, so that
// the bridges and the world keep their time types: simulated t seconds is epoch + t.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vantle/platform/sim_clock_record.hpp"

namespace vantle::sim {

class SimClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr int64_t kTickNs = 20'000'000;  // the world's tick: 20 ms
  static constexpr uint32_t kMinRateMilli = 100;
  static constexpr uint32_t kMaxRateMilli = 20000;
  // The longest real wait for someone who waits on a clock that does not move by itself.
  static constexpr std::chrono::milliseconds kIdleWait{100};

  SimClock();
  ~SimClock();  // lets the program go back to real time and removes the shared record
  SimClock(const SimClock&) = delete;
  SimClock& operator=(const SimClock&) = delete;

  // Moves the record where a program this simulator starts can map it: on POSIX a 0600 file in
  // `base_dir` (the user's private folder when empty), on Windows a named mapping and event
  // only this user may open. 1 done, else 0 with `error` set; the clock works either way.
  int share(const std::string& base_dir, std::string& error);
  // What the program finds in kSimClockVariable; "" while not shared.
  const std::string& variable_value() const { return variable_value_; }

  // Simulated time.
  int64_t now_ns() const;
  TimePoint now() const { return to_time_point(now_ns()); }
  static TimePoint to_time_point(int64_t ns) { return TimePoint(std::chrono::nanoseconds(ns)); }
  static int64_t to_ns(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  }
  // Real seconds since the clock was made, for the terminal and the page.
  double real_seconds() const;
  // How long to wait in real time for simulated time `deadline`: at most kIdleWait, and
  // kIdleWait while time does not flow by itself (paused, lockstep); zero once it is due.
  std::chrono::nanoseconds real_wait(TimePoint deadline) const;

  // Speed in thousandths of real time, clamped to kMinRateMilli..kMaxRateMilli.
  void set_rate_milli(uint32_t rate);
  uint32_t rate_milli() const;
  void set_paused(bool paused);
  bool paused() const;
  // Lockstep: time moves only when the scheduler moves it (set_time).
  void set_lockstep(bool lockstep);
  bool lockstep() const;
  // Whether the run went at real rate for a stretch of a lockstep run.
  void mark_unrepeatable();
  bool unrepeatable() const;

  // Time flowing at real rate, whatever was asked, while a program that does not follow this
  // clock talks to a robot (it could not keep up with any other speed, nor pause).
  void set_forced_real(bool forced);
  bool forced_real() const;
  // Real rate for a stretch of a lockstep run in which the program did not come back to the
  // library in time. Ending one with `mark` marks the run unrepeatable.
  void set_stretch(bool stretch, bool mark);
  bool stretch() const;

  // One tick forward while paused. A rated clock moves at once; in lockstep the scheduler
  // takes the request (take_step).
  void step();
  bool take_step();

  // Sets simulated time (lockstep and tests). Never goes back.
  void set_time_ns(int64_t ns);

  // Raises the record's wake word and wakes every sleeper on it, then calls the listeners.
  void notify();
  // Called after every change of time or rate; add listeners before any thread runs.
  void on_change(std::function<void()> listener);

  SimClockRecord& record() { return *record_; }
  const SimClockRecord& record() const { return *record_; }

 private:
  struct Shared;  // the platform's mapping
  struct SharedDelete {
    void operator()(Shared* shared) const;
  };

  // Publishes what was asked as a new base at `base_sim`, under the seqlock. Holds mutex_.
  void publish_locked(int64_t base_sim);
  void wake_sleepers();  // the platform's futex or event

  mutable std::mutex mutex_;  // writers; readers use the seqlock
  SimClockRecord* record_;
  std::unique_ptr<SimClockRecord> own_record_;
  std::unique_ptr<Shared, SharedDelete> shared_;
  std::string variable_value_;
  std::chrono::steady_clock::time_point real_start_;
  // What was asked; the record may differ while forced to real rate.
  uint32_t asked_rate_ = 1000;
  bool asked_paused_ = false;
  bool lockstep_ = false;
  bool forced_real_ = false;
  bool stretch_ = false;
  std::atomic<uint32_t> steps_{0};
  std::vector<std::function<void()>> listeners_;
};

}  // namespace vantle::sim
