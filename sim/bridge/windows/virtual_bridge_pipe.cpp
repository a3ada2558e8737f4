// The endpoint of a virtual bridge on Windows: the server end of a named pipe that only the
// current user can open, announced by a file that goes with the pipe (see robot_pipe.hpp). The
// pipe is looked at every few milliseconds rather than waited on: a robot's packets come every
// 20 ms, and the library itself reads its port at such intervals.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <string>
#include <system_error>

#include "sim/bridge/virtual_bridge.hpp"
#include "sim/bridge/windows/robot_pipe.hpp"

namespace vantle::sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kLookAgain{2};  // how soon the pipe is looked at again

std::atomic<unsigned> g_bridge_serial{0};

}  // namespace

struct VirtualBridge::Endpoint {
  RobotPipe pipe;
  HANDLE wake_event = nullptr;  // auto-reset: set by wake(), taken by the wait
};

VirtualBridge::Endpoint* VirtualBridge::endpoint_create() {
  const HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) return nullptr;
  Endpoint* endpoint = new Endpoint;
  endpoint->wake_event = event;
  return endpoint;
}

void VirtualBridge::EndpointDelete::operator()(Endpoint* endpoint) const {
  if (endpoint == nullptr) return;
  endpoint->pipe.close();
  CloseHandle(endpoint->wake_event);
  delete endpoint;
}

// A pipe is found only through its announcement, so a bridge on Windows is always announced.
int VirtualBridge::endpoint_open(const BridgeOptions& options) {
  std::string name = options.announce_name;
  if (name.empty()) {
    name = "quibbit-sim-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(g_bridge_serial.fetch_add(1, std::memory_order_relaxed));
  }
  if (endpoint_->pipe.open(name, options.announce_base) != 1) {
    start_failure_ = "cannot open and announce the pipe of " + name + ": " +
                     std::system_category().message(static_cast<int>(GetLastError()));
    return 0;
  }
  ResetEvent(endpoint_->wake_event);
  std::lock_guard lock(mutex_);
  port_name_ = endpoint_->pipe.pipe_name();
  return 1;
}

void VirtualBridge::endpoint_close() {
  endpoint_->pipe.close();
  std::lock_guard lock(mutex_);
  port_name_.clear();
}

std::string VirtualBridge::endpoint_announcement() const {
  return endpoint_ ? endpoint_->pipe.announcement_path() : std::string();
}

void VirtualBridge::wake() {
  if (endpoint_) SetEvent(endpoint_->wake_event);
}

SteadyTime VirtualBridge::endpoint_deadline(SteadyTime now) const {
  return now + kLookAgain;
}

void VirtualBridge::endpoint_wait(SteadyTime deadline,
                                  std::unique_lock<std::recursive_mutex>& lock) {
  const auto wait = real_wait(deadline);
  // Rounded up, so the wait does not end just before the deadline and turn into a spin.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  const DWORD timeout = static_cast<DWORD>(std::min<long long>(ms, INT_MAX));
  lock.unlock();
  WaitForSingleObject(endpoint_->wake_event, timeout);
  lock.lock();
}

// A pipe tells nothing of what its client has read: the program's own counts tell instead.
bool VirtualBridge::endpoint_unanswered() const {
  return false;
}

// What is written to a pipe is there for its client at once.
void VirtualBridge::endpoint_deliver() const {}

long VirtualBridge::endpoint_read(char* buffer, std::size_t size) {
  return endpoint_->pipe.read(buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
}

long VirtualBridge::endpoint_write(const char* data, std::size_t size) {
  return endpoint_->pipe.write(data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
}

void VirtualBridge::endpoint_tend(SteadyTime) {}

}  // namespace vantle::sim
