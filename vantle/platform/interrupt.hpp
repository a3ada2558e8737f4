// Turns Ctrl+C (SIGINT) into a call on an ordinary thread of its own, never in a signal context
// and never on a thread the clean-up may wait for. POSIX: the signal handler writes one byte to a
// pipe that a watcher thread reads. Windows: a console control handler, which the system already
// runs on a thread of its own.
#pragma once

#include <cstdint>

namespace vantle {

// Called with the signal number (SIGINT) on the interrupt thread.
using InterruptHandler = void (*)(int signal_number);

// Installs (or reinstalls) the handler for Ctrl+C. The watcher is created once per process.
// 1 if the handler is in place, 0 if the platform refused.
int32_t _interrupt_install(InterruptHandler handler);

}  // namespace vantle
