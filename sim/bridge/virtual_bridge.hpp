// A USB-to-BLE bridge with a Quibbit behind it: the far end of the serial port for tests and
// for the simulator. One thread per started bridge streams sensory packets or bridge-alone
// lines, answers handshake requests, decodes and logs every motoring packet and plays the
// robot's line tracer on request. Every method is thread-safe.
//
// The class is written in three parts: the robot it plays (virtual_bridge_robot.cpp), the
// record that tests read and wait on (virtual_bridge_record.cpp), and the endpoint the PC
// opens, which alone is platform code: a pseudo-terminal on POSIX
// (posix/virtual_bridge_pty.cpp), a named pipe on Windows (windows/virtual_bridge_pipe.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/bridge/bridge_codec.hpp"
#include "sim/clock/sim_clock.hpp"

namespace vantle::sim {

using SteadyTime = std::chrono::steady_clock::time_point;

enum class BridgeMode {
  Silent,   // sends nothing
  NoRobot,  // bridge alone: one character and CR every no_robot_period
  Robot,    // a robot streams sensory packets and answers handshakes
};

// What the light/temperature selector of successive sensory packets carries.
enum class SelectorMode {
  Alternate,    // light and temperature in turn, starting with light
  Light,        // always light (selector 0)
  Temperature,  // always temperature
};

// The robot's own line tracer: after a newly commanded manoeuvre mode (4-7, 11-14), the
// state bytes `states` are reported in turn, spread evenly over `duration`, then 0x40,
// which stays until something else sets the state byte. Off: the state byte is left alone.
struct LineTracerEmulation {
  bool enabled = false;
  std::chrono::milliseconds duration{300};
  std::vector<int> states = {0x41, 0x42};

  bool operator==(const LineTracerEmulation&) const = default;
};

struct BridgeOptions {
  BridgeMode mode = BridgeMode::Robot;
  std::chrono::milliseconds sensory_period{20};   // at least 1 ms
  std::chrono::milliseconds no_robot_period{10};  // at least 1 ms
  char no_robot_char = '0';
  std::string address = "0123456789AB";  // the robot's address in replies and packets
  HandshakeReply reply{};
  SensorState sensors{};
  SelectorMode selector_mode = SelectorMode::Alternate;
  int temperature_selector = 1;  // selector byte sent with temperature (1..255)
  LineTracerEmulation line_tracer{};
  // Announce the port for discovery when started. On Windows a bridge's pipe is always
  // announced: that is how a program finds it.
  bool announce = false;
  std::string announce_name;          // "" gives quibbit-sim-<pid>-<n>
  std::string announce_base;          // "" gives /tmp/vantle-<uid>, %LOCALAPPDATA%\vantle
  std::size_t log_capacity = 100000;  // newest records kept per log; counters keep counting
  // The time the bridge keeps: a simulator's clock, which must outlive the bridge, or the
  // system's steady clock when null.
  const SimClock* clock = nullptr;
};

// One received line other than a handshake request, taken as a motoring packet.
struct MotoringRecord {
  SteadyTime time;
  std::string raw;  // as received, CR included (over-long lines are cut at 256 bytes)
  bool valid = false;
  std::string error;    // why it was refused; empty when valid
  MotoringState state;  // decoded fields (partial when not valid)
};

// Handed to the per-packet callback on the bridge thread before each sensory packet is built.
struct PacketContext {
  SteadyTime now;
  std::uint64_t packet_index;     // sensory packets sent before this one
  const MotoringState& motoring;  // latest valid motoring packet (defaults before the first)
  std::uint64_t valid_motoring;   // valid motoring packets received so far
  SensorState& sensors;           // change freely: this packet is built from it
};

// Runs on the bridge thread with the bridge's state lock held: it may call the bridge's
// setters and getters, but must not wait on the bridge, start or stop it, or throw. Code that
// holds a lock the callback also takes must not call the bridge meanwhile.
using PacketCallback = std::function<void(PacketContext&)>;

class VirtualBridge {
 public:
  explicit VirtualBridge(BridgeOptions options = {});
  ~VirtualBridge();  // stop()
  VirtualBridge(const VirtualBridge&) = delete;
  VirtualBridge& operator=(const VirtualBridge&) = delete;

  // Opens a new endpoint (a pseudo-terminal, or a named pipe on Windows), announces it if
  // asked and starts the thread. 1 done, 0 failed (nothing left open). A started bridge gives 1
  // at once; a stopped one can start again, on a new endpoint.
  int start();
  // Why the last start() failed: the step and the system's reason ("" after one that worked).
  std::string start_failure() const;
  // Stops the thread, withdraws the announcement and closes the terminal. Idempotent.
  void stop();
  bool running() const;
  // The name a program opens: the slave device path, e.g. /dev/pts/5, or the pipe's name,
  // \\.\pipe\vantle-<SID>-<name>; "" when stopped.
  std::string port_name() const;
  // The announcement while announced (the link, or on Windows the announcement file), else "".
  std::string announced_link() const;

  // Behaviour, changeable at any time.
  void set_mode(BridgeMode mode);
  BridgeMode mode() const;
  void set_paused(bool paused);  // paused: sends nothing at all, still reads and applies
  bool paused() const;
  void set_sensory_period(std::chrono::milliseconds period);
  void set_no_robot_period(std::chrono::milliseconds period);
  void set_no_robot_char(char c);
  void set_address(const std::string& address);
  std::string address() const;
  void set_handshake_reply(const HandshakeReply& reply);
  HandshakeReply handshake_reply() const;
  void set_selector_mode(SelectorMode mode, int temperature_selector = 1);
  void set_line_tracer_emulation(const LineTracerEmulation& emulation);
  void set_packet_callback(PacketCallback callback);  // empty to remove
  // Reads every line the port holds now and runs the packet callback at once, without sending
  // a packet, so that the last motoring packet of a program that has just ended (its stopping
  // packet) is handed on before the run is shown for the last time. Runs on the bridge thread;
  // waits for it at most `timeout`. 1 done, 0 not running or not done in time.
  int settle(std::chrono::milliseconds timeout);

  // Sensors, changeable at any time; the next sensory packet carries them.
  void set_sensors(const SensorState& sensors);
  SensorState sensors() const;
  void update_sensors(const std::function<void(SensorState&)>& change);
  void set_signal_strength(int value);
  void set_proximity(int left, int right);
  void set_floor(int left, int right);
  void set_acceleration(int x, int y, int z);
  void set_light(int light);
  void set_temperature_raw(int raw);
  void set_inputs(int a, int b);
  void set_line_tracer_state(int state);

  // Raw bytes, written in order by the bridge thread whatever the mode, never interleaved
  // with packets. inject_split writes `first`, sends nothing else for `pause`, then `second`.
  void inject(const std::string& bytes);
  void inject_split(const std::string& first, std::chrono::milliseconds pause,
                    const std::string& second);
  bool wait_for_injections(std::chrono::milliseconds timeout) const;  // all written

  // What the robot was told.
  MotoringState motoring() const;  // latest valid packet; defaults before the first
  std::vector<MotoringRecord> motoring_log() const;
  std::size_t motoring_count() const;  // lines received as motoring packets, valid or not
  std::size_t valid_motoring_count() const;
  bool wait_for_motoring(std::size_t count, std::chrono::milliseconds timeout) const;
  bool wait_for_valid_motoring(std::size_t count, std::chrono::milliseconds timeout) const;
  // Until a valid packet in the log (received since clear_logs) or one received later, or the
  // latest one, satisfies `predicate`. Call clear_logs() first to consider only new packets.
  bool wait_for_motoring_state(const std::function<bool(const MotoringState&)>& predicate,
                               std::chrono::milliseconds timeout) const;
  std::size_t handshake_requests() const;  // "FF\r" lines received, in any mode
  std::vector<SteadyTime> handshake_request_times() const;
  bool wait_for_handshake_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  std::size_t handshake_replies() const;       // replies written
  std::size_t line_tracer_manoeuvres() const;  // manoeuvres started by the emulation

  // What the bridge sent.
  std::size_t sensory_sent() const;
  std::vector<SteadyTime> sensory_send_times() const;  // newest log_capacity entries
  bool wait_for_sensory(std::size_t count, std::chrono::milliseconds timeout) const;
  std::size_t no_robot_lines_sent() const;

  // For a scheduler that moves simulated time: the time of the bridge thread's last finished
  // turn (everything due by then sent, everything read by then handled), the bytes it has read
  // and handled, and the lines received. nudge() makes the thread take a turn now.
  SteadyTime served() const;
  std::uint64_t bytes_read() const;
  std::uint64_t bytes_sent() const;  // handed to the endpoint
  // The port as the program's library names it in its clock slot while it waits for bytes on
  // it: the terminal's device number on POSIX; 0 where unknown (Windows).
  std::uint64_t port_device() const { return port_device_.load(std::memory_order_acquire); }
  std::uint64_t lines_received() const;
  void nudge();
  // Whether bytes the bridge wrote wait unread while a program holds the port and reads it on
  // its own (its last line was a motoring packet, not a handshake request), so an answer is
  // still to come. During a handshake the program reads after timed sleeps instead, and the
  // bytes wait for time to move.
  bool unanswered() const;
  // Hands over to the program's side of the port whatever was sent and is still on its way.
  void deliver() const;

  // Empties the logs (motoring, handshake and sensory times); counters keep counting.
  void clear_logs();

  // Pulling the bridge out and plugging it back in. unplug() closes the endpoint (the terminal's
  // master side, or the pipe), so the port's user sees its device hang up (reads and writes
  // fail), and withdraws the announcement; replug() comes back on a new endpoint (on POSIX a new
  // port_name()) with the behaviour, sensors and counters kept. replug(): 1 done, 0 failed.
  void unplug();
  int replug();

 private:
  struct Chunk {
    std::string bytes;
    SteadyTime not_before;
  };
  // The platform's side of the line, defined with the endpoint's code.
  struct Endpoint;
  struct EndpointDelete {
    void operator()(Endpoint* endpoint) const;
  };

  // The robot (portable).
  void run();
  std::uint64_t read_input(SteadyTime now);  // bytes read
  void handle_line(std::string_view line, SteadyTime now);
  void record_motoring(std::string_view raw, SteadyTime now);
  void apply_motoring(const MotoringState& state, SteadyTime now);
  void send_due(SteadyTime now);
  void send_sensory(SteadyTime now);
  void call_back(SteadyTime now);
  bool emit(const char* data, std::size_t size, bool droppable);
  void flush_output();
  void advance_line_tracer(SteadyTime now, SensorState& sensors);
  SteadyTime next_deadline(SteadyTime now) const;
  SteadyTime time_now() const;
  // The real time to wait for `deadline` on the bridge's clock.
  std::chrono::nanoseconds real_wait(SteadyTime deadline) const;
  template <class Predicate>
  bool wait_on(std::chrono::milliseconds timeout, Predicate predicate) const;

  // The endpoint (platform code). All but endpoint_open and endpoint_close are called with
  // mutex_ held, and from the bridge thread only, except wake().
  static Endpoint* endpoint_create();
  // Opens the endpoint, announces it when asked, sets port_name_. 1 done, 0 nothing left open
  // and start_failure_ says why.
  int endpoint_open(const BridgeOptions& options);
  void endpoint_close();  // withdraws the announcement, closes; the thread has ended
  std::string endpoint_announcement() const;
  // Waits until input may have come, wake() is called or `deadline` passes; mutex_ is released
  // meanwhile.
  void endpoint_wait(SteadyTime deadline, std::unique_lock<std::recursive_mutex>& lock);
  void wake();
  // Bytes received now (up to `size`); 0 when none wait or nobody holds the port.
  long endpoint_read(char* buffer, std::size_t size);
  // Bytes taken now (0 when the line is full); -1 when the line is gone for good.
  long endpoint_write(const char* data, std::size_t size);
  // Housekeeping on each turn of the thread, and the latest time for its next turn.
  void endpoint_tend(SteadyTime now);
  SteadyTime endpoint_deadline(SteadyTime now) const;
  bool endpoint_unanswered() const;
  // Hands over to the program's side whatever was written and is still on its way.
  void endpoint_deliver() const;

  // Everything below is guarded by mutex_, which the bridge thread holds except while it
  // waits for input or for its next deadline.
  mutable std::recursive_mutex mutex_;
  mutable std::condition_variable_any changed_;
  BridgeOptions options_;
  bool paused_ = false;
  std::shared_ptr<const PacketCallback> callback_;
  std::deque<Chunk> chunks_;
  std::deque<MotoringRecord> motoring_log_;
  std::deque<SteadyTime> handshake_times_;
  std::deque<SteadyTime> sensory_times_;
  MotoringState motoring_;
  std::size_t motoring_count_ = 0;
  std::size_t valid_motoring_count_ = 0;
  std::size_t handshake_requests_ = 0;
  std::size_t requests_ignored_ = 0;
  std::size_t handshake_replies_ = 0;
  std::size_t sensory_sent_ = 0;
  std::size_t no_robot_lines_ = 0;
  std::size_t manoeuvres_ = 0;
  bool last_toggle_ = false;
  bool manoeuvre_running_ = false;
  std::size_t manoeuvre_next_state_ = 0;
  SteadyTime manoeuvre_start_{};
  SteadyTime next_sensory_{};
  SteadyTime next_no_robot_{};
  std::uint64_t selector_turn_ = 0;
  std::uint64_t settles_asked_ = 0;
  std::uint64_t settles_done_ = 0;
  std::string port_name_;
  std::string input_;
  bool discarding_ = false;  // inside an over-long line, until its CR
  std::string output_;       // bytes the endpoint did not take yet
  std::atomic<bool> stop_requested_{false};
  const SimClock* clock_ = nullptr;  // set once at construction
  std::atomic<std::int64_t> served_ns_{0};
  std::atomic<std::uint64_t> bytes_read_{0};
  std::atomic<std::uint64_t> lines_received_{0};
  std::atomic<bool> motoring_last_{false};
  std::atomic<std::uint64_t> bytes_sent_{0};
  std::atomic<std::uint64_t> port_device_{0};  // the last line received was a motoring packet

  mutable std::mutex lifecycle_mutex_;  // start and stop
  std::string start_failure_;           // guarded by lifecycle_mutex_; set by endpoint_open
  std::thread thread_;
  std::unique_ptr<Endpoint, EndpointDelete> endpoint_;
};

}  // namespace vantle::sim
