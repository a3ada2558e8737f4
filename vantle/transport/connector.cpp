// The connector: probing serial ports for a bridge, the link's states and their console
// messages, and the silence timing that notices when packets stop.
#include "vantle/transport/connector.hpp"

#include <cstdio>
#include <cstring>
#include <new>

#include "vantle/platform/clock.hpp"

namespace vantle {
namespace {

// What a record's address holds from creation until _connector_set_address replaces it, and the
// answer for a null connector, so a caller always gets a readable string.
constexpr char kNoAddress[] = "000000000000";
// Ten attempts with a 10 ms sleep before each: a port that stays silent costs one
// _connector_read_packet about 100 ms of sleep, and the three reads of _connector_check_port about
// 300 ms.
constexpr int32_t kProbeAttempts = 10;
constexpr int32_t kProbeIntervalMs = 10;

// The destination must have room for CONNECTOR_TEXT_SIZE bytes and must not overlap the text. Null
// counts as empty, and longer text is cut so that the terminator still fits.
void copy_text(char* destination, const char* text) {
  if (text == nullptr) text = "";
  const size_t length = strnlen(text, CONNECTOR_TEXT_SIZE - 1);
  std::memcpy(destination, text, length);
  destination[length] = '\0';
}

// Pairs with the release store in _connector_cancel, which may come from another thread while a
// probe runs.
int32_t cancelled(const Connector* connector) {
  return connector->cancelled.load(std::memory_order_acquire);
}

// The device behind the port has gone: close it now and reopen it by name from the next
// reopening time on.
void lose_port(Connector* connector) {
  _serial_dispose(connector->serial);
  connector->serial = nullptr;
  // From here on _connector_read calls try_reopen instead of reading, until a reopening finds a
  // bridge.
  connector->reopening = 1;
  connector->reopen_due = _clock_monotonic() + CONNECTOR_REOPEN_SECONDS;
  connector->silence_timing = 0;
  connector->silence_start = 0.0;
  // A link that silence has already marked lost is not reported a second time when its port goes
  // too.
  if (connector->connected.load(std::memory_order_relaxed) == 1) {
    _connector_set_connection_state(connector, CONNECTION_STATE_LOST);
  }
}

// An empty entry stands for a port without an announcement; open_port then skips both liveness
// checks.
int32_t announced(const SerialPortAnnouncement* announcement) {
  return announcement->entry[0] != '\0' ? 1 : 0;
}

// Opens and probes one port. An announced port is opened only while its announcement is live,
// and is given up unprobed if the announcement ended while it was being opened.
int32_t open_port(Connector* connector, const char* port_name, int32_t baud_rate,
                  int32_t flow_control_mode, const SerialPortAnnouncement* announcement) {
  if (connector == nullptr || port_name == nullptr || cancelled(connector) != 0) {
    return CONNECTOR_RESULT_NO_BRIDGE;
  }
  // A result equal to the limit means no terminator was found within it. A name of 255 characters
  // passes and its terminator takes the last byte of port_name; one of 256 is refused.
  const size_t name_length = strnlen(port_name, CONNECTOR_PORT_NAME_SIZE);
  if (name_length >= static_cast<size_t>(CONNECTOR_PORT_NAME_SIZE)) {
    return CONNECTOR_RESULT_NO_BRIDGE;  // longer than 255: refused rather than cut
  }
  if (announced(announcement) == 1 && _serial_port_announcement_is_live(announcement) == 0) {
    return CONNECTOR_RESULT_NO_BRIDGE;
  }
  Serial* serial = _serial_create();
  if (_serial_open(serial, port_name, baud_rate, flow_control_mode) == 0) {
    _serial_dispose(serial);
    return CONNECTOR_RESULT_NO_BRIDGE;
  }
  if (announced(announcement) == 1 && _serial_port_announcement_is_live(announcement) == 0) {
    // The settings go back while the port is still open, so this has to come before the dispose.
    _serial_restore_settings(serial);
    _serial_dispose(serial);
    return CONNECTOR_RESULT_NO_BRIDGE;
  }
  _serial_clear(serial);
  // Reopening passes the Connector's own port_name: copying onto itself is fine with memmove.
  std::memmove(connector->port_name, port_name, name_length);
  connector->port_name[name_length] = '\0';
  // The name is stored before the probe because the "Connected" message printed during the
  // handshake reads it from the connector.
  const int32_t result = _connector_check_port(connector, serial);
  // A bridge without its robot keeps its port too: _connector_read watches it and runs the
  // handshake once a full packet arrives.
  if (result == CONNECTOR_RESULT_CONNECTED || result == CONNECTOR_RESULT_NOT_CONNECTED) {
    // The earlier port is given up only now that the new one has passed. In a reopening the
    // pointer is already null, cleared by lose_port.
    _serial_dispose(connector->serial);
    connector->serial = serial;
    // Kept so that a reopening can tell whether the announcement that led here is still live.
    // try_reopen passes the connector's own copy, which needs no copying.
    if (announcement != &connector->announcement) connector->announcement = *announcement;
    return result;
  }
  // Not our bridge: leave the port as its owner had it.
  _serial_restore_settings(serial);
  _serial_dispose(serial);
  return CONNECTOR_RESULT_NO_BRIDGE;
}

// One reopening attempt when it is due; the probe and handshake print "Connected: <name>" (or
// "Not connected" for a bridge whose robot has not come back yet). A port reached through an
// announcement that has ended is not touched; the attempt is repeated quietly in case it comes
// back leading to the same place.
void try_reopen(Connector* connector) {
  const double now = _clock_monotonic();
  if (now < connector->reopen_due || cancelled(connector) != 0) return;
  // Moved on before the attempt, so a failed one is not repeated on the next call but only after
  // the full interval.
  connector->reopen_due = now + CONNECTOR_REOPEN_SECONDS;
  if (open_port(connector, connector->port_name, connector->baud_rate, connector->flow_control_mode,
                &connector->announcement) != CONNECTOR_RESULT_NO_BRIDGE) {
    connector->reopening = 0;
  }
}

}  // namespace

// Opens no port. check_connection has to be set before _connector_open, since a probe that sees
// full packets without it answers that there is no bridge. Null when out of memory; released with
// _connector_dispose.
Connector* _connector_create(const char* robot_name, int32_t robot_index, int32_t packet_length,
                             char delimiter) {
  Connector* connector = new (std::nothrow) Connector{};
  if (connector == nullptr) return nullptr;
  copy_text(connector->robot_name, robot_name);
  connector->robot_index = robot_index;
  connector->packet_length = packet_length;
  connector->delimiter = delimiter;
  copy_text(connector->address, kNoAddress);
  return connector;
}

void _connector_dispose(Connector* connector) {
  if (connector == nullptr) return;
  _connector_close(connector);
  delete connector;
}

int32_t _connector_open(Connector* connector, const char* port_name, int32_t baud_rate,
                        int32_t flow_control_mode) {
  if (connector == nullptr) return CONNECTOR_RESULT_NO_BRIDGE;
  // Remembered for try_reopen, which opens the port again with the same settings.
  connector->baud_rate = baud_rate;
  connector->flow_control_mode = flow_control_mode;
  int32_t result = CONNECTOR_RESULT_NO_BRIDGE;
  if (port_name != nullptr) {
    result = _connector_open_port(connector, port_name, baud_rate, flow_control_mode);
  } else {
    int32_t count = 0;
    char** names = _serial_window_get_serial_port_names(nullptr, &count);
    // Ports are tried in list order and the first bridge ends the search, even one whose robot is
    // not connected; later ports are then not probed.
    for (int32_t i = 0; names != nullptr && i < count && result == CONNECTOR_RESULT_NO_BRIDGE &&
                        cancelled(connector) == 0;
         ++i) {
      result = _connector_open_port(connector, names[i], baud_rate, flow_control_mode);
    }
    _serial_window_free_serial_port_names(names, count);
  }
  // A bridge without its robot has had its message from _connector_check_port already, and a
  // cancelled search ends without one.
  if (result == CONNECTOR_RESULT_NO_BRIDGE && cancelled(connector) == 0) {
    _connector_print_error(connector, CONNECTOR_RESULT_NO_BRIDGE);
  }
  return result;
}

int32_t _connector_open_port(Connector* connector, const char* port_name, int32_t baud_rate,
                             int32_t flow_control_mode) {
  if (connector == nullptr || port_name == nullptr || cancelled(connector) != 0) {
    return CONNECTOR_RESULT_NO_BRIDGE;
  }
  // Zeroed first, so the entry stays empty and the port counts as an ordinary one unless the
  // lookup fills it.
  SerialPortAnnouncement announcement{};
  _serial_port_find_announcement(port_name, &announcement);
  return open_port(connector, port_name, baud_rate, flow_control_mode, &announcement);
}

// Judges a port by the lengths of three lines in a row; the first is ignored, since opening can
// fall in the middle of a line. With a packet_length of 20, lengths 7, 20, 20 lead to the
// handshake, 7, 2, 2 mean a bridge without its robot, and 0, 0, 2 mean no bridge.
int32_t _connector_check_port(Connector* connector, Serial* serial) {
  if (connector == nullptr) return CONNECTOR_RESULT_NO_BRIDGE;
  _connector_read_packet(connector, serial, nullptr);
  const int32_t second = _connector_read_packet(connector, serial, nullptr);
  const int32_t third = _connector_read_packet(connector, serial, nullptr);
  if (third == 0) return CONNECTOR_RESULT_NO_BRIDGE;
  if (third == connector->packet_length) {
    if (connector->check_connection == nullptr) return CONNECTOR_RESULT_NO_BRIDGE;
    // During a probe connector->serial is still null or the earlier port, so the handshake must
    // talk through the serial it is given and not through _connector_write.
    return connector->check_connection(connector, serial);
  }
  if (second > 0 && third == 2) {
    _connector_print_error(connector, CONNECTOR_RESULT_NOT_CONNECTED);
    return CONNECTOR_RESULT_NOT_CONNECTED;
  }
  return CONNECTOR_RESULT_NO_BRIDGE;
}

void _connector_close(Connector* connector) {
  if (connector == nullptr) return;
  _serial_dispose(connector->serial);
  connector->serial = nullptr;
  connector->connected.store(0, std::memory_order_release);
  // Printed directly, not through _connector_set_connection_state, so the message appears even if
  // the robot never connected.
  _connector_print_state(connector, CONNECTION_STATE_DISPOSED);
}

int32_t _connector_is_connected(const Connector* connector) {
  return connector == nullptr ? 0 : connector->connected.load(std::memory_order_acquire);
}

// Points into the record: the text changes when another port is probed and is gone after
// _connector_dispose.
const char* _connector_get_port_name(const Connector* connector) {
  return connector == nullptr ? "" : connector->port_name;
}

const char* _connector_get_address(const Connector* connector) {
  return connector == nullptr ? kNoAddress : connector->address;
}

void _connector_set_address(Connector* connector, const char* address) {
  if (connector == nullptr || address == nullptr) return;
  copy_text(connector->address, address);
}

// State messages are held back until the first connection: on a new record LOST prints nothing,
// CONNECTED prints, and a LOST after that prints as well.
void _connector_set_connection_state(Connector* connector, int32_t state) {
  if (connector == nullptr) return;
  const int32_t connected = state == CONNECTION_STATE_CONNECTED ? 1 : 0;
  connector->connected.store(connected, std::memory_order_release);
  if (connector->was_connected == 0 && connected == 1) connector->was_connected = 1;
  if (connector->was_connected == 1) _connector_print_state(connector, state);
}

// Returns the length of the first line that fits and leaves its text in connector->line; lines
// that do not fit are overwritten. A null prefix takes any line that is not empty, otherwise the
// first two characters must match, and an empty prefix matches nothing. 0 when the attempts run
// out or on cancel.
int32_t _connector_read_packet(Connector* connector, Serial* serial, const char* prefix) {
  if (connector == nullptr) return 0;
  for (int32_t attempt = 0; attempt < kProbeAttempts; ++attempt) {
    if (cancelled(connector) != 0) return 0;
    _clock_sleep_ms(kProbeIntervalMs);
    const int32_t length = _serial_read_string_until(serial, connector->line, CONNECTOR_LINE_SIZE,
                                                     connector->delimiter);
    if (length > 0 && (prefix == nullptr ||
                       (prefix[0] != '\0' && length >= 2 && connector->line[0] == prefix[0] &&
                        connector->line[1] == prefix[1]))) {
      return length;
    }
  }
  return 0;
}

// A failed write alone keeps the port; only a device that has gone closes it, so connector->serial
// may be null after this call.
void _connector_write(Connector* connector, const char* bytes, int32_t count) {
  if (connector == nullptr || connector->serial == nullptr) return;
  if (_serial_write(connector->serial, bytes, count) == 0 && _serial_is_gone(connector->serial)) {
    lose_port(connector);
  }
}

// Only raises the flag: probes and reopenings stop at their next check, while an open port stays
// open until _connector_close.
void _connector_cancel(Connector* connector) {
  if (connector != nullptr) connector->cancelled.store(1, std::memory_order_release);
}

int32_t _connector_is_cancelled(const Connector* connector) {
  return connector == nullptr ? 0 : cancelled(connector);
}

int32_t _connector_holds_line(const Connector* connector) {
  if (connector == nullptr || connector->serial == nullptr) return 0;
  return _serial_holds_line(connector->serial, connector->delimiter);
}

int32_t _connector_wait_for_line(Connector* connector, int32_t limit_ms, PlatformWaker* waker) {
  if (connector == nullptr || connector->serial == nullptr) {
    // Without a port the wait still takes its time, so a loop built on it does not spin while a
    // reopening is pending.
    _clock_sleep_seconds(limit_ms / 1000.0, waker);
    return 0;
  }
  return _serial_wait_for_line(connector->serial, connector->delimiter, limit_ms, waker);
}

// The count lives in the Serial record, so it does not carry over to the port opened by a
// reopening, and it reads 0 while there is none.
uint32_t _connector_dropped_lines(const Connector* connector) {
  if (connector == nullptr || connector->serial == nullptr) return 0;
  return connector->serial->dropped_lines.load(std::memory_order_relaxed);
}

uint32_t _connector_dropped_writes(const Connector* connector) {
  if (connector == nullptr || connector->serial == nullptr) return 0;
  return connector->serial->dropped_writes.load(std::memory_order_relaxed);
}

// Hands over at most one packet in connector->line and returns its length, else 0. It has to be
// called again and again, since reopening and silence timing advance only here.
int32_t _connector_read(Connector* connector) {
  if (connector == nullptr) return 0;
  if (connector->reopening != 0) {
    try_reopen(connector);
    return 0;
  }
  if (connector->serial == nullptr) return 0;
  const int32_t length = _serial_read_string_until(connector->serial, connector->line,
                                                   CONNECTOR_LINE_SIZE, connector->delimiter);
  // Asked only when no line came out, so lines already received are handed over before the port is
  // given up.
  if (length == 0 && _serial_was_gone(connector->serial)) {
    lose_port(connector);
    return 0;
  }
  // A line of another length falls through to the silence timing, so stray text does not keep a
  // link alive.
  if (length > 0 && length == connector->packet_length) {
    int32_t result = length;
    if (connector->was_connected == 0) {
      // A robot that joined after the port was opened; the handshake reads its reply into
      // line, so this call hands over no packet.
      if (connector->check_connection != nullptr) {
        connector->check_connection(connector, connector->serial);
      }
      result = 0;
    } else if (connector->connected.load(std::memory_order_relaxed) == 0) {
      // A robot that was connected before needs no new handshake: its first full packet restores
      // the link and is handed over.
      _connector_set_connection_state(connector, CONNECTION_STATE_CONNECTED);
    }
    connector->silence_timing = 0;
    connector->silence_start = 0.0;
    return result;
  }
  // Silence is timed only while connected, so one loss is reported once.
  if (connector->connected.load(std::memory_order_relaxed) != 1) return 0;
  const double now = _clock_monotonic();
  if (connector->silence_timing == 0) {
    connector->silence_timing = 1;
    // Timing starts at the first call without a packet, not at the last packet. If that call comes
    // at 10.0 s, the link is lost at the first such call later than 10.0 plus
    // CONNECTION_LOST_SECONDS.
    connector->silence_start = now;
  } else if (now - connector->silence_start > CONNECTION_LOST_SECONDS) {
    // Unlike in lose_port the port stays open, so the next full packet can restore the link.
    _serial_clear(connector->serial);
    _connector_set_connection_state(connector, CONNECTION_STATE_LOST);
  }
  return 0;
}

void _connector_print_state(const Connector* connector, int32_t state) {
  if (connector == nullptr) return;
  switch (state) {
    case CONNECTION_STATE_CONNECTED:
      std::printf("%s[%d] Connected: %s\n", connector->robot_name, connector->robot_index,
                  connector->port_name);
      break;
    case CONNECTION_STATE_LOST:
      std::printf("%s[%d] Connection lost\n", connector->robot_name, connector->robot_index);
      break;
    case CONNECTION_STATE_DISCONNECTED:
      std::printf("%s[%d] Disconnected\n", connector->robot_name, connector->robot_index);
      break;
    case CONNECTION_STATE_DISPOSED:
      std::printf("%s[%d] Disposed\n", connector->robot_name, connector->robot_index);
      break;
    default:
      return;
  }
  // Output to a pipe or file is buffered, so without this the message could show up much later.
  std::fflush(stdout);
}

void _connector_print_error(const Connector* connector, int32_t code) {
  if (connector == nullptr) return;
  switch (code) {
    case CONNECTOR_RESULT_NOT_CONNECTED:
      std::printf("%s[%d] Not connected\n", connector->robot_name, connector->robot_index);
      break;
    case CONNECTOR_RESULT_NO_BRIDGE:
      std::printf("%s[%d] No available USB to BLE bridge\n", connector->robot_name,
                  connector->robot_index);
      break;
    default:
      return;
  }
  std::fflush(stdout);
}

}  // namespace vantle
