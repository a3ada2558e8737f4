// What a virtual bridge recorded, and the waits on it that tests use: the motoring packets
// received, the handshake requests, the packets sent.
#include <algorithm>

#include "sim/bridge/virtual_bridge.hpp"

namespace vantle::sim {

using std::chrono::milliseconds;

// The wait tests the predicate before it first sleeps, so a condition already met returns true at
// once; after a timeout the result is the predicate's last value. The predicate runs with mutex_
// held and reads the guarded fields directly, not through the getters, which lock the same mutex.
template <class Predicate>
bool VirtualBridge::wait_on(milliseconds timeout, Predicate predicate) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, predicate);
}

// Both queues count: chunks_ holds injected bytes not yet due, output_ the bytes the endpoint has
// not taken. True means that nothing waits here any more, not that the other side has read it.
bool VirtualBridge::wait_for_injections(milliseconds timeout) const {
  return wait_on(timeout, [this] { return chunks_.empty() && output_.empty(); });
}

MotoringState VirtualBridge::motoring() const {
  std::lock_guard lock(mutex_);
  return motoring_;
}

std::vector<MotoringRecord> VirtualBridge::motoring_log() const {
  std::lock_guard lock(mutex_);
  return {motoring_log_.begin(), motoring_log_.end()};
}

std::size_t VirtualBridge::motoring_count() const {
  std::lock_guard lock(mutex_);
  return motoring_count_;
}

std::size_t VirtualBridge::valid_motoring_count() const {
  std::lock_guard lock(mutex_);
  return valid_motoring_count_;
}

// The count runs on across clear_logs() and restarts. To wait for the next packet, read
// motoring_count() first: if it says 3, wait for 4.
bool VirtualBridge::wait_for_motoring(std::size_t count, milliseconds timeout) const {
  return wait_on(timeout, [&] { return motoring_count_ >= count; });
}

bool VirtualBridge::wait_for_valid_motoring(std::size_t count, milliseconds timeout) const {
  return wait_on(timeout, [&] { return valid_motoring_count_ >= count; });
}

bool VirtualBridge::wait_for_motoring_state(
    const std::function<bool(const MotoringState&)>& predicate, milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // A state already in force ends the wait here, even when the log has been cleared or its
  // capacity is 0.
  if (valid_motoring_count_ > 0 && predicate(motoring_)) return true;
  // Packets are numbered from 0 in order of arrival and the log holds the newest: with 10 counted
  // and 4 logged, checking starts at packet 6.
  std::size_t checked = motoring_count_ - motoring_log_.size();  // the whole log first
  return changed_.wait_for(lock, timeout, [&] {
    // Worked out again on each wake, because the log may have moved on. If checked is 10 and the
    // count is now 15 with 4 logged, the first logged is 11 and packet 10 was missed.
    const std::size_t first_logged = motoring_count_ - motoring_log_.size();
    for (std::size_t i = std::max(checked, first_logged); i < motoring_count_; ++i) {
      const MotoringRecord& record = motoring_log_[i - first_logged];
      if (record.valid && predicate(record.state)) return true;
    }
    // Records pushed out of the log unseen: the latest state at least is judged.
    const bool missed = checked < first_logged && valid_motoring_count_ > 0;
    checked = motoring_count_;
    return missed && predicate(motoring_);
  });
}

std::size_t VirtualBridge::handshake_requests() const {
  std::lock_guard lock(mutex_);
  return handshake_requests_;
}

std::vector<SteadyTime> VirtualBridge::handshake_request_times() const {
  std::lock_guard lock(mutex_);
  return {handshake_times_.begin(), handshake_times_.end()};
}

// Requests count even when the bridge does not answer them; handshake_replies() counts the
// answers.
bool VirtualBridge::wait_for_handshake_requests(std::size_t count, milliseconds timeout) const {
  return wait_on(timeout, [&] { return handshake_requests_ >= count; });
}

std::size_t VirtualBridge::handshake_replies() const {
  std::lock_guard lock(mutex_);
  return handshake_replies_;
}

std::size_t VirtualBridge::line_tracer_manoeuvres() const {
  std::lock_guard lock(mutex_);
  return manoeuvres_;
}

std::size_t VirtualBridge::sensory_sent() const {
  std::lock_guard lock(mutex_);
  return sensory_sent_;
}

std::vector<SteadyTime> VirtualBridge::sensory_send_times() const {
  std::lock_guard lock(mutex_);
  return {sensory_times_.begin(), sensory_times_.end()};
}

bool VirtualBridge::wait_for_sensory(std::size_t count, milliseconds timeout) const {
  return wait_on(timeout, [&] { return sensory_sent_ >= count; });
}

std::size_t VirtualBridge::no_robot_lines_sent() const {
  std::lock_guard lock(mutex_);
  return no_robot_lines_;
}

// The counters and the latest motoring state stay, so waits by count still hold. The numbering in
// wait_for_motoring_state also survives: an empty log just puts the first logged packet at
// motoring_count_.
void VirtualBridge::clear_logs() {
  std::lock_guard lock(mutex_);
  motoring_log_.clear();
  handshake_times_.clear();
  sensory_times_.clear();
}

}  // namespace vantle::sim
