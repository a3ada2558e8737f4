// The gate between creating robots and dispose_all. Creation's step that takes a slot and puts
// the robot into the group and the runner runs inside the gate, one creation at a time, so two
// creations never take the same slot; dispose_all closes the gate for as long as it runs, so it
// never sees half a creation and no creation lands in a runner or group that is being released.
// Only cold paths pass it; the cycle and the I/O threads never do.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vantle {

struct CreationGate {
  std::mutex mutex;
  std::condition_variable reopened;
  // dispose_all calls under way.
  int32_t closed_by = 0;
};

// Enters the gate for a creation: waits while a dispose_all runs, then holds the gate until
// _creation_gate_leave. 0 without entering when called on the cycle thread while a dispose_all
// runs (that dispose_all waits for the cycle thread to end, so waiting here would never end),
// and once Ctrl+C has begun its clean-up (any other thread is parked there for good).
int32_t _creation_gate_enter();
void _creation_gate_leave();

// dispose_all: waits for a creation inside the gate to leave it and keeps further ones out until
// _creation_gate_open. Calls may overlap (dispose_all on two threads).
void _creation_gate_close();
void _creation_gate_open();

}  // namespace vantle
