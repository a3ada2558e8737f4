// Support for the end-to-end tests of the example programs: runs a real program from build/bin
// on a pseudo-terminal of its own (its controlling terminal, as when a user starts it from a
// shell), puts virtual bridges in front of it, announced in the real discovery directory under
// names that the port list puts before every other announcement, and reads back what the bridges
// sent and were told.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "sim/bridge/own_ports.hpp"
#include "sim/bridge/posix/announcement.hpp"
#include "sim/bridge/virtual_bridge.hpp"
#include "sim/clock/sim_clock.hpp"
#include "sim/program/sim_lockstep.hpp"
#include "support/poll.hpp"
#include "support/posix/child_process.hpp"
#include "vantle/platform/sim_clock_record.hpp"

namespace vantle::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---------------------------------------------------------------------------------------------
// Programs

// A program of build/bin run on a pseudo-terminal of its own (its controlling terminal, as when
// a user starts it from a shell). The examples never release their handle records, so leak
// checking is off in it.
class Program : public ChildProcess {
 public:
  // args[0] names a program of build/bin; the other elements are its arguments.
  explicit Program(std::vector<std::string> args)
      : ChildProcess(in_build_bin(std::move(args)), at_terminal()) {}

  // Bytes typed at the terminal.
  void type(std::string_view keys) { EXPECT_TRUE(ChildProcess::type(keys)); }

 private:
  static std::vector<std::string> in_build_bin(std::vector<std::string> args) {
    args[0] = program_path(args[0]);
    return args;
  }
  static ChildOptions at_terminal() {
    ChildOptions options;
    options.output = ChildOptions::Output::kTerminal;
    options.no_leak_check = true;
    return options;
  }
};

inline int count_of(std::string_view text, std::string_view part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// The ports named by "Quibbit[k] Connected: PORT" lines, by slot k.
inline std::map<int, std::string> connected_ports(const std::string& output) {
  std::map<int, std::string> ports;
  std::size_t at = 0;
  while ((at = output.find("Quibbit[", at)) != std::string::npos) {
    const std::size_t end = output.find('\n', at);
    const std::string line = output.substr(at, end == std::string::npos ? end : end - at);
    int slot = -1;
    char port[256] = {};
    if (std::sscanf(line.c_str(), "Quibbit[%d] Connected: %255s", &slot, port) == 2) {
      ports[slot] = port;
    }
    at = end == std::string::npos ? output.size() : end;
  }
  return ports;
}

// ---------------------------------------------------------------------------------------------
// Bridges

// The prefix of this process's announcements: it sorts before the simulator's "quibbit-sim-",
// so the programs try these ports before any other announced one.
inline std::string announce_prefix() {
  return "e2e-" + std::to_string(::getpid()) + "-";
}

// Announced ports of other programs whose targets exist: another simulator running on this
// machine could answer a program that should find no bridge.
inline std::vector<std::string> foreign_announcements() {
  std::vector<std::string> found;
  const std::string ports = sim::Announcement::default_base_dir() + "/ports";
  DIR* dir = ::opendir(ports.c_str());
  if (dir == nullptr) return found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name.rfind(announce_prefix(), 0) == 0) continue;
    struct stat st {};
    if (::stat((ports + "/" + name).c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
      found.push_back(name);
    }
  }
  ::closedir(dir);
  return found;
}

inline std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Whether the bridges of the test under way keep simulated time in lockstep.
inline std::atomic<bool>& e2e_lockstep() {
  static std::atomic<bool> on{false};
  return on;
}

// How the bridges and the program keep time: simulated time moved in lockstep, as under
// `quibbit-sim --speed max` (durations are exact and a busy machine changes nothing), or the
// system's clock, as with a real robot.
enum class E2eTime { kLockstep, kReal };

// Virtual bridges announced in the default directory, started at once and stopped (their
// announcements withdrawn) when the object goes. In lockstep a program started after start()
// follows the bridges' simulated clock.
class Bridges {
 public:
  explicit Bridges(int count, sim::BridgeOptions options = {}, E2eTime time = E2eTime::kLockstep)
      : foreign_at_start_(foreign_announcements()) {
    if (time == E2eTime::kLockstep) {
      clock_ = std::make_unique<sim::SimClock>();
      std::string why;
      if (clock_->share("", why) == 1) {
        clock_->set_lockstep(true);
        options.clock = clock_.get();
        // One line a tick: lockstep moves time from tick to tick.
        options.sensory_period = std::chrono::milliseconds(20);
      } else {
        ADD_FAILURE() << "cannot share simulated time: " << why;
        clock_.reset();
      }
    }
    static std::atomic<int> serial{0};
    for (int k = 0; k < count; ++k) {
      sim::BridgeOptions o = options;
      o.announce = true;
      o.announce_base.clear();
      char name[64];
      std::snprintf(name, sizeof name, "%s%04d", announce_prefix().c_str(), serial++);
      o.announce_name = name;
      names_.push_back(name);
      o.address = "E2E0000000" + std::to_string(10 + k);
      bridges_.push_back(std::make_unique<sim::VirtualBridge>(std::move(o)));
    }
  }

  ~Bridges() {
    if (lockstep_) lockstep_->stop();
    if (clock_) {
      e2e_lockstep().store(false);
      ::unsetenv(kSimClockVariable);
      ::unsetenv(sim::kOwnPortsVariable);
    }
    for (auto& bridge : bridges_) bridge->stop();
  }

  // Starts every bridge; false if one could not be started or announced.
  bool start() {
    for (auto& bridge : bridges_) {
      if (bridge->start() != 1 || bridge->announced_link().empty()) return false;
    }
    if (clock_) {
      std::vector<sim::VirtualBridge*> all;
      for (auto& bridge : bridges_) {
        sim::VirtualBridge* b = bridge.get();
        all.push_back(b);
        clock_->on_change([b] { b->nudge(); });  // each takes its turn as soon as time moves
      }
      lockstep_ = std::make_unique<sim::SimLockstep>(*clock_, std::move(all));
      lockstep_->start();
      ::setenv(kSimClockVariable, clock_->variable_value().c_str(), 1);
      // The ports whose bytes the program counts for the clock, as under quibbit-sim.
      ::setenv(sim::kOwnPortsVariable, sim::own_ports_value(names_).c_str(), 1);
      e2e_lockstep().store(true);
    }
    return true;
  }

  int size() const { return static_cast<int>(bridges_.size()); }
  sim::VirtualBridge& operator[](int k) { return *bridges_[static_cast<std::size_t>(k)]; }

  // The bridge on the given port, or null.
  sim::VirtualBridge* on_port(const std::string& port) {
    const int k = index_of(port);
    return k < 0 ? nullptr : bridges_[static_cast<std::size_t>(k)].get();
  }

  // The index of the bridge on the given port, or -1.
  int index_of(const std::string& port) const {
    for (std::size_t k = 0; k < bridges_.size(); ++k) {
      if (bridges_[k]->port_name() == port) return static_cast<int>(k);
    }
    return -1;
  }

  // The indexes of the bridges a program connected to, by its robot slots; -1 for a port that
  // is not one of these bridges.
  std::vector<int> used_by(const std::string& output) const {
    std::vector<int> used;
    for (const auto& [slot, port] : connected_ports(output)) used.push_back(index_of(port));
    return used;
  }

  // Another simulator running on this machine meanwhile (someone trying the examples by hand)
  // announces its ports in the same directory: its program may take one of these bridges and
  // this program one of its ports. Such a run cannot be judged: this names the intruders when
  // the program connected to a port that is not one of these bridges while other ports were
  // announced, else it is empty.
  std::string disturbance(const std::string& output) {
    std::vector<std::string> foreign = foreign_at_start_;
    for (const std::string& name : foreign_announcements()) foreign.push_back(name);
    if (foreign.empty()) return {};
    for (const auto& [slot, port] : connected_ports(output)) {
      if (on_port(port) == nullptr) {
        return "the program connected to " + port + ", not a bridge of this test; other ports " +
               "were announced meanwhile: " + joined(foreign);
      }
    }
    return {};
  }

 private:
  std::vector<std::string> foreign_at_start_;
  // Declared before the bridges, so that they stop first and the clock outlives them.
  std::unique_ptr<sim::SimClock> clock_;
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<sim::VirtualBridge>> bridges_;
  std::unique_ptr<sim::SimLockstep> lockstep_;
};

// Skips the test when another simulator on this machine took part in the run.
#define E2E_SKIP_IF_DISTURBED(bridges, output)                         \
  do {                                                                 \
    const std::string e2e_disturbance = (bridges).disturbance(output); \
    if (!e2e_disturbance.empty()) GTEST_SKIP() << e2e_disturbance;     \
  } while (false)

// What a bridge sent in each sensory packet, recorded by its packet callback, which first lets a
// scenario shape the packet. The scenario sees the time since the first valid motoring packet
// (0 before it), so that bridges connected at different moments play the same script.
struct SentPacket {
  Clock::time_point time;
  sim::SensorState sensors;
};

class PacketScript {
 public:
  using Shape = std::function<void(sim::PacketContext&, milliseconds since_connected)>;

  // Installs the callback on `bridge` (before it starts, or at any time).
  void install(sim::VirtualBridge& bridge, Shape shape = {}) {
    std::shared_ptr<State> state = state_;
    bridge.set_packet_callback([state, shape = std::move(shape)](sim::PacketContext& context) {
      milliseconds since{0};
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (context.valid_motoring > 0 && !state->connected) state->connected = context.now;
        if (state->connected) {
          since = std::chrono::duration_cast<milliseconds>(context.now - *state->connected);
        }
      }
      if (shape) shape(context, since);
      std::lock_guard<std::mutex> lock(state->mutex);
      state->sent.push_back({context.now, context.sensors});
    });
  }

  std::vector<SentPacket> sent() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->sent;
  }

  // The time of the first packet sent with a sensor state that satisfies `predicate`.
  template <class Predicate>
  std::optional<Clock::time_point> first_sent(Predicate predicate) const {
    for (const SentPacket& packet : sent()) {
      if (predicate(packet.sensors)) return packet.time;
    }
    return std::nullopt;
  }

 private:
  struct State {
    std::mutex mutex;
    std::optional<Clock::time_point> connected;
    std::vector<SentPacket> sent;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// ---------------------------------------------------------------------------------------------
// Reading the motoring packets

struct Packet {
  Clock::time_point time;
  sim::MotoringState state;
};

inline std::vector<Packet> packets_of(const sim::VirtualBridge& bridge) {
  std::vector<Packet> packets;
  for (const sim::MotoringRecord& record : bridge.motoring_log()) {
    if (record.valid) packets.push_back({record.time, record.state});
  }
  return packets;
}

// A stretch of consecutive packets with the same value of one field (or tuple of fields). It
// lasts from its first packet to the first packet of the next run (the last run: to its own
// last packet).
template <class T>
struct Stretch {
  T value;
  Clock::time_point start;
  Clock::time_point end;
  int packets = 0;

  long long ms() const { return std::chrono::duration_cast<milliseconds>(end - start).count(); }
};

template <class Project>
auto runs_of(const std::vector<Packet>& packets, Project project) {
  using T = decltype(project(packets.front().state));
  std::vector<Stretch<T>> runs;
  for (const Packet& packet : packets) {
    T value = project(packet.state);
    if (runs.empty() || !(runs.back().value == value)) {
      if (!runs.empty()) runs.back().end = packet.time;
      runs.push_back({value, packet.time, packet.time, 0});
    }
    runs.back().packets += 1;
    if (runs.back().packets > 1) runs.back().end = packet.time;
  }
  return runs;
}

template <class T>
std::vector<T> values_of(const std::vector<Stretch<T>>& runs) {
  std::vector<T> values;
  for (const Stretch<T>& run : runs) values.push_back(run.value);
  return values;
}

inline long long ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<milliseconds>(to - from).count();
}

// A duration measured at the bridge, against the one the program waited for. In lockstep the
// packets go out on the 20 ms ticks, the same in every run: the measure is a whole number of
// ticks, the one nearest the wait or one either side of it (a wait that ends between two ticks,
// a robot answered before or after the cycle that changed it). In real time the measure can
// fall short by a cycle and a packet either side; a loaded machine can stretch it, but not by as
// much as a quarter of a longer step.
inline ::testing::AssertionResult lasts_about(long long measured_ms, long long expected_ms) {
  if (e2e_lockstep().load()) {
    constexpr long long tick = 20;
    if (measured_ms % tick == 0 && measured_ms >= expected_ms - tick &&
        measured_ms <= expected_ms + tick) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "lasted " << measured_ms << " ms of simulated time, expected whole ticks within "
           << tick << " ms of " << expected_ms;
  }
  const long long low = expected_ms - 80;
  const long long high = expected_ms + 150 + expected_ms / 5;
  if (measured_ms >= low && measured_ms <= high) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "lasted " << measured_ms << " ms, expected about "
                                       << expected_ms << " ms (" << low << " to " << high << ")";
}

using Wheels = std::pair<int, int>;
inline Wheels wheels_of(const sim::MotoringState& m) {
  return {m.left_wheel, m.right_wheel};
}

// Whether the robot was left at rest: wheels stopped, no sound, no line tracer.
inline bool at_rest(const sim::MotoringState& m) {
  return m.left_wheel == 0 && m.right_wheel == 0 && m.buzzer_hundredths == 0 && m.note == 0 &&
         m.line_tracer_mode == 0;
}

// Bridges for the examples: sensory packets every 10 ms, so that every value a 20 ms cycle
// takes reaches the wire at least once and the packets show each step of a sequence.
inline sim::BridgeOptions quick_bridge() {
  sim::BridgeOptions options;
  options.sensory_period = 10ms;
  return options;
}

// The runs that follow the rest values the robot reports before the program's first command.
template <class T>
std::vector<Stretch<T>> after_leading(std::vector<Stretch<T>> runs, const T& rest) {
  if (!runs.empty() && runs.front().value == rest) runs.erase(runs.begin());
  return runs;
}

// The console output of a single-robot example that printed nothing of its own.
inline std::string connected_and_disposed(const std::string& port) {
  return "Quibbit[0] Connected: " + port + "\nQuibbit[0] Disposed\n";
}

// Notes the measured run time in the test's log and its XML result.
inline void note_duration(const std::string& example, milliseconds measured) {
  std::printf("[ duration ] %s: %lld ms\n", example.c_str(),
              static_cast<long long>(measured.count()));
  ::testing::Test::RecordProperty(example + "_ms", std::to_string(measured.count()));
}

}  // namespace vantle::test
