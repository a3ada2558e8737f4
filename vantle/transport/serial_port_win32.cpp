// Win32 backend of serial port access: CreateFileA opens a port without sharing and for
// overlapped I/O, a DCB carries the line settings, and every read, write and wait for bytes waits
// on an event, never without a limit (nor does the end of a cancelled one). A simulated robot is a
// named pipe (a name that begins with \\.\pipe\), opened and read the same way; it has no line
// settings, so those are skipped, and its waiting bytes are counted with PeekNamedPipe. The port
// list is in serial_port_list_win32.cpp.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "vantle/platform/sim_clock.hpp"
#include "vantle/platform/sleep.hpp"
#include "vantle/transport/serial_port.hpp"

namespace vantle {
namespace {

constexpr char kDevicePrefix[] = "\\\\.\\";
constexpr size_t kDevicePrefixLength = sizeof(kDevicePrefix) - 1;
constexpr char kPipePrefix[] = "\\\\.\\pipe\\";
constexpr size_t kPipePrefixLength = sizeof(kPipePrefix) - 1;
constexpr size_t kMaxNameLength = SERIAL_PORT_NAME_SIZE - 1;
constexpr DWORD kReadTimeoutMs = 100;
// A read ends by the port's own read time-out; this only bounds a driver that ignores it.
constexpr DWORD kReadLimitMs = kReadTimeoutMs + 100;
// Every write may wait this long, even one asked not to wait (after an abandoned one): a COM
// driver usually leaves an overlapped write pending a moment even when it takes the bytes at
// once, so a write given no time at all would be cancelled every time and one stall would cut
// the robot off for good.
constexpr DWORD kShortestWriteWaitMs = 10;
// How long a cancelled transfer or wait is given to end. A driver that has not ended it by then
// still owns its OVERLAPPED record, which is then left to it rather than freed under it.
constexpr DWORD kCancelLimitMs = 100;

// Windows refuses a second open of a port opened without sharing, and the port list relies on
// it to skip ports already in use. Wine does not refuse, so two robots of one program could take
// the same bridge; the program's own open ports are kept here so that its second open of a port
// is refused everywhere.
//
// A COM port also keeps its wait for arriving bytes here. The wait stays pending from one call to
// the next instead of being cancelled when its time runs out: cancelling every few milliseconds
// is costly, and under wine a cancelled wait has been seen to complete later into memory that was
// no longer its own.
struct CommWait {
  OVERLAPPED overlapped{};
  DWORD events = 0;
  bool pending = false;
};
struct OpenPort {
  std::string key;
  HANDLE handle;
  std::unique_ptr<CommWait> wait;  // null for a pipe
  // One of the pipes of the simulator that started this program, whose writes it counts.
  bool own_simulated = false;
};
std::mutex open_ports_mutex;
std::vector<OpenPort> open_ports;

// "COM5", "com5" and "\\.\COM5" name the same port.
std::string port_key(const char* port_name) {
  std::string key(port_name);
  if (key.rfind(kDevicePrefix, 0) == 0) key.erase(0, kDevicePrefixLength);
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

HANDLE to_win(SerialPortHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

bool names_pipe(const char* port_name) {
  return _strnicmp(port_name, kPipePrefix, kPipePrefixLength) == 0;
}

bool is_pipe(HANDLE handle) {
  return GetFileType(handle) == FILE_TYPE_PIPE;
}

// Bytes waiting in a pipe, or -1 when the pipe is broken (the simulator has gone).
int32_t pipe_waiting(HANDLE handle) {
  DWORD available = 0;
  if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) return -1;
  return available > static_cast<DWORD>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(available);
}

// The OVERLAPPED record and event with which a thread runs its transfers: made at its first
// transfer and reused, so that a transfer allocates nothing. One that a driver still holds after
// a cancel is left to the driver and a fresh one made.
class ThreadTransfer {
 public:
  ThreadTransfer() = default;
  ThreadTransfer(const ThreadTransfer&) = delete;
  ThreadTransfer& operator=(const ThreadTransfer&) = delete;
  ~ThreadTransfer() {
    if (overlapped_ == nullptr) return;
    CloseHandle(overlapped_->hEvent);
    delete overlapped_;
  }
  // A cleared record with an unsignalled event, or null when none can be made.
  OVERLAPPED* take() {
    if (overlapped_ == nullptr) {
      const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      if (event == nullptr) return nullptr;
      overlapped_ = new (std::nothrow) OVERLAPPED{};
      if (overlapped_ == nullptr) {
        CloseHandle(event);
        return nullptr;
      }
      overlapped_->hEvent = event;
    }
    const HANDLE event = overlapped_->hEvent;
    *overlapped_ = OVERLAPPED{};
    overlapped_->hEvent = event;
    ResetEvent(event);
    return overlapped_;
  }
  // The driver keeps the record: it is never freed (nor its event closed).
  void abandon() { overlapped_ = nullptr; }

 private:
  OVERLAPPED* overlapped_ = nullptr;
};
thread_local ThreadTransfer thread_transfer;

// Cancels what `overlapped` started and waits, at most kCancelLimitMs, for the driver to give it
// back. True when it did; `transferred` then holds what moved before the cancel.
bool cancel_and_settle(HANDLE handle, OVERLAPPED* overlapped, DWORD* transferred) {
  CancelIoEx(handle, overlapped);
  if (WaitForSingleObject(overlapped->hEvent, kCancelLimitMs) != WAIT_OBJECT_0) return false;
  if (!GetOverlappedResult(handle, overlapped, transferred, FALSE)) *transferred = 0;
  return true;
}

// Starts a transfer with `start` and waits for it, at most `limit_ms`; the bytes moved, or -1 (a
// transfer not done by then is cancelled). With `keep_late`, bytes of a transfer that completed
// just as it was cancelled are counted (a read must not lose them); otherwise such a transfer
// counts as not done in time.
template <class Start>
int64_t run_overlapped(HANDLE handle, DWORD limit_ms, Start start, bool keep_late = false) {
  OVERLAPPED* overlapped = thread_transfer.take();
  if (overlapped == nullptr) return -1;
  DWORD transferred = 0;
  int64_t result = -1;
  if (start(overlapped, &transferred)) {
    result = transferred;
  } else if (GetLastError() == ERROR_IO_PENDING) {
    if (WaitForSingleObject(overlapped->hEvent, limit_ms) == WAIT_OBJECT_0) {
      if (GetOverlappedResult(handle, overlapped, &transferred, FALSE)) result = transferred;
    } else if (!cancel_and_settle(handle, overlapped, &transferred)) {
      thread_transfer.abandon();
    } else if (keep_late && transferred > 0) {
      // The transfer finished just before the cancel; its bytes are not lost.
      result = transferred;
    }
  }
  return result;
}

}  // namespace

SerialPortHandle _serial_window_open_port(const char* port_name) {
  if (port_name == nullptr || port_name[0] == '\0') return SERIAL_ERROR_NOT_FOUND;
  const size_t length = strnlen(port_name, kMaxNameLength + 1);
  if (length > kMaxNameLength) return SERIAL_ERROR_NOT_FOUND;
  const bool pipe = names_pipe(port_name);
  char path[kDevicePrefixLength + SERIAL_PORT_NAME_SIZE] = {};
  const size_t prefix_length = pipe ? 0 : kDevicePrefixLength;
  std::memcpy(path, kDevicePrefix, prefix_length);
  std::memcpy(path + prefix_length, port_name, length);
  const std::string key = port_key(port_name);
  const std::lock_guard<std::mutex> hold(open_ports_mutex);
  for (const OpenPort& open : open_ports) {
    if (open.key == key) return SERIAL_ERROR_ACCESS_DENIED;
  }
  const HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // A pipe whose one instance is taken (ERROR_PIPE_BUSY) is in use, like an opened port.
    return GetLastError() == ERROR_FILE_NOT_FOUND ? SERIAL_ERROR_NOT_FOUND
                                                  : SERIAL_ERROR_ACCESS_DENIED;
  }
  if (pipe || is_pipe(handle)) {
    if (!is_pipe(handle)) {
      CloseHandle(handle);
      return SERIAL_ERROR_SETTINGS;
    }
    open_ports.push_back({key, handle, nullptr,
                          _sim_clock_current.load(std::memory_order_acquire) != nullptr &&
                              _serial_port_is_own_simulated(port_name) != 0});
    return reinterpret_cast<SerialPortHandle>(handle);
  }
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  auto wait = std::make_unique<CommWait>();
  wait->overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!GetCommState(handle, &dcb) || wait->overlapped.hEvent == nullptr) {
    if (wait->overlapped.hEvent != nullptr) CloseHandle(wait->overlapped.hEvent);
    CloseHandle(handle);
    return SERIAL_ERROR_SETTINGS;
  }
  open_ports.push_back({key, handle, std::move(wait)});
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
  if (is_pipe(to_win(handle))) {
    // Nothing to keep; saved with nothing in it, so the restore has nothing to put back.
    std::memcpy(settings->bytes, &saved, sizeof saved);
    settings->saved = 1;
    return 1;
  }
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
  if (is_pipe(to_win(handle))) return 1;
  SavedWin32 saved{};
  std::memcpy(&saved, settings->bytes, sizeof saved);
  if (!SetCommState(to_win(handle), &saved.dcb)) return 0;
  return SetCommTimeouts(to_win(handle), &saved.timeouts) ? 1 : 0;
}

int32_t _serial_window_close_port(SerialPortHandle handle) {
  if (!_serial_port_handle_is_valid(handle)) return 0;
  const HANDLE port = to_win(handle);
  // Written bytes get a short while to leave; what a stalled port still holds is then discarded.
  // A pipe's written bytes are already in its buffer, which outlives this end.
  if (!is_pipe(port)) {
    for (int32_t waited = 0; waited < SERIAL_CLOSE_DRAIN_MS; ++waited) {
      DWORD errors = 0;
      COMSTAT status{};
      if (!ClearCommError(port, &errors, &status) || status.cbOutQue == 0) break;
      _platform_sleep(0.001, nullptr);
    }
    PurgeComm(port, PURGE_TXABORT | PURGE_TXCLEAR);
  }
  std::unique_ptr<CommWait> wait;
  {
    const std::lock_guard<std::mutex> hold(open_ports_mutex);
    for (auto it = open_ports.begin(); it != open_ports.end(); ++it) {
      if (it->handle == port) {
        wait = std::move(it->wait);
        open_ports.erase(it);
        break;
      }
    }
  }
  if (wait != nullptr) {
    bool settled = true;
    if (wait->pending) {
      // Clearing the event mask ends a pending wait for bytes at once; the cancel is for a
      // driver that does not. Either way the wait is bounded: this runs in the Ctrl+C clean-up.
      SetCommMask(port, 0);
      DWORD ignored = 0;
      settled = WaitForSingleObject(wait->overlapped.hEvent, 0) == WAIT_OBJECT_0 ||
                cancel_and_settle(port, &wait->overlapped, &ignored);
    }
    if (settled) {
      CloseHandle(wait->overlapped.hEvent);
    } else {
      (void)wait.release();  // the driver still holds it: never freed
    }
  }
  return CloseHandle(port) ? 1 : 0;
}

int32_t _serial_window_set_params(SerialPortHandle handle, int32_t baud_rate, int32_t data_bits,
                                  int32_t stop_bits, int32_t parity, int32_t rts_on,
                                  int32_t dtr_on) {
  if (!_serial_port_handle_is_valid(handle)) return 0;
  if (is_pipe(to_win(handle))) return 1;  // a pipe has no line; its reads are bounded anyway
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
  if (is_pipe(to_win(handle))) return 1;  // no control lines to hand-shake with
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
  const HANDLE port = to_win(handle);
  if (!is_pipe(port)) return PurgeComm(port, static_cast<DWORD>(flags)) ? 1 : 0;
  // A pipe keeps no output queue of ours; its input is purged by reading what waits.
  if ((flags & (SERIAL_PURGE_RXABORT | SERIAL_PURGE_RXCLEAR)) == 0) return 1;
  char discard[256];
  for (;;) {
    const int32_t waiting = pipe_waiting(port);
    if (waiting < 0) return 0;
    if (waiting == 0) return 1;
    const DWORD want = static_cast<DWORD>(waiting < 256 ? waiting : 256);
    const int64_t got = run_overlapped(
        port, kReadLimitMs,
        [&](OVERLAPPED* ov, DWORD* moved) { return ReadFile(port, discard, want, moved, ov) != 0; },
        true);
    if (got <= 0) return 0;
  }
}

int32_t _serial_window_count_read_bytes(SerialPortHandle handle) {
  if (!_serial_port_handle_is_valid(handle)) return -1;
  if (is_pipe(to_win(handle))) return pipe_waiting(to_win(handle));
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(to_win(handle), &errors, &status)) return -1;
  return status.cbInQue > static_cast<DWORD>(INT32_MAX) ? INT32_MAX
                                                        : static_cast<int32_t>(status.cbInQue);
}

int32_t _serial_window_read_bytes(SerialPortHandle handle, char* destination, int32_t count) {
  if (!_serial_port_handle_is_valid(handle) || destination == nullptr || count <= 0) return 0;
  const HANDLE port = to_win(handle);
  if (is_pipe(port)) {
    // A pipe has no read time-out of its own: wait for bytes first, then take only what waits,
    // so the read completes at once and never needs cancelling.
    if (_serial_window_wait_for_bytes(handle, static_cast<int32_t>(kReadTimeoutMs)) != 1) return 0;
    const int32_t waiting = pipe_waiting(port);
    if (waiting <= 0) return 0;
    if (count > waiting) count = waiting;
  }
  const int64_t read = run_overlapped(
      port, kReadLimitMs,
      [&](OVERLAPPED* overlapped, DWORD* transferred) {
        return ReadFile(port, destination, static_cast<DWORD>(count), transferred, overlapped) != 0;
      },
      true);
  return read > 0 ? static_cast<int32_t>(read) : 0;
}

int32_t _serial_window_read_waiting(SerialPortHandle handle, char* destination, int32_t count) {
  const int32_t waiting = _serial_window_count_read_bytes(handle);
  if (waiting <= 0 || destination == nullptr || count <= 0) return waiting < 0 ? -1 : 0;
  return _serial_window_read_bytes(handle, destination, waiting < count ? waiting : count);
}

int32_t _serial_window_write_bytes(SerialPortHandle handle, const char* bytes, int32_t count) {
  return _serial_window_write_bytes_within(handle, bytes, count, SERIAL_WRITE_LIMIT_MS);
}

int32_t _serial_window_write_bytes_within(SerialPortHandle handle, const char* bytes, int32_t count,
                                          int32_t limit_ms) {
  if (!_serial_port_handle_is_valid(handle) || count < 0 || (bytes == nullptr && count > 0)) {
    return 0;
  }
  const HANDLE port = to_win(handle);
  // A write the port cannot take in time (flow control holding it) is cancelled, not waited for.
  const DWORD limit = limit_ms > static_cast<int32_t>(kShortestWriteWaitMs)
                          ? static_cast<DWORD>(limit_ms)
                          : kShortestWriteWaitMs;
  const int64_t written =
      run_overlapped(port, limit, [&](OVERLAPPED* overlapped, DWORD* transferred) {
        return WriteFile(port, bytes, static_cast<DWORD>(count), transferred, overlapped) != 0;
      });
  SimClock* clock = _sim_clock_current.load(std::memory_order_acquire);
  if (clock != nullptr && written > 0) {
    bool own = false;
    {
      const std::lock_guard<std::mutex> hold(open_ports_mutex);
      for (const OpenPort& open : open_ports) {
        if (open.handle == port) own = open.own_simulated;
      }
    }
    if (own) _sim_clock_add_bytes_written(clock, static_cast<uint64_t>(written));
  }
  return written >= 0 ? 1 : 0;
}

namespace {
int32_t wait_for_bytes(SerialPortHandle handle, int32_t limit_ms, PlatformWaker* waker);
}  // namespace

int32_t _serial_window_wait_for_bytes(SerialPortHandle handle, int32_t limit_ms,
                                      PlatformWaker* waker) {
  // Under a simulator's clock the thread counts as waiting meanwhile, for bytes, not for a time.
  SimClock* clock = _sim_clock_current.load(std::memory_order_acquire);
  if (clock == nullptr) return wait_for_bytes(handle, limit_ms, waker);
  _sim_clock_port_wait_begin(clock, waker);
  const int32_t ready = wait_for_bytes(handle, limit_ms, waker);
  _sim_clock_port_wait_end(clock, waker);
  return ready;
}

namespace {

int32_t wait_for_bytes(SerialPortHandle handle, int32_t limit_ms, PlatformWaker* waker) {
  const HANDLE port = to_win(handle);
  if (!_serial_port_handle_is_valid(handle)) return -1;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms > 0 ? limit_ms : 0);
  const HANDLE woken =
      waker != nullptr ? reinterpret_cast<HANDLE>(_platform_waker_native(waker)) : nullptr;
  if (is_pipe(port)) {
    // A pipe signals no arrival short of a pending read; look every millisecond instead.
    for (;;) {
      const int32_t waiting = pipe_waiting(port);
      if (waiting != 0) return waiting > 0 ? 1 : -1;
      if (std::chrono::steady_clock::now() >= deadline) return 0;
      if (woken != nullptr && WaitForSingleObject(woken, 0) == WAIT_OBJECT_0) return 0;
      _platform_sleep(0.001, waker);
    }
  }
  CommWait* wait = nullptr;
  {
    const std::lock_guard<std::mutex> hold(open_ports_mutex);
    for (const OpenPort& open : open_ports) {
      if (open.handle == port) wait = open.wait.get();
    }
  }
  // Only the thread that reads the port waits on it, and it closes the port itself or has ended
  // before anybody else does, so the record outlives this call.
  if (wait == nullptr) return -1;
  for (;;) {
    const int32_t waiting = _serial_window_count_read_bytes(handle);
    if (waiting != 0) return waiting > 0 ? 1 : -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return 0;
    if (!wait->pending) {
      if (!SetCommMask(port, EV_RXCHAR)) return -1;
      const HANDLE event = wait->overlapped.hEvent;
      wait->overlapped = OVERLAPPED{};
      wait->overlapped.hEvent = event;
      ResetEvent(event);
      wait->events = 0;
      if (WaitCommEvent(port, &wait->events, &wait->overlapped)) {
        // Some drivers end the wait with no event at all; pause briefly rather than spin.
        if ((wait->events & EV_RXCHAR) == 0) _platform_sleep(0.001, nullptr);
        continue;
      }
      if (GetLastError() != ERROR_IO_PENDING) return -1;
      wait->pending = true;
    }
    // Still pending when the time runs out or the waker ends the wait: the next call waits on
    // it again.
    const HANDLE events[2] = {wait->overlapped.hEvent, woken};
    if (WaitForMultipleObjects(woken != nullptr ? 2 : 1, events, FALSE, static_cast<DWORD>(left)) !=
        WAIT_OBJECT_0) {
      return 0;
    }
    DWORD ignored = 0;
    wait->pending = false;
    if (!GetOverlappedResult(port, &wait->overlapped, &ignored, FALSE) ||
        (wait->events & EV_RXCHAR) == 0) {
      _platform_sleep(0.001, nullptr);
    }
  }
}

}  // namespace

}  // namespace vantle
