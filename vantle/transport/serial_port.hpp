// Serial port access: the stateless operations through which the rest of the library reaches a
// serial port (list, open, close, line settings, flow control, purge, count, read, bounded write,
// bounded wait for received bytes), behind one contract with a POSIX and a Win32 backend. scan()
// sits on top of them.
#pragma once

#include <cstdint>

#include "vantle/platform/sleep.hpp"

namespace vantle {

// An open port's platform handle (a Win32 HANDLE, or a POSIX descriptor plus one), or one of the
// negative open failure codes in the same value. 0 means no port; a valid handle is positive.
using SerialPortHandle = intptr_t;

inline constexpr SerialPortHandle SERIAL_ERROR_ACCESS_DENIED = -1;
inline constexpr SerialPortHandle SERIAL_ERROR_NOT_FOUND = -2;
inline constexpr SerialPortHandle SERIAL_ERROR_SETTINGS = -4;

// Flow-control mode bits.
inline constexpr int32_t FLOW_RTS_HANDSHAKE = 1;
inline constexpr int32_t FLOW_CTS_OUT = 2;
inline constexpr int32_t FLOW_XON_XOFF_IN = 4;
inline constexpr int32_t FLOW_XON_XOFF_OUT = 8;

// Purge flags, the values of the Win32 PURGE_ bits.
inline constexpr int32_t SERIAL_PURGE_TXABORT = 1;
inline constexpr int32_t SERIAL_PURGE_RXABORT = 2;
inline constexpr int32_t SERIAL_PURGE_TXCLEAR = 4;
inline constexpr int32_t SERIAL_PURGE_RXCLEAR = 8;
inline constexpr int32_t SERIAL_PURGE_ALL = 15;

// Longest wait for the port to take a write; a write it cannot take by then is abandoned.
inline constexpr int32_t SERIAL_WRITE_LIMIT_MS = 50;
// Longest wait at close for written bytes to leave, so that the last line (often a stop) gets
// out, while a port that takes nothing cannot hold the close up.
inline constexpr int32_t SERIAL_CLOSE_DRAIN_MS = 25;

// Size of each name buffer in a port name list, NUL included.
inline constexpr int32_t SERIAL_PORT_NAME_SIZE = 256;

// True for a value that is an open port rather than "none" or a failure code.
inline bool _serial_port_handle_is_valid(SerialPortHandle handle) {
  return handle > 0;
}

// The ports present whose device name contains `filter` (every port for null), as an array of
// 256-byte NUL-terminated names (a longer one whole, in a buffer of its own size; opening refuses
// it); null with *count 0 when there is none. Release the list with
// _serial_window_free_serial_port_names.
char** _serial_window_get_serial_port_names(const char* filter, int32_t* count);
// Releases every name of a list and then the list; null is harmless.
void _serial_window_free_serial_port_names(char** names, int32_t count);

// Opens a port exclusively; a handle or SERIAL_ERROR_ACCESS_DENIED, _NOT_FOUND or _SETTINGS.
SerialPortHandle _serial_window_open_port(const char* port_name);
// 1 when the handle was closed, else 0.
int32_t _serial_window_close_port(SerialPortHandle handle);
// Baud rate, data bits, stop-bits code (0 one, 1 one and a half, 2 two), parity code (0 none,
// 1 odd, 2 even, 3 mark, 4 space), RTS and DTR held on (1) or off (0), no flow control and a
// 100 ms read time-out. 1 when everything was applied, else 0.
int32_t _serial_window_set_params(SerialPortHandle handle, int32_t baud_rate, int32_t data_bits,
                                  int32_t stop_bits, int32_t parity, int32_t rts_on,
                                  int32_t dtr_on);
// Applies a combination of FLOW_* bits (0: none). 1 when applied, else 0.
int32_t _serial_window_set_flow_control_mode(SerialPortHandle handle, int32_t mode);
// Discards the queues named by the SERIAL_PURGE_* flags. 1 on success, else 0.
int32_t _serial_window_purge_port(SerialPortHandle handle, int32_t flags);
// Received bytes waiting in the driver, or -1 on failure (also when the device has gone: hung up
// or unplugged).
int32_t _serial_window_count_read_bytes(SerialPortHandle handle);
// Reads up to `count` bytes, waiting at most 100 ms; the number read, 0 on failure.
int32_t _serial_window_read_bytes(SerialPortHandle handle, char* destination, int32_t count);
// Takes up to `count` of the bytes already waiting, without waiting for more: the number taken,
// 0 when none wait, -1 when the device has gone (as _serial_window_count_read_bytes tells it).
int32_t _serial_window_read_waiting(SerialPortHandle handle, char* destination, int32_t count);
// Writes all `count` bytes, waiting at most SERIAL_WRITE_LIMIT_MS for the port to take them;
// 1 when the write completed, else 0.
int32_t _serial_window_write_bytes(SerialPortHandle handle, const char* bytes, int32_t count);
// The same with a limit of its own (0: take what the port accepts now, never wait; on Windows,
// where an overlapped write usually pends a moment even when the driver takes it at once, every
// write may wait a few milliseconds). Bytes the port took before the limit stay sent.
int32_t _serial_window_write_bytes_within(SerialPortHandle handle, const char* bytes, int32_t count,
                                          int32_t limit_ms);
// Waits until received bytes are waiting, at most `limit_ms`, or until `waker` (may be null) is
// woken: 1 when bytes wait, 0 when the time passed or the waker ended the wait, -1 on failure (an
// invalid handle, a port that has gone away).
int32_t _serial_window_wait_for_bytes(SerialPortHandle handle, int32_t limit_ms,
                                      PlatformWaker* waker = nullptr);

// A port's line settings as they were before this library changed them, in the backend's own
// form (termios and modem lines, or DCB and time-outs); `saved` is 1 once filled.
struct SerialPortSettings {
  alignas(8) unsigned char bytes[256];
  int32_t saved;
};
// Reads the port's current settings into `settings`. 1 when read, else 0 (saved left 0).
int32_t _serial_window_save_settings(SerialPortHandle handle, SerialPortSettings* settings);
// Puts saved settings back. 1 when applied, else 0 (also when nothing was saved).
int32_t _serial_window_restore_settings(SerialPortHandle handle,
                                        const SerialPortSettings* settings);

// An announced port: the entry's name in the announcement directory and the target its link led
// to; an empty entry for a port that was not announced.
struct SerialPortAnnouncement {
  char entry[SERIAL_PORT_NAME_SIZE];
  char target[SERIAL_PORT_NAME_SIZE];
};
// When a live announcement (one the port listing would list) leads to the device that
// `port_name` opens, fills `announcement` and returns 1; else empties it and returns 0 (always 0
// on Windows, whose simulated ports are pipes in the user's own names).
int32_t _serial_port_find_announcement(const char* port_name, SerialPortAnnouncement* announcement);
// 1 while the announcement passes every check of the port listing (its announcer alive, all of
// it the user's own) and its link still leads to the same target; else 0. Once its announcer is
// gone, the terminal number may already be somebody else's.
int32_t _serial_port_announcement_is_live(const SerialPortAnnouncement* announcement);

// 1 when `port_name` opens a port that the simulator which started this program announced as
// its own (named in its environment), whose writes it counts; else 0 (always 0 on Windows, which
// tells its own ports by their pipe names).
int32_t _serial_port_is_own_simulated(const char* port_name);

// Test hook: lists announced virtual ports from `base_or_null`/ports instead of the user's
// announcement directory (null restores it). Not a user setting; does nothing on Windows.
void _serial_port_set_announcement_base(const char* base_or_null);

}  // namespace vantle
