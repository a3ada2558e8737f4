// A look at one of the program's threads from outside, by the ids it put in its clock slot:
// whether the system has it asleep, and the processor time it has used.
#pragma once

#include <cstdint>

namespace vantle::sim {

struct SimThreadLook {
  bool known = false;   // false when the thread cannot be looked at (gone, or not on Linux)
  bool gone = false;    // the thread has ended (its process may be ending): not away, leaving
  bool asleep = false;  // blocked in the system (sleeping, stopped), not running nor ready to
  int64_t cpu_ns = 0;   // processor time used, user and system
};

SimThreadLook sim_thread_look(int64_t process, int64_t thread);

// Whether a thread of this process other than the calling one is running or ready to run (the
// simulator itself is behind: its bridges, the program's output relay). false where unknown.
bool sim_own_threads_running();

}  // namespace vantle::sim
