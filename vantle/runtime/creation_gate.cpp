// The gate between creating robots and dispose_all: a mutex for the creation step and a count of
// dispose_all calls under way.
#include "vantle/runtime/creation_gate.hpp"

#include <chrono>

#include "vantle/runtime/runner.hpp"

namespace vantle {

namespace {

// Never destroyed: threads may still pass it while the process exits.
CreationGate& the_gate() {
  static CreationGate* const gate = new CreationGate();
  return *gate;
}

// How often a creation held back by dispose_all looks again; dispose_all also wakes it.
constexpr auto kRecheck = std::chrono::milliseconds(100);

}  // namespace

int32_t _creation_gate_enter() {
  CreationGate& gate = the_gate();
  std::unique_lock<std::mutex> lock(gate.mutex);
  while (gate.closed_by != 0) {
    if (_runner_on_cycle_thread() != 0) return 0;
    gate.reopened.wait_for(lock, kRecheck);
  }
  if (_runner_interrupted() != 0) {
    // Ctrl+C is releasing everything and ending the process: no robot is made after it.
    lock.unlock();
    _runner_park_if_interrupted();
    return 0;
  }
  lock.release();
  return 1;
}

void _creation_gate_leave() {
  CreationGate& gate = the_gate();
  gate.mutex.unlock();
}

void _creation_gate_close() {
  CreationGate& gate = the_gate();
  std::lock_guard<std::mutex> lock(gate.mutex);
  ++gate.closed_by;
}

void _creation_gate_open() {
  CreationGate& gate = the_gate();
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    --gate.closed_by;
  }
  gate.reopened.notify_all();
}

}  // namespace vantle
