// The serial line reader: takes the bytes waiting in the port into a receive buffer and hands
// them out line by line. A line too long for the caller, bytes that never reach a delimiter, and
// the oldest lines of a flood are dropped, so that a noisy or hasty peer can neither stall the
// link, nor make it lag, nor exhaust memory.
#include "vantle/transport/serial.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "vantle/platform/clock.hpp"

namespace vantle {
namespace {

int32_t find_delimiter(const Serial* serial, char delimiter) {
  const void* found = std::memchr(serial->buffer, static_cast<unsigned char>(delimiter),
                                  static_cast<size_t>(serial->count));
  return found == nullptr ? -1
                          : static_cast<int32_t>(static_cast<const char*>(found) - serial->buffer);
}

// Bytes of complete lines at the start of the buffer: up to and including the last delimiter.
int32_t complete_bytes(const Serial* serial, char delimiter) {
  for (int32_t i = serial->count; i > 0; --i) {
    if (serial->buffer[i - 1] == delimiter) return i;
  }
  return 0;
}

void drop_front(Serial* serial, int32_t length) {
  std::memmove(serial->buffer, serial->buffer + length,
               static_cast<size_t>(serial->count - length));
  serial->count -= length;
}

// Takes the bytes waiting in the port into the buffer, then keeps the holding bounded: the
// oldest complete lines go first, and a partial line grown past any real line is dropped with
// the rest of it.
void take_waiting(Serial* serial, char delimiter) {
  if (serial->quiet != 0) {
    // The wait just before found nothing and no hang-up; bytes arriving since end the next wait.
    serial->quiet = 0;
    serial->gone = 0;
    return;
  }
  const int32_t room = serial->capacity - serial->count;
  if (room <= 0) {
    serial->gone = _serial_window_count_read_bytes(serial->handle) < 0 ? 1 : 0;
    return;
  }
  const int32_t start = serial->count;
  const int32_t got = _serial_window_read_waiting(serial->handle, serial->buffer + start, room);
  serial->gone = got < 0 ? 1 : 0;
  if (got <= 0) return;
  serial->count += got;
  if (serial->dropping != 0) {
    const void* found = std::memchr(serial->buffer + start, static_cast<unsigned char>(delimiter),
                                    static_cast<size_t>(got));
    if (found == nullptr) {
      serial->count = start;
      return;
    }
    const int32_t end = static_cast<int32_t>(static_cast<const char*>(found) - serial->buffer);
    std::memmove(serial->buffer + start, serial->buffer + end + 1,
                 static_cast<size_t>(serial->count - end - 1));
    serial->count -= end + 1 - start;
    serial->dropping = 0;
  }
  int32_t complete = complete_bytes(serial, delimiter);
  while (complete > SERIAL_MAX_HELD_LINE_BYTES) {
    const int32_t length = find_delimiter(serial, delimiter) + 1;
    drop_front(serial, length);
    complete -= length;
    serial->dropped_lines.fetch_add(1, std::memory_order_relaxed);
  }
  if (serial->count - complete > SERIAL_MAX_PENDING_BYTES) {
    serial->count = complete;
    serial->dropping = 1;
  }
}

}  // namespace

Serial* _serial_create() {
  return new (std::nothrow) Serial{};
}

void _serial_dispose(Serial* serial) {
  if (serial == nullptr) return;
  _serial_close(serial);
  std::free(serial->buffer);
  delete serial;
}

int32_t _serial_open(Serial* serial, const char* port_name, int32_t baud_rate,
                     int32_t flow_control_mode) {
  if (serial == nullptr || serial->open != 0) return 0;
  const SerialPortHandle handle = _serial_window_open_port(port_name);
  if (!_serial_port_handle_is_valid(handle)) return 0;
  char* buffer = static_cast<char*>(std::malloc(SERIAL_BUFFER_SIZE));
  if (buffer == nullptr) {
    _serial_window_close_port(handle);
    return 0;
  }
  std::free(serial->buffer);
  serial->handle = handle;
  serial->open = 1;
  serial->count = 0;
  serial->dropping = 0;
  serial->write_stalled = 0;
  serial->quiet = 0;
  serial->gone = 0;
  serial->buffer = buffer;
  serial->capacity = SERIAL_BUFFER_SIZE;
  serial->original.saved = 0;
  _serial_window_save_settings(handle, &serial->original);
  _serial_window_set_params(handle, baud_rate, 8, 0, 0, 1, 1);
  _serial_window_set_flow_control_mode(handle, flow_control_mode);
  return 1;
}

void _serial_close(Serial* serial) {
  if (serial == nullptr || serial->open == 0) return;
  serial->capacity = 0;
  std::free(serial->buffer);
  serial->buffer = nullptr;
  if (_serial_window_close_port(serial->handle) == 1) serial->open = 0;
  serial->count = 0;
  serial->dropping = 0;
  serial->handle = 0;
}

void _serial_clear(Serial* serial) {
  if (serial == nullptr || serial->open == 0) return;
  serial->count = 0;
  serial->dropping = 0;
  _serial_window_purge_port(serial->handle, SERIAL_PURGE_ALL);
}

int32_t _serial_read_string_until(Serial* serial, char* destination, int32_t destination_size,
                                  char delimiter) {
  if (serial == nullptr || serial->open == 0 || serial->buffer == nullptr ||
      destination == nullptr || destination_size <= 0) {
    return 0;
  }
  take_waiting(serial, delimiter);
  for (int32_t end = find_delimiter(serial, delimiter); end >= 0;
       end = find_delimiter(serial, delimiter)) {
    const int32_t length = end + 1;
    if (length < destination_size) {
      std::memcpy(destination, serial->buffer, static_cast<size_t>(length));
      destination[length] = '\0';
      drop_front(serial, length);
      return length;
    }
    drop_front(serial, length);
  }
  return 0;
}

int32_t _serial_restore_settings(Serial* serial) {
  if (serial == nullptr || serial->open == 0) return 0;
  return _serial_window_restore_settings(serial->handle, &serial->original);
}

int32_t _serial_is_gone(Serial* serial) {
  if (serial == nullptr || serial->open == 0) return 0;
  return _serial_window_count_read_bytes(serial->handle) < 0 ? 1 : 0;
}

int32_t _serial_was_gone(const Serial* serial) {
  return serial != nullptr && serial->open != 0 && serial->gone != 0 ? 1 : 0;
}

int32_t _serial_holds_line(const Serial* serial, char delimiter) {
  if (serial == nullptr || serial->open == 0 || serial->buffer == nullptr) return 0;
  return find_delimiter(serial, delimiter) >= 0 ? 1 : 0;
}

int32_t _serial_wait_for_line(Serial* serial, char delimiter, int32_t limit_ms,
                              PlatformWaker* waker) {
  if (serial == nullptr || serial->open == 0 || serial->buffer == nullptr) {
    _clock_sleep_seconds(limit_ms / 1000.0, waker);
    return 0;
  }
  if (find_delimiter(serial, delimiter) >= 0) return 1;
  const int32_t ready = _serial_window_wait_for_bytes(serial->handle, limit_ms, waker);
  if (ready < 0) {
    // Nothing to wait on: the time is slept instead, so that a caller's loop keeps its pace.
    _clock_sleep_seconds(limit_ms / 1000.0, waker);
    return 0;
  }
  serial->quiet = ready == 0 ? 1 : 0;
  return ready;
}

int32_t _serial_write(Serial* serial, const char* bytes, int32_t count) {
  if (serial == nullptr || serial->open == 0) return 0;
  const int32_t limit = serial->write_stalled != 0 ? 0 : SERIAL_WRITE_LIMIT_MS;
  const int32_t written = _serial_window_write_bytes_within(serial->handle, bytes, count, limit);
  if (written == 1) {
    serial->write_stalled = 0;
  } else {
    serial->write_stalled = 1;
    serial->dropped_writes.fetch_add(1, std::memory_order_relaxed);
  }
  return written;
}

}  // namespace vantle
