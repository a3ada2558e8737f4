// Ctrl+C on Windows: a console control handler, which the system calls on a thread of its own, so
// the installed handler may run the clean-up there directly; the same for Ctrl+Break, a closed
// console, logoff and shutdown, after which the system would end the process with the robots
// still running. SIGINT raised inside the process (a key reader that got Ctrl+C as key code 3,
// which raises no console event) runs it on the raising thread. Also the ends of the process that
// the clean-up uses.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "vantle/platform/interrupt.hpp"

namespace vantle {

namespace {

std::atomic<InterruptHandler> installed_handler{nullptr};
std::atomic<int32_t> console_handler_set{0};

// How long the end waits for the standard streams to be flushed before it ends without.
constexpr DWORD FLUSH_LIMIT_MS = 2000;

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  const InterruptHandler handler = installed_handler.load(std::memory_order_acquire);
  if (handler == nullptr) return FALSE;
  // Does not return: for a closed console the clean-up must be over before this handler returns,
  // since the system ends the process as soon as it does.
  handler(SIGINT);
  return TRUE;
}

void on_raised(int signal_number) {
  const InterruptHandler handler = installed_handler.load(std::memory_order_acquire);
  if (handler != nullptr) handler(signal_number);
}

[[noreturn]] void terminate_now(UINT status) {
  // No exit lock, no DLL detach code that could wait on the runtime's locks.
  TerminateProcess(GetCurrentProcess(), status);
  ExitProcess(status);
}

DWORD WINAPI end_after_limit(void* status) {
  Sleep(FLUSH_LIMIT_MS);
  terminate_now(static_cast<UINT>(reinterpret_cast<uintptr_t>(status)));
}

}  // namespace

void _interrupt_end_process(int32_t status) {
  // A flush can block on a console that is paused (a selection in it): it gets a limit.
  const HANDLE limit =
      CreateThread(nullptr, 0, end_after_limit,
                   reinterpret_cast<void*>(static_cast<uintptr_t>(status)), 0, nullptr);
  if (limit != nullptr) CloseHandle(limit);
  // Only these two: flushing every stream would wait for stdin's lock, which a thread blocked in
  // getchar holds.
  std::fflush(stdout);
  std::fflush(stderr);
  terminate_now(static_cast<UINT>(status));
}

void _interrupt_exit(int32_t status) {
  // The runtime's exit flushes every stream under its lock and lets one thread at a time in; the
  // system's own Ctrl+C ending runs no exit-time handlers either.
  _interrupt_end_process(status);
}

int32_t _interrupt_console_event(uint32_t event) {
  return on_console_event(event) != FALSE ? 1 : 0;
}

int32_t _interrupt_install(InterruptHandler handler) {
  installed_handler.store(handler, std::memory_order_release);
  // Re-armed at each install: the runtime puts the default action back before it calls a handler.
  // Installed before the console handler, so that ours, the later one, is asked first.
  std::signal(SIGINT, on_raised);
  if (console_handler_set.exchange(1, std::memory_order_acq_rel) != 0) return 1;
  if (SetConsoleCtrlHandler(on_console_event, TRUE) == 0) {
    console_handler_set.store(0, std::memory_order_release);
    return 0;
  }
  return 1;
}

}  // namespace vantle
