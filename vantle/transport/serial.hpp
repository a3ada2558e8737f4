// The serial line reader: one open serial port with a receive buffer, from which whole lines
// ending in a chosen delimiter are taken without waiting. What it holds is bounded: when lines
// come faster than they are taken, the oldest are dropped (and counted), never the newest.
#pragma once

#include <atomic>
#include <cstdint>

#include "vantle/transport/serial_port.hpp"

namespace vantle {

// Size of the receive buffer after opening.
inline constexpr int32_t SERIAL_BUFFER_SIZE = 32768;
// Bytes held without a delimiter beyond this many are dropped, and so is the rest of their line.
inline constexpr int32_t SERIAL_MAX_PENDING_BYTES = 4096;
// Complete lines held beyond this many bytes are dropped, oldest first.
inline constexpr int32_t SERIAL_MAX_HELD_LINE_BYTES = 4096;

struct Serial {
  SerialPortHandle handle;  // the open port; 0 while closed
  int32_t open;             // 1 while the port is open
  char* buffer;             // received bytes not yet handed out; null while closed
  int32_t capacity;         // size of buffer; 0 while closed
  int32_t count;            // bytes held at the start of buffer
  int32_t dropping;         // 1 while the rest of an over-long line is being dropped
  int32_t write_stalled;    // 1 after a write the port did not take; the next ones do not wait
  // What the port last said, so the I/O thread's idle passes cost one system call, not five:
  int32_t quiet;  // 1 after a wait that ended with nothing waiting and no hang-up
  int32_t gone;   // 1 when the last look at the waiting bytes found the device gone
  // Counters, read from any thread: complete lines dropped unread because newer ones
  // overflowed the holding, and writes abandoned because the port did not take them in time.
  std::atomic<uint32_t> dropped_lines;
  std::atomic<uint32_t> dropped_writes;
  SerialPortSettings original;  // the port's settings before _serial_open applied its own
};

// A new closed Serial, or null when out of memory.
Serial* _serial_create();
// Closes it if open and frees it; null is harmless.
void _serial_dispose(Serial* serial);
// Opens the port with 8 data bits, one stop bit, no parity, RTS and DTR on, the given baud rate
// and flow-control mode. 1 when the port was opened, 0 for null, already open, or failure.
int32_t _serial_open(Serial* serial, const char* port_name, int32_t baud_rate,
                     int32_t flow_control_mode);
// Releases the buffer and closes the port.
void _serial_close(Serial* serial);
// Drops the held bytes and empties the port's queues.
void _serial_clear(Serial* serial);
// Takes the bytes waiting in the port, then hands out the oldest held line, delimiter included
// and followed by a NUL, if it is shorter than destination_size; its length, else 0. Held lines
// are handed out whether or not new bytes came, so repeated calls take every complete line. A
// held line too long for the destination is dropped through its delimiter.
int32_t _serial_read_string_until(Serial* serial, char* destination, int32_t destination_size,
                                  char delimiter);
// Puts the line settings the port had before _serial_open back (for a port found to be no
// bridge). 1 when restored.
int32_t _serial_restore_settings(Serial* serial);
// 1 when the open port's device has gone (hung up, unplugged): it will not deliver again.
int32_t _serial_is_gone(Serial* serial);
// The same as seen by the last _serial_read_string_until, without asking the port again.
int32_t _serial_was_gone(const Serial* serial);
// 1 when a complete line is held, so that the next read hands one out without asking the port.
int32_t _serial_holds_line(const Serial* serial, char delimiter);
// Returns at once when a complete line is held, else waits up to `limit_ms` for bytes to arrive
// (a closed port, or one that fails, is slept on for the time instead); a woken `waker` (may be
// null) ends the wait early. 1 when there is something to read, else 0.
int32_t _serial_wait_for_line(Serial* serial, char delimiter, int32_t limit_ms,
                              PlatformWaker* waker = nullptr);
// 1 when all bytes were written, else 0. A write the port does not take within
// SERIAL_WRITE_LIMIT_MS is abandoned and counted; after one, writes do not wait until the port
// takes one again, so a stalled port costs one limit, not one per line.
int32_t _serial_write(Serial* serial, const char* bytes, int32_t count);

}  // namespace vantle
