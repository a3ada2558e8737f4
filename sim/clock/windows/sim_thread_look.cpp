// On Windows a slot is judged by time alone.
#include "sim/clock/sim_thread_look.hpp"

namespace vantle::sim {

SimThreadLook sim_thread_look(int64_t, int64_t) {
  return {};
}

bool sim_own_threads_running() {
  return false;
}

}  // namespace vantle::sim
