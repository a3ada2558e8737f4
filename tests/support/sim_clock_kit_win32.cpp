// The kit's record on Windows: a named file mapping and its "-wake" event, made with this
// process's default security as the simulator makes them, under a name of their own.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <stdexcept>

#include "support/sim_clock_kit.hpp"

namespace vantle::test {

namespace {
std::atomic<int32_t> kits_made{0};
}  // namespace

void SimClockKit::create() {
  name_ = "Local\\vantle-clock-test-" + std::to_string(GetCurrentProcessId()) + "-" +
          std::to_string(kits_made.fetch_add(1));
  const HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            sizeof(SimClockRecord), name_.c_str());
  const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, (name_ + "-wake").c_str());
  void* view = mapping != nullptr
                   ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SimClockRecord))
                   : nullptr;
  if (view == nullptr || event == nullptr) throw std::runtime_error("clock mapping");
  record_ = static_cast<SimClockRecord*>(view);
  mapping_ = reinterpret_cast<intptr_t>(mapping);
  event_ = reinterpret_cast<intptr_t>(event);
}

void SimClockKit::destroy() {
  UnmapViewOfFile(record_);
  CloseHandle(reinterpret_cast<HANDLE>(mapping_));
  CloseHandle(reinterpret_cast<HANDLE>(event_));
}

// Nothing tells a simulator's end on Windows but its closing the record.
void SimClockKit::release_hold() {}

void SimClockKit::platform_wake() {
  SetEvent(reinterpret_cast<HANDLE>(event_));
  ResetEvent(reinterpret_cast<HANDLE>(event_));
}

}  // namespace vantle::test
