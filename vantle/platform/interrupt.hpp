// Turns Ctrl+C (SIGINT) into a call on an ordinary thread of its own, never in a signal context
// and never on a thread the clean-up may wait for. POSIX: the signal handler writes one byte to a
// pipe that a watcher thread reads; each interrupt is handled on a fresh thread, so a second one
// reaches the handler while the first is still being handled. Windows: a console control handler,
// which the system already runs on a thread of its own, for Ctrl+C, Ctrl+Break, a closed console,
// logoff and shutdown; and SIGINT raised in the process (a key reader that got Ctrl+C as a key),
// run on the raising thread. Also the two ways the clean-up ends the process.
#pragma once

#include <cstdint>

namespace vantle {

// Called with the signal number (SIGINT) on the interrupt thread.
using InterruptHandler = void (*)(int signal_number);

// Installs (or reinstalls) the handler for Ctrl+C. The watcher is created once per process.
// 1 if the handler is in place, 0 if the platform refused.
int32_t _interrupt_install(InterruptHandler handler);

// Ends the process with `status` from any thread, whatever the others do: flushes standard output
// and error where that waits on no other thread, then ends without the C runtime's exit (no
// exit-time handlers, no exit lock).
[[noreturn]] void _interrupt_end_process(int32_t status);

// Ends the process with `status` as an interrupt should. POSIX: through exit, so that the
// program's exit-time handlers run (a keyboard program gives the terminal its settings back),
// after flushing standard output and error without waiting on other threads (a reader blocked in
// getchar holds stdin's lock for good); should exit still not have ended the process after a
// while, _interrupt_end_process ends it. Windows: the runtime's exit takes every stream's lock,
// stdin's too, so _interrupt_end_process, like the system's own Ctrl+C ending.
[[noreturn]] void _interrupt_exit(int32_t status);

#if defined(_WIN32)
// The console control handler itself, as the system calls it (for tests: wine raises no
// Ctrl+Break). The library's events do not return; any other gives 0.
int32_t _interrupt_console_event(uint32_t event);
#endif

}  // namespace vantle
