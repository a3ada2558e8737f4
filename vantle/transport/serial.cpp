// The serial line reader: takes the bytes waiting in the port into a receive buffer and hands
// them out line by line. A line too long for the caller, and bytes that never reach a
// delimiter, are dropped so that a noisy peer can neither stall the link nor exhaust memory.
#include "vantle/transport/serial.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace vantle {
namespace {

constexpr int64_t kMaxCapacity = INT32_MAX / 2;

int32_t find_delimiter(const Serial* serial, char delimiter) {
  const void* found = std::memchr(serial->buffer, static_cast<unsigned char>(delimiter),
                                  static_cast<size_t>(serial->count));
  return found == nullptr ? -1
                          : static_cast<int32_t>(static_cast<const char*>(found) - serial->buffer);
}

void drop_front(Serial* serial, int32_t length) {
  std::memmove(serial->buffer, serial->buffer + length,
               static_cast<size_t>(serial->count - length));
  serial->count -= length;
}

// Room for `wanted` more bytes: grows to twice what is needed, or, when that cannot be had,
// the room there is.
int32_t make_room(Serial* serial, int32_t wanted) {
  const int64_t needed = static_cast<int64_t>(serial->count) + wanted;
  if (needed <= serial->capacity) return wanted;
  const int64_t grown = needed * 2;
  if (grown <= kMaxCapacity) {
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(grown)));
    if (buffer != nullptr) {
      std::memcpy(buffer, serial->buffer, static_cast<size_t>(serial->count));
      std::free(serial->buffer);
      serial->buffer = buffer;
      serial->capacity = static_cast<int32_t>(grown);
      return wanted;
    }
  }
  return serial->capacity - serial->count;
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
  int32_t waiting = _serial_window_count_read_bytes(serial->handle);
  while (waiting > 0) {
    const int32_t room = make_room(serial, waiting);
    if (room <= 0) return 0;
    const int32_t got =
        _serial_window_read_bytes(serial->handle, serial->buffer + serial->count, room);
    if (got <= 0) return 0;
    serial->count += got;
    if (serial->dropping != 0) {
      const int32_t end = find_delimiter(serial, delimiter);
      if (end < 0) {
        serial->count = 0;
      } else {
        drop_front(serial, end + 1);
        serial->dropping = 0;
      }
    }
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
    if (serial->count > SERIAL_MAX_PENDING_BYTES) {
      serial->count = 0;
      serial->dropping = 1;
    }
    waiting = _serial_window_count_read_bytes(serial->handle);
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

int32_t _serial_write(Serial* serial, const char* bytes, int32_t count) {
  if (serial == nullptr || serial->open == 0) return 0;
  return _serial_window_write_bytes(serial->handle, bytes, count);
}

}  // namespace vantle
