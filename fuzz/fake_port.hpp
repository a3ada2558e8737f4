// An in-process serial port for the fuzz targets that drive the line reader and the link: it
// stands in for the platform backend's port operations (so the real ones are never linked; the
// port listing stays the library's), delivers the bytes the target releases, records every write,
// and never waits. Include it from exactly one source file of a target.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vantle/transport/serial_port.hpp"

namespace vantle::fuzz {

struct FakePort {
  std::string incoming;  // every byte released so far
  size_t taken = 0;      // bytes of `incoming` read or purged
  std::vector<std::string> writes;
  int open = 0;

  void reset() {
    incoming.clear();
    taken = 0;
    writes.clear();
    open = 0;
  }
  void release(const uint8_t* data, size_t size) {
    incoming.append(reinterpret_cast<const char*>(data), size);
  }
};

inline FakePort& fake_port() {
  static FakePort port;
  return port;
}

inline constexpr SerialPortHandle kFakeHandle = 7;

}  // namespace vantle::fuzz

namespace vantle {

SerialPortHandle _serial_window_open_port(const char* port_name) {
  if (port_name == nullptr || fuzz::fake_port().open != 0) return SERIAL_ERROR_ACCESS_DENIED;
  fuzz::fake_port().open = 1;
  return fuzz::kFakeHandle;
}

int32_t _serial_window_close_port(SerialPortHandle handle) {
  if (handle != fuzz::kFakeHandle || fuzz::fake_port().open == 0) return 0;
  fuzz::fake_port().open = 0;
  return 1;
}

int32_t _serial_window_set_params(SerialPortHandle handle, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, int32_t) {
  return handle == fuzz::kFakeHandle ? 1 : 0;
}

int32_t _serial_window_set_flow_control_mode(SerialPortHandle handle, int32_t) {
  return handle == fuzz::kFakeHandle ? 1 : 0;
}

int32_t _serial_window_purge_port(SerialPortHandle handle, int32_t flags) {
  if (handle != fuzz::kFakeHandle) return 0;
  if ((flags & (SERIAL_PURGE_RXABORT | SERIAL_PURGE_RXCLEAR)) != 0) {
    fuzz::fake_port().taken = fuzz::fake_port().incoming.size();
  }
  return 1;
}

int32_t _serial_window_count_read_bytes(SerialPortHandle handle) {
  if (handle != fuzz::kFakeHandle) return -1;
  const fuzz::FakePort& port = fuzz::fake_port();
  return static_cast<int32_t>(port.incoming.size() - port.taken);
}

int32_t _serial_window_read_bytes(SerialPortHandle handle, char* destination, int32_t count) {
  if (handle != fuzz::kFakeHandle || destination == nullptr || count <= 0) return 0;
  fuzz::FakePort& port = fuzz::fake_port();
  size_t n = port.incoming.size() - port.taken;
  if (n > static_cast<size_t>(count)) n = static_cast<size_t>(count);
  std::memcpy(destination, port.incoming.data() + port.taken, n);
  port.taken += n;
  return static_cast<int32_t>(n);
}

int32_t _serial_window_read_waiting(SerialPortHandle handle, char* destination, int32_t count) {
  if (handle != fuzz::kFakeHandle) return -1;
  return _serial_window_read_bytes(handle, destination, count);
}

int32_t _serial_window_write_bytes(SerialPortHandle handle, const char* bytes, int32_t count) {
  if (handle != fuzz::kFakeHandle || count < 0 || (bytes == nullptr && count > 0)) return 0;
  fuzz::fake_port().writes.emplace_back(bytes, static_cast<size_t>(count));
  return 1;
}

int32_t _serial_window_write_bytes_within(SerialPortHandle handle, const char* bytes, int32_t count,
                                          int32_t) {
  return _serial_window_write_bytes(handle, bytes, count);
}

// Bytes are there or they are not: the fake never waits.
int32_t _serial_window_wait_for_bytes(SerialPortHandle handle, int32_t, PlatformWaker*) {
  if (handle != fuzz::kFakeHandle) return -1;
  return _serial_window_count_read_bytes(handle) > 0 ? 1 : 0;
}

int32_t _serial_window_save_settings(SerialPortHandle handle, SerialPortSettings* settings) {
  if (handle != fuzz::kFakeHandle || settings == nullptr) return 0;
  settings->saved = 1;
  return 1;
}

int32_t _serial_window_restore_settings(SerialPortHandle handle,
                                        const SerialPortSettings* settings) {
  return handle == fuzz::kFakeHandle && settings != nullptr && settings->saved == 1 ? 1 : 0;
}

}  // namespace vantle
