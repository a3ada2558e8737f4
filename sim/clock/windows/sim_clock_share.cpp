// The clock record shared with the program on Windows: a named file mapping, and a named event
// raised whenever time moves. The variable names the mapping; the event's name is the mapping's
// with "-wake" after it. Both are made with the process's default security, which lets only
// this user (and the system) open them.
#include <windows.h>

#include <new>

#include "sim/clock/sim_clock.hpp"

namespace vantle::sim {

struct SimClock::Shared {
  HANDLE mapping = nullptr;
  HANDLE event = nullptr;
  void* view = nullptr;
};

void SimClock::SharedDelete::operator()(Shared* shared) const {
  if (shared->view != nullptr) ::UnmapViewOfFile(shared->view);
  if (shared->mapping != nullptr) ::CloseHandle(shared->mapping);
  if (shared->event != nullptr) ::CloseHandle(shared->event);
  delete shared;
}

int SimClock::share(const std::string&, std::string& error) {
  const std::string name = "Local\\vantle-clock-" + std::to_string(::GetCurrentProcessId());
  const std::string event_name = name + "-wake";
  auto shared = std::unique_ptr<Shared, SharedDelete>(new Shared);
  shared->mapping = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                         sizeof(SimClockRecord), name.c_str());
  if (shared->mapping == nullptr || ::GetLastError() == ERROR_ALREADY_EXISTS) {
    error = "cannot make the clock mapping " + name;
    return 0;
  }
  shared->event = ::CreateEventA(nullptr, TRUE, FALSE, event_name.c_str());
  if (shared->event == nullptr || ::GetLastError() == ERROR_ALREADY_EXISTS) {
    error = "cannot make the clock event " + event_name;
    return 0;
  }
  shared->view =
      ::MapViewOfFile(shared->mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SimClockRecord));
  if (shared->view == nullptr) {
    error = "cannot map the clock mapping " + name;
    return 0;
  }
  std::lock_guard lock(mutex_);
  auto* record = new (shared->view) SimClockRecord;
  record->magic = kSimClockMagic;
  record->version = kSimClockVersion;
  record->size = sizeof(SimClockRecord);
  record->wake.store(0, std::memory_order_relaxed);
  record->closed.store(0, std::memory_order_relaxed);
  record->unrepeatable.store(0, std::memory_order_relaxed);
  record->bytes_written.store(0, std::memory_order_relaxed);
  for (SimClockThread& t : record->threads) {
    t.state.store(SIM_THREAD_FREE, std::memory_order_relaxed);
    t.role.store(SIM_ROLE_USER, std::memory_order_relaxed);
    t.deadline_ns.store(kSimNoDeadline, std::memory_order_relaxed);
    t.transitions.store(0, std::memory_order_relaxed);
  }
  const int64_t now = now_ns();
  record_ = record;
  record_->seq.store(0, std::memory_order_relaxed);
  publish_locked(now);
  shared_ = std::move(shared);
  variable_value_ = name;
  return 1;
}

void SimClock::wake_sleepers() {
  // A manual-reset event pulsed: every sleeper re-reads the time after it wakes.
  if (shared_ && shared_->event != nullptr) {
    ::SetEvent(shared_->event);
    ::ResetEvent(shared_->event);
  }
}

}  // namespace vantle::sim
