// Ctrl+C on Windows: a console control handler. The system calls it on a thread of its own, so
// the installed handler may run the clean-up there directly.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <csignal>

#include "vantle/platform/interrupt.hpp"

namespace vantle {

namespace {

std::atomic<InterruptHandler> installed_handler{nullptr};
std::atomic<int32_t> console_handler_set{0};

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;
  const InterruptHandler handler = installed_handler.load(std::memory_order_acquire);
  if (handler == nullptr) return FALSE;
  handler(SIGINT);
  return TRUE;
}

}  // namespace

int32_t _interrupt_install(InterruptHandler handler) {
  installed_handler.store(handler, std::memory_order_release);
  if (console_handler_set.exchange(1, std::memory_order_acq_rel) != 0) return 1;
  if (SetConsoleCtrlHandler(on_console_event, TRUE) == 0) {
    console_handler_set.store(0, std::memory_order_release);
    return 0;
  }
  return 1;
}

}  // namespace vantle
