// The shared clock record on Windows: a named file mapping and a named manual-reset event (the
// mapping's name with "-wake" after it), both trusted only when owned by this user. The
// simulator pulses the event when time moves; a pulse can fall between a thread's look at the
// record and its wait, so waits are cut into short slices that look at the wake count again.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, whose types they use.
#include <aclapi.h>

#include <chrono>
#include <new>
#include <string>
#include <vector>

#include "vantle/platform/sim_clock.hpp"

namespace vantle {

namespace {

// The longest single wait on the event before the wake count is looked at again.
constexpr int64_t kSliceNs = 2000000;

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One piece of the calling process's token (TokenUser or TokenOwner) as raw bytes.
std::vector<unsigned char> token_part(TOKEN_INFORMATION_CLASS part) {
  HANDLE token = nullptr;
  std::vector<unsigned char> buffer;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return buffer;
  DWORD size = 0;
  GetTokenInformation(token, part, nullptr, 0, &size);
  buffer.resize(size);
  if (size == 0 || !GetTokenInformation(token, part, buffer.data(), size, &size)) buffer.clear();
  CloseHandle(token);
  return buffer;
}

// The object's owner is this user, or the owner this user's objects get (an elevated
// administrator's objects belong to the Administrators group). Reading it needs READ_CONTROL.
bool owned_by_user(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  // Windows always gives an object an owner; wine, which has one user, leaves objects made with
  // default security without any, and only there is a missing owner taken as this user's.
  bool mine = owner == nullptr;
  const std::vector<unsigned char> user = token_part(TokenUser);
  const std::vector<unsigned char> default_owner = token_part(TokenOwner);
  if (owner != nullptr && !user.empty() &&
      EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid)) {
    mine = true;
  }
  if (owner != nullptr && !default_owner.empty() &&
      EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(default_owner.data())->Owner)) {
    mine = true;
  }
  LocalFree(descriptor);
  return mine;
}

HANDLE event_of(SimClock* clock) {
  return reinterpret_cast<HANDLE>(clock->native);
}

}  // namespace

SimClock* _sim_clock_platform_open(const char* name) {
  const HANDLE mapping =
      OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE | READ_CONTROL, FALSE, name);
  if (mapping == nullptr) return nullptr;
  void* view = owned_by_user(mapping)
                   ? MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0)
                   : nullptr;
  // The view keeps the mapping.
  CloseHandle(mapping);
  if (view == nullptr) return nullptr;
  MEMORY_BASIC_INFORMATION region{};
  const HANDLE event = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE | READ_CONTROL, FALSE,
                                  (std::string(name) + "-wake").c_str());
  auto* clock = new (std::nothrow) SimClock();
  if (VirtualQuery(view, &region, sizeof region) == 0 ||
      region.RegionSize < sizeof(SimClockRecord) || event == nullptr || !owned_by_user(event) ||
      clock == nullptr) {
    if (event != nullptr) CloseHandle(event);
    UnmapViewOfFile(view);
    delete clock;
    return nullptr;
  }
  clock->record = static_cast<SimClockRecord*>(view);
  clock->native = reinterpret_cast<intptr_t>(event);
  return clock;
}

void _sim_clock_platform_close(SimClock* clock) {
  if (clock == nullptr) return;
  UnmapViewOfFile(clock->record);
  CloseHandle(event_of(clock));
  delete clock;
}

int32_t _sim_clock_platform_wait(SimClock* clock, uint32_t seen, int64_t limit_ns) {
  const int64_t end = steady_ns() + limit_ns;
  for (;;) {
    if (clock->record->wake.load(std::memory_order_acquire) != seen) return 1;
    const int64_t left = end - steady_ns();
    if (left <= 0) return 0;
    const int64_t slice = left < kSliceNs ? left : kSliceNs;
    WaitForSingleObject(event_of(clock), static_cast<DWORD>((slice + 999999) / 1000000));
  }
}

void _sim_clock_platform_wake(SimClock* clock) {
  SetEvent(event_of(clock));
  ResetEvent(event_of(clock));
}

// No lock tells a simulator's end here; a closed record and each wait's real limit remain.
int32_t _sim_clock_platform_alive(SimClock*) {
  return 1;
}

int64_t _sim_clock_platform_thread_id() {
  return static_cast<int64_t>(GetCurrentThreadId());
}

int64_t _sim_clock_platform_process_id() {
  return static_cast<int64_t>(GetCurrentProcessId());
}

}  // namespace vantle
