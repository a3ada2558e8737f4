// The robot a virtual bridge plays: its behaviour settings, the bridge thread's turn (lines
// read, answered and recorded, packets sent on schedule) and the line tracer's manoeuvres. The
// bytes pass through the platform's endpoint.
#include <algorithm>
#include <climits>
#include <string>

#include "sim/bridge/virtual_bridge.hpp"

namespace vantle::sim {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxLine = 256;         // a longer line is logged cut and skipped
constexpr std::size_t kMaxPending = 1 << 20;  // unwritten bytes kept when nobody reads
constexpr milliseconds kIdleWait{200};        // longest sleep with nothing scheduled

// Modes outside both ranges, such as 3 or 8, start no manoeuvre, and with a flipped toggle they
// end the one that is running.
bool is_manoeuvre(int mode) {
  return (mode >= 4 && mode <= 7) || (mode >= 11 && mode <= 14);
}

// With a period of zero the next packet would be due again at once, and the bridge thread would
// never sleep.
milliseconds at_least_1ms(milliseconds period) {
  return std::max(period, milliseconds{1});
}

// The oldest entries go first, and a capacity of 0 keeps none. The separate counters still count
// what is not kept.
template <class T>
void push_capped(std::deque<T>& log, T item, std::size_t capacity) {
  if (capacity == 0) return;
  log.push_back(std::move(item));
  while (log.size() > capacity) log.pop_front();
}

}  // namespace

// clock_ is read from the member options_, as the parameter has been moved from by then; options_
// must therefore stay declared before clock_. The selector is held to 1 to 255 because
// send_sensory uses 0 for light.
VirtualBridge::VirtualBridge(BridgeOptions options)
    : options_(std::move(options)), clock_(options_.clock), endpoint_(endpoint_create()) {
  options_.sensory_period = at_least_1ms(options_.sensory_period);
  options_.no_robot_period = at_least_1ms(options_.no_robot_period);
  options_.temperature_selector = std::clamp(options_.temperature_selector, 1, 255);
}

// Destroying a std::thread that is still joinable ends the program, so the thread is joined first.
VirtualBridge::~VirtualBridge() {
  stop();
}

// Returns 1 when the bridge runs, also if it was running already, and 0 on failure.
// lifecycle_mutex_ keeps start and stop apart; both take it before mutex_, and that order must
// stay the same to avoid a deadlock.
int VirtualBridge::start() {
  std::lock_guard life(lifecycle_mutex_);
  if (thread_.joinable()) return 1;
  if (!endpoint_) return 0;
  // A copy made under mutex_ lets the endpoint open without that lock while setters may change
  // options_.
  BridgeOptions options = [this] {
    std::lock_guard lock(mutex_);
    return options_;
  }();
  start_failure_.clear();
  if (endpoint_open(options) != 1) {
    // The general message is used only when opening the endpoint left no reason of its own.
    if (start_failure_.empty()) start_failure_ = "cannot open the bridge's endpoint";
    return 0;
  }
  {
    // Half a line or unwritten bytes from an earlier run must not join the new one. chunks_ is
    // kept, so bytes injected before the start are still sent. Both schedules are set to now,
    // which makes the first packet due on the first turn.
    std::lock_guard lock(mutex_);
    input_.clear();
    output_.clear();
    discarding_ = false;
    next_sensory_ = next_no_robot_ = time_now();
  }
  // An earlier stop() leaves this flag set; it must be cleared before the thread exists, or run()
  // would return at once.
  stop_requested_.store(false, std::memory_order_release);
  try {
    thread_ = std::thread(&VirtualBridge::run, this);
  } catch (...) {
    // Closed here because stop() returns early when there is no joinable thread, and would not
    // close it.
    endpoint_close();
    start_failure_ = "cannot start the bridge's thread";
    return 0;
  }
  return 1;
}

std::string VirtualBridge::start_failure() const {
  std::lock_guard life(lifecycle_mutex_);
  return start_failure_;
}

// Does nothing when no thread runs, so repeated calls and the destructor's call are harmless. The
// flag is set before the wake, so that the thread finds it when its wait ends.
void VirtualBridge::stop() {
  std::lock_guard life(lifecycle_mutex_);
  if (!thread_.joinable()) return;
  stop_requested_.store(true, std::memory_order_release);
  {
    std::lock_guard lock(mutex_);
    wake();
  }
  // mutex_ is free again at this point: run() needs it to finish, and holding it across the join
  // would deadlock. The endpoint closes after the join because the thread uses it until then.
  thread_.join();
  endpoint_close();
  // Wakes a settle() still waiting, whose condition also looks at the stop flag.
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

// Settings, counters and logs outlive the stop, so replug() carries on with them.
void VirtualBridge::unplug() {
  stop();
}

int VirtualBridge::replug() {
  return start();
}

bool VirtualBridge::running() const {
  std::lock_guard life(lifecycle_mutex_);
  return thread_.joinable();
}

std::string VirtualBridge::port_name() const {
  std::lock_guard lock(mutex_);
  return port_name_;
}

std::string VirtualBridge::announced_link() const {
  std::lock_guard life(lifecycle_mutex_);
  return endpoint_announcement();
}

// The wake makes the thread work out its deadline again; otherwise it could sleep on one chosen
// for the old mode.
void VirtualBridge::set_mode(BridgeMode mode) {
  std::lock_guard lock(mutex_);
  options_.mode = mode;
  wake();
}

BridgeMode VirtualBridge::mode() const {
  std::lock_guard lock(mutex_);
  return options_.mode;
}

void VirtualBridge::set_paused(bool paused) {
  std::lock_guard lock(mutex_);
  paused_ = paused;
  wake();
}

bool VirtualBridge::paused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

// A shorter period pulls the next packet forward: if it was due in 1000 ms and the period becomes
// 50 ms, it is due in 50 ms. A longer period leaves the next packet where it was and counts from
// there on.
void VirtualBridge::set_sensory_period(milliseconds period) {
  std::lock_guard lock(mutex_);
  options_.sensory_period = at_least_1ms(period);
  next_sensory_ = std::min(next_sensory_, time_now() + options_.sensory_period);
  wake();
}

void VirtualBridge::set_no_robot_period(milliseconds period) {
  std::lock_guard lock(mutex_);
  options_.no_robot_period = at_least_1ms(period);
  next_no_robot_ = std::min(next_no_robot_, time_now() + options_.no_robot_period);
  wake();
}

void VirtualBridge::set_no_robot_char(char c) {
  std::lock_guard lock(mutex_);
  options_.no_robot_char = c;
}

void VirtualBridge::set_address(const std::string& address) {
  std::lock_guard lock(mutex_);
  options_.address = address;
}

std::string VirtualBridge::address() const {
  std::lock_guard lock(mutex_);
  return options_.address;
}

// The count of ignored requests starts again, so the new reply's ignore_first applies in full.
void VirtualBridge::set_handshake_reply(const HandshakeReply& reply) {
  std::lock_guard lock(mutex_);
  options_.reply = reply;
  requests_ignored_ = 0;
}

HandshakeReply VirtualBridge::handshake_reply() const {
  std::lock_guard lock(mutex_);
  return options_.reply;
}

void VirtualBridge::set_selector_mode(SelectorMode mode, int temperature_selector) {
  std::lock_guard lock(mutex_);
  options_.selector_mode = mode;
  options_.temperature_selector = std::clamp(temperature_selector, 1, 255);
}

// Switching the emulation off ends a running manoeuvre at once. Switching it on starts none: that
// takes a motoring packet with a flipped toggle.
void VirtualBridge::set_line_tracer_emulation(const LineTracerEmulation& emulation) {
  std::lock_guard lock(mutex_);
  options_.line_tracer = emulation;
  if (!emulation.enabled) manoeuvre_running_ = false;
}

// An empty callback is stored as null, which call_back tests for. The shared pointer lets
// call_back hold its own reference, so replacing the callback does not destroy one that is being
// run.
void VirtualBridge::set_packet_callback(PacketCallback callback) {
  std::lock_guard lock(mutex_);
  callback_ = callback ? std::make_shared<const PacketCallback>(std::move(callback)) : nullptr;
}

// Waits until the bridge thread has read and handled the input of a turn that began its reading
// after this call. Each call takes a number: if 4 were asked before, this one is 5 and returns 1
// once settles_done_ reaches 5. It returns 0 when the bridge is not running, stops, or takes too
// long.
int VirtualBridge::settle(milliseconds timeout) {
  if (!running()) return 0;
  std::unique_lock lock(mutex_);
  const std::uint64_t mine = ++settles_asked_;
  wake();
  return changed_.wait_for(lock, timeout,
                           [&] {
                             // A stop ends the wait early, so settles_done_ is compared once more
                             // afterwards to tell an answer from a stop.
                             return settles_done_ >= mine ||
                                    stop_requested_.load(std::memory_order_acquire);
                           }) &&
                 settles_done_ >= mine
             ? 1
             : 0;
}

void VirtualBridge::set_sensors(const SensorState& sensors) {
  std::lock_guard lock(mutex_);
  options_.sensors = sensors;
}

SensorState VirtualBridge::sensors() const {
  std::lock_guard lock(mutex_);
  return options_.sensors;
}

// The change runs with mutex_ held, so fields set together appear together: no packet is built
// from half an update.
void VirtualBridge::update_sensors(const std::function<void(SensorState&)>& change) {
  std::lock_guard lock(mutex_);
  if (change) change(options_.sensors);
}

void VirtualBridge::set_signal_strength(int value) {
  update_sensors([&](SensorState& s) { s.signal_strength = value; });
}

void VirtualBridge::set_proximity(int left, int right) {
  update_sensors([&](SensorState& s) {
    s.left_proximity = left;
    s.right_proximity = right;
  });
}

void VirtualBridge::set_floor(int left, int right) {
  update_sensors([&](SensorState& s) {
    s.left_floor = left;
    s.right_floor = right;
  });
}

void VirtualBridge::set_acceleration(int x, int y, int z) {
  update_sensors([&](SensorState& s) {
    s.acceleration_x = x;
    s.acceleration_y = y;
    s.acceleration_z = z;
  });
}

void VirtualBridge::set_light(int light) {
  update_sensors([&](SensorState& s) { s.light = light; });
}

void VirtualBridge::set_temperature_raw(int raw) {
  update_sensors([&](SensorState& s) { s.temperature_raw = raw; });
}

void VirtualBridge::set_inputs(int a, int b) {
  update_sensors([&](SensorState& s) {
    s.input_a = a;
    s.input_b = b;
  });
}

void VirtualBridge::set_line_tracer_state(int state) {
  update_sensors([&](SensorState& s) { s.line_tracer_state = state; });
}

// Only queues the bytes; the bridge thread writes them in send_due. Pausing does not hold them
// back, and before a start they wait in the queue.
void VirtualBridge::inject(const std::string& bytes) {
  std::lock_guard lock(mutex_);
  chunks_.push_back({bytes, time_now()});
  wake();
}

void VirtualBridge::inject_split(const std::string& first, milliseconds pause,
                                 const std::string& second) {
  std::lock_guard lock(mutex_);
  const SteadyTime now = time_now();
  chunks_.push_back({first, now});
  // The pause counts from when the first part is written (see send_due).
  chunks_.push_back({second, now + pause});
  wake();
}

SteadyTime VirtualBridge::time_now() const {
  return clock_ != nullptr ? clock_->now() : Clock::now();
}

// A deadline already past gives zero rather than a negative wait.
std::chrono::nanoseconds VirtualBridge::real_wait(SteadyTime deadline) const {
  if (clock_ != nullptr) return clock_->real_wait(deadline);
  return std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()),
                  std::chrono::nanoseconds::zero());
}

SteadyTime VirtualBridge::served() const {
  return SimClock::to_time_point(served_ns_.load(std::memory_order_acquire));
}

std::uint64_t VirtualBridge::bytes_read() const {
  return bytes_read_.load(std::memory_order_acquire);
}

std::uint64_t VirtualBridge::bytes_sent() const {
  return bytes_sent_.load(std::memory_order_acquire);
}

std::uint64_t VirtualBridge::lines_received() const {
  return lines_received_.load(std::memory_order_acquire);
}

void VirtualBridge::nudge() {
  std::lock_guard lock(mutex_);
  wake();
}

bool VirtualBridge::unanswered() const {
  std::lock_guard lock(mutex_);
  if (!endpoint_) return false;
  if (!motoring_last_.load(std::memory_order_acquire)) {
    // Not judged yet (the program may read only after a timed sleep), but a program woken next
    // must find every line sent so far, the same in every run.
    endpoint_deliver();
    return false;
  }
  return endpoint_unanswered();
}

void VirtualBridge::deliver() const {
  std::lock_guard lock(mutex_);
  if (endpoint_) endpoint_deliver();
}

// ---- bridge thread ----

SteadyTime VirtualBridge::next_deadline(SteadyTime now) const {
  SteadyTime deadline = now + kIdleWait;
  if (!chunks_.empty()) {
    // Only the front chunk matters, as chunks leave in order. Periodic packets are not sent while
    // one waits, so their times are left out: with a chunk due in 30 ms and a sensory packet in 5
    // ms, this picks 30 ms.
    deadline = std::min(deadline, chunks_.front().not_before);
  } else if (!paused_) {
    if (options_.mode == BridgeMode::Robot) deadline = std::min(deadline, next_sensory_);
    if (options_.mode == BridgeMode::NoRobot) deadline = std::min(deadline, next_no_robot_);
  }
  return std::min(deadline, endpoint_deadline(now));
}

// mutex_ is held through the work of each turn, so the methods called from here use the guarded
// fields without locking. They must not be called without it.
void VirtualBridge::run() {
  std::unique_lock lock(mutex_);
  while (!stop_requested_.load(std::memory_order_acquire)) {
    endpoint_wait(next_deadline(time_now()), lock);
    if (stop_requested_.load(std::memory_order_acquire)) break;
    // One time for the whole turn, so that `served` says what was done by then.
    const SteadyTime now = time_now();
    const std::uint64_t read = read_input(now);
    // This comes after read_input, so lines that had arrived are already recorded. The callback
    // runs once even if no packet is due, and one turn answers every settle() asked so far.
    if (settles_done_ != settles_asked_) {
      if (options_.mode == BridgeMode::Robot) call_back(now);
      settles_done_ = settles_asked_;
      changed_.notify_all();
    }
    flush_output();
    send_due(now);
    endpoint_tend(now);
    // Published last, after the lines were handled and the due packets sent: whoever sees the new
    // count or time can rely on that work being done.
    if (read > 0) bytes_read_.fetch_add(read, std::memory_order_release);
    served_ns_.store(SimClock::to_ns(now), std::memory_order_release);
  }
}

// Reads until the endpoint has no more to give. input_ keeps an unfinished line between reads and
// between turns, so a line may arrive in pieces.
std::uint64_t VirtualBridge::read_input(SteadyTime now) {
  char buffer[512];
  std::uint64_t total = 0;
  for (;;) {
    const long n = endpoint_read(buffer, sizeof buffer);
    if (n <= 0) return total;
    total += static_cast<std::uint64_t>(n);
    for (long i = 0; i < n; ++i) {
      const char c = buffer[i];
      // The rest of an over-long line is dropped up to and including its CR. Of a 300-byte line,
      // 256 bytes are recorded and 44 skipped.
      if (discarding_) {
        if (c == kCr) discarding_ = false;
        continue;
      }
      input_ += c;
      if (c == kCr) {
        handle_line(input_, now);
        input_.clear();
      } else if (input_.size() >= kMaxLine) {
        record_motoring(input_, now);
        input_.clear();
        discarding_ = true;
      }
    }
  }
}

// The line still has its CR. Only an exact match is a handshake request; anything else is recorded
// as motoring, valid or not.
void VirtualBridge::handle_line(std::string_view line, SteadyTime now) {
  lines_received_.fetch_add(1, std::memory_order_release);
  motoring_last_.store(line != "FF\r", std::memory_order_release);
  if (line != "FF\r") {
    record_motoring(line, now);
    return;
  }
  ++handshake_requests_;
  push_capped(handshake_times_, now, options_.log_capacity);
  changed_.notify_all();
  const HandshakeReply& reply = options_.reply;
  // The request has been counted and logged by now, so tests see it even when no answer follows.
  // Requests turned away here do not use up ignore_first.
  if (options_.mode != BridgeMode::Robot || paused_ || !reply.respond) return;
  // With ignore_first at 2, the first two requests are only counted and the third is answered. A
  // negative value acts as 0.
  if (requests_ignored_ < static_cast<std::size_t>(std::max(reply.ignore_first, 0))) {
    ++requests_ignored_;
    return;
  }
  const std::string text = build_handshake_reply(reply, options_.address);
  if (chunks_.empty()) {
    emit(text.data(), text.size(), false);
  } else {
    chunks_.push_back({text, now});  // after the injected bytes still waiting
  }
  // A reply queued behind injected bytes counts now, before it is written.
  ++handshake_replies_;
}

void VirtualBridge::record_motoring(std::string_view raw, SteadyTime now) {
  MotoringRecord record;
  record.time = now;
  record.raw = std::string(raw);
  record.valid = decode_motoring_packet(raw, record.state, &record.error);
  // read_input passes a cut line at full length without a CR; this text then replaces the
  // decoder's error.
  if (raw.size() >= kMaxLine && raw.back() != kCr) {
    record.error = "over-long line: no CR within " + std::to_string(kMaxLine) + " bytes";
  }
  ++motoring_count_;
  // Must come before the push below, which moves the record away.
  if (record.valid) apply_motoring(record.state, now);
  push_capped(motoring_log_, std::move(record), options_.log_capacity);
  changed_.notify_all();
}

void VirtualBridge::apply_motoring(const MotoringState& state, SteadyTime now) {
  motoring_ = state;
  ++valid_motoring_count_;
  // Only a changed toggle starts a manoeuvre, so repeats of the same packet do not restart it. The
  // toggle is remembered in mode 0 too: a flip sent with mode 0 is used up, and starting needs
  // another.
  const bool flipped = state.line_tracer_toggle != last_toggle_;
  last_toggle_ = state.line_tracer_toggle;
  if (state.line_tracer_mode == 0) {
    manoeuvre_running_ = false;
  } else if (flipped) {
    manoeuvre_running_ = options_.line_tracer.enabled && is_manoeuvre(state.line_tracer_mode);
    if (manoeuvre_running_) {
      ++manoeuvres_;
      manoeuvre_start_ = now;
      manoeuvre_next_state_ = 0;
    }
  }
}

void VirtualBridge::advance_line_tracer(SteadyTime now, SensorState& sensors) {
  if (!manoeuvre_running_) return;
  const LineTracerEmulation& lt = options_.line_tracer;
  const std::size_t n = lt.states.size();
  const auto elapsed = now - manoeuvre_start_;
  // A step equal to n means the end. With 4 states over 400 ms, 250 ms gives 250 * 4 / 400 = 2,
  // the third state; at 400 ms or later the step stays 4.
  std::size_t step = n;
  if (lt.duration.count() > 0 && elapsed < lt.duration) {
    step = static_cast<std::size_t>(elapsed * n / lt.duration);
  }
  // Every state is reported in at least one packet, however short the duration.
  step = std::min(step, manoeuvre_next_state_);
  if (step < n) {
    sensors.line_tracer_state = lt.states[step];
    // The step can pass the last reported state by one at most. If only state 0 has been sent and
    // the time already points to 2, this packet carries 1. A zero duration thus gives one state
    // per packet.
    manoeuvre_next_state_ = std::max(manoeuvre_next_state_, step + 1);
  } else {
    sensors.line_tracer_state = 0x40;
    manoeuvre_running_ = false;
  }
}

void VirtualBridge::send_due(SteadyTime now) {
  while (!chunks_.empty() && chunks_.front().not_before <= now) {
    const Chunk chunk = std::move(chunks_.front());
    chunks_.pop_front();
    emit(chunk.bytes.data(), chunk.bytes.size(), false);
    // A pause that follows counts from this write.
    if (!chunks_.empty() && chunks_.front().not_before > now) {
      // If the first part was due at 100 and the second at 130, writing the first at 110 keeps the
      // pause of 30 and moves the second to 140.
      const auto pause = chunks_.front().not_before - chunk.not_before;
      chunks_.front().not_before = now + std::max(pause, Clock::duration::zero());
    }
  }
  if (chunks_.empty()) changed_.notify_all();
  // Packets that fall due while paused or behind injected bytes are skipped, yet their schedule
  // moves on, so they do not pile up and burst out later.
  const bool quiet = paused_ || !chunks_.empty();
  if (options_.mode == BridgeMode::Robot && now >= next_sensory_) {
    if (!quiet) send_sensory(now);
    // Adding to the old deadline keeps the rhythm despite small delays: due at 100 with a period
    // of 50 and served at 103, the next is at 150. Served at 170, 150 has passed, so the next is
    // at 220 and the lost ones are not made up.
    next_sensory_ += options_.sensory_period;
    if (next_sensory_ <= now) next_sensory_ = now + options_.sensory_period;
  }
  if (options_.mode == BridgeMode::NoRobot && now >= next_no_robot_) {
    if (!quiet) {
      // Exactly two bytes, without a terminating zero, so the size must be passed along.
      const char line[2] = {options_.no_robot_char, kCr};
      if (emit(line, sizeof line, true)) ++no_robot_lines_;
    }
    next_no_robot_ += options_.no_robot_period;
    if (next_no_robot_ <= now) next_no_robot_ = now + options_.no_robot_period;
  }
}

// The order matters: the line tracer moves first, so the callback gets the new state, and the
// packet is encoded after both. It is counted and logged only if emit accepts it.
void VirtualBridge::send_sensory(SteadyTime now) {
  advance_line_tracer(now, options_.sensors);
  call_back(now);
  int selector = 0;
  switch (options_.selector_mode) {
    case SelectorMode::Light:
      break;
    case SelectorMode::Temperature:
      selector = options_.temperature_selector;
      break;
    case SelectorMode::Alternate:
      // Even turns send 0 and odd turns the temperature selector; the turn advances in this mode
      // only.
      selector = (selector_turn_++ % 2 == 0) ? 0 : options_.temperature_selector;
      break;
  }
  char packet[kPacketLength];
  encode_sensory_packet(options_.sensors, selector, options_.address, packet);
  if (emit(packet, sizeof packet, true)) {
    ++sensory_sent_;
    push_capped(sensory_times_, now, options_.log_capacity);
    changed_.notify_all();
  }
}

// Runs on the bridge thread with mutex_ held. Before a sensory packet, sensory_sent_ does not yet
// include that packet.
void VirtualBridge::call_back(SteadyTime now) {
  if (const std::shared_ptr<const PacketCallback> callback = callback_) {
    PacketContext context{now, sensory_sent_, motoring_, valid_motoring_count_, options_.sensors};
    (*callback)(context);
  }
}

// Writes a line, keeping what the endpoint does not take for later. A droppable line is
// skipped while earlier bytes still wait, so packets are never interleaved.
bool VirtualBridge::emit(const char* data, std::size_t size, bool droppable) {
  // Older bytes go first; if some still remain, new ones may only be appended behind them.
  flush_output();
  if (!output_.empty()) {
    if (droppable || output_.size() + size > kMaxPending) return false;
    output_.append(data, size);
    return true;
  }
  const long n = endpoint_write(data, size);
  if (n < 0) return false;
  bytes_sent_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_release);
  // With nothing written, a droppable line can be left out whole. Once a part has gone, the rest
  // must be kept: if one byte of a two-byte line was taken, the CR waits in output_. True
  // therefore means accepted, not fully written.
  if (n == 0 && droppable) return false;
  output_.append(data + n, size - static_cast<std::size_t>(n));
  return true;
}

// Returns early when nothing was waiting, so waiters are woken only when a backlog has been
// cleared. If the endpoint takes nothing, the rest stays for a later turn.
void VirtualBridge::flush_output() {
  if (output_.empty()) return;
  while (!output_.empty()) {
    const long n = endpoint_write(output_.data(), output_.size());
    if (n <= 0) {
      if (n < 0) output_.clear();  // the endpoint is gone
      return;
    }
    output_.erase(0, static_cast<std::size_t>(n));
    bytes_sent_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_release);
  }
  changed_.notify_all();
}

}  // namespace vantle::sim
