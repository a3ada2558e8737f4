// Win32 backend of serial port access: the registry's SERIALCOMM key lists the ports, CreateFileA
// opens one without sharing and for overlapped I/O, a DCB carries the line settings, and every
// read and write waits on an event of its own.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "vantle/transport/serial_port.hpp"

namespace vantle {
namespace {

constexpr char kSerialCommKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM\\";
constexpr char kDevicePrefix[] = "\\\\.\\";
constexpr size_t kDevicePrefixLength = sizeof(kDevicePrefix) - 1;
constexpr size_t kMaxNameLength = SERIAL_PORT_NAME_SIZE - 1;
constexpr DWORD kReadTimeoutMs = 100;

HANDLE to_win(SerialPortHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

bool name_matches(const char* name, const char* filter) {
  return filter == nullptr || std::strstr(name, filter) != nullptr;
}

// Starts a transfer with `start` and waits for it on a fresh event; the bytes moved, or -1.
// A transfer is never left pending: the OVERLAPPED record lives on this stack frame.
template <class Start>
int64_t run_overlapped(HANDLE handle, Start start) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) return -1;
  DWORD transferred = 0;
  int64_t result = -1;
  if (start(&overlapped, &transferred)) {
    result = transferred;
  } else if (GetLastError() == ERROR_IO_PENDING) {
    if (WaitForSingleObject(overlapped.hEvent, INFINITE) == WAIT_OBJECT_0) {
      if (GetOverlappedResult(handle, &overlapped, &transferred, FALSE)) result = transferred;
    } else {
      CancelIoEx(handle, &overlapped);
      GetOverlappedResult(handle, &overlapped, &transferred, TRUE);
    }
  }
  CloseHandle(overlapped.hEvent);
  return result;
}

}  // namespace

void _serial_port_set_announcement_base(const char*) {}

char** _serial_window_get_serial_port_names(const char* filter, int32_t* count) {
  int32_t local_count = 0;
  int32_t* out = count != nullptr ? count : &local_count;
  *out = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return nullptr;
  }
  DWORD values = 0;
  int32_t matches = 0;
  for (;; ++values) {
    char name[SERIAL_PORT_NAME_SIZE];
    DWORD name_size = sizeof(name);
    if (RegEnumValueA(key, values, name, &name_size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    if (name_matches(name, filter)) ++matches;
  }
  char** names = nullptr;
  if (matches > 0) names = static_cast<char**>(std::calloc(matches, sizeof(char*)));
  if (names == nullptr) {
    RegCloseKey(key);
    return nullptr;
  }
  for (int32_t i = 0; i < matches; ++i) {
    names[i] = static_cast<char*>(std::calloc(SERIAL_PORT_NAME_SIZE, 1));
    if (names[i] == nullptr) {
      _serial_window_free_serial_port_names(names, i);
      RegCloseKey(key);
      return nullptr;
    }
  }
  int32_t stored = 0;
  for (DWORD i = 0; i < values && stored < matches; ++i) {
    char name[SERIAL_PORT_NAME_SIZE];
    DWORD name_size = sizeof(name);
    // One byte short of the buffer, so the zeroed last byte always ends the name.
    DWORD data_size = kMaxNameLength;
    if (RegEnumValueA(key, i, name, &name_size, nullptr, nullptr,
                      reinterpret_cast<BYTE*>(names[stored]), &data_size) != ERROR_SUCCESS) {
      std::memset(names[stored], 0, SERIAL_PORT_NAME_SIZE);
      continue;
    }
    if (!name_matches(name, filter)) {
      std::memset(names[stored], 0, SERIAL_PORT_NAME_SIZE);
      continue;
    }
    ++stored;
  }
  RegCloseKey(key);
  // The registry may have changed between the passes.
  for (int32_t i = stored; i < matches; ++i) std::free(names[i]);
  if (stored == 0) {
    std::free(names);
    return nullptr;
  }
  *out = stored;
  return names;
}

SerialPortHandle _serial_window_open_port(const char* port_name) {
  if (port_name == nullptr || port_name[0] == '\0') return SERIAL_ERROR_NOT_FOUND;
  const size_t length = strnlen(port_name, kMaxNameLength + 1);
  if (length > kMaxNameLength) return SERIAL_ERROR_NOT_FOUND;
  char path[kDevicePrefixLength + SERIAL_PORT_NAME_SIZE] = {};
  std::memcpy(path, kDevicePrefix, kDevicePrefixLength);
  std::memcpy(path + kDevicePrefixLength, port_name, length);
  const HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_NOT_FOUND ? SERIAL_ERROR_NOT_FOUND
                                                  : SERIAL_ERROR_ACCESS_DENIED;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  if (!GetCommState(handle, &dcb)) {
    CloseHandle(handle);
    return SERIAL_ERROR_SETTINGS;
  }
  return reinterpret_cast<SerialPortHandle>(handle);
}

namespace {

struct SavedWin32 {
  DCB dcb;
  COMMTIMEOUTS timeouts;
};
static_assert(sizeof(SavedWin32) <= sizeof(SerialPortSettings::bytes), "settings fit");

}  // namespace

int32_t _serial_window_save_settings(SerialPortHandle handle, SerialPortSettings* settings) {
  if (!_serial_port_handle_is_valid(handle) || settings == nullptr) return 0;
  settings->saved = 0;
  SavedWin32 saved{};
  saved.dcb.DCBlength = sizeof(DCB);
  if (!GetCommState(to_win(handle), &saved.dcb) ||
      !GetCommTimeouts(to_win(handle), &saved.timeouts)) {
    return 0;
  }
  std::memcpy(settings->bytes, &saved, sizeof saved);
  settings->saved = 1;
  return 1;
}

int32_t _serial_window_restore_settings(SerialPortHandle handle,
                                        const SerialPortSettings* settings) {
  if (!_serial_port_handle_is_valid(handle) || settings == nullptr || settings->saved != 1) {
    return 0;
  }
  SavedWin32 saved{};
  std::memcpy(&saved, settings->bytes, sizeof saved);
  if (!SetCommState(to_win(handle), &saved.dcb)) return 0;
  return SetCommTimeouts(to_win(handle), &saved.timeouts) ? 1 : 0;
}

int32_t _serial_window_close_port(SerialPortHandle handle) {
  if (!_serial_port_handle_is_valid(handle)) return 0;
  return CloseHandle(to_win(handle)) ? 1 : 0;
}

int32_t _serial_window_set_params(SerialPortHandle handle, int32_t baud_rate, int32_t data_bits,
                                  int32_t stop_bits, int32_t parity, int32_t rts_on,
                                  int32_t dtr_on) {
  if (!_serial_port_handle_is_valid(handle)) return 0;
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  if (!GetCommState(to_win(handle), &dcb)) return 0;
  dcb.BaudRate = static_cast<DWORD>(baud_rate);
  dcb.ByteSize = static_cast<BYTE>(data_bits);
  dcb.StopBits = static_cast<BYTE>(stop_bits);
  dcb.Parity = static_cast<BYTE>(parity);
  dcb.fRtsControl = rts_on == 1 ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
  dcb.fDtrControl = dtr_on == 1 ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  dcb.XonChar = 17;
  dcb.XoffChar = 19;
  if (!SetCommState(to_win(handle), &dcb)) return 0;
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = 0;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = kReadTimeoutMs;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 0;
  return SetCommTimeouts(to_win(handle), &timeouts) ? 1 : 0;
}

int32_t _serial_window_set_flow_control_mode(SerialPortHandle handle, int32_t mode) {
  if (!_serial_port_handle_is_valid(handle)) return 0;
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  if (!GetCommState(to_win(handle), &dcb)) return 0;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  if ((mode & FLOW_RTS_HANDSHAKE) != 0) dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  if ((mode & FLOW_CTS_OUT) != 0) dcb.fOutxCtsFlow = TRUE;
  if ((mode & FLOW_XON_XOFF_IN) != 0) dcb.fInX = TRUE;
  if ((mode & FLOW_XON_XOFF_OUT) != 0) dcb.fOutX = TRUE;
  return SetCommState(to_win(handle), &dcb) ? 1 : 0;
}

int32_t _serial_window_purge_port(SerialPortHandle handle, int32_t flags) {
  if (!_serial_port_handle_is_valid(handle)) return 0;
  return PurgeComm(to_win(handle), static_cast<DWORD>(flags)) ? 1 : 0;
}

int32_t _serial_window_count_read_bytes(SerialPortHandle handle) {
  if (!_serial_port_handle_is_valid(handle)) return -1;
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(to_win(handle), &errors, &status)) return -1;
  return status.cbInQue > static_cast<DWORD>(INT32_MAX) ? INT32_MAX
                                                        : static_cast<int32_t>(status.cbInQue);
}

int32_t _serial_window_read_bytes(SerialPortHandle handle, char* destination, int32_t count) {
  if (!_serial_port_handle_is_valid(handle) || destination == nullptr || count <= 0) return 0;
  const HANDLE port = to_win(handle);
  const int64_t read = run_overlapped(port, [&](OVERLAPPED* overlapped, DWORD* transferred) {
    return ReadFile(port, destination, static_cast<DWORD>(count), transferred, overlapped) != 0;
  });
  return read > 0 ? static_cast<int32_t>(read) : 0;
}

int32_t _serial_window_write_bytes(SerialPortHandle handle, const char* bytes, int32_t count) {
  if (!_serial_port_handle_is_valid(handle) || count < 0 || (bytes == nullptr && count > 0)) {
    return 0;
  }
  const HANDLE port = to_win(handle);
  const int64_t written = run_overlapped(port, [&](OVERLAPPED* overlapped, DWORD* transferred) {
    return WriteFile(port, bytes, static_cast<DWORD>(count), transferred, overlapped) != 0;
  });
  return written >= 0 ? 1 : 0;
}

}  // namespace vantle
