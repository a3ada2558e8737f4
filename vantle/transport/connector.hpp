// The connector: one robot's link to a USB-to-BLE bridge. It finds the bridge among the serial
// ports, tells a bridge with a robot from one without, runs the robot kind's handshake through
// a callback, hands over packet lines, and reports the link's states on the console.
#pragma once

#include <atomic>
#include <cstdint>

#include "vantle/transport/serial.hpp"

namespace vantle {

// Open results; also the codes of _connector_print_error.
inline constexpr int32_t CONNECTOR_RESULT_CONNECTED = 1;
inline constexpr int32_t CONNECTOR_RESULT_NOT_CONNECTED = 2;
inline constexpr int32_t CONNECTOR_RESULT_NO_BRIDGE = 3;

// Connection states.
inline constexpr int32_t CONNECTION_STATE_CONNECTED = 2;
inline constexpr int32_t CONNECTION_STATE_LOST = 3;
inline constexpr int32_t CONNECTION_STATE_DISCONNECTED = 4;
inline constexpr int32_t CONNECTION_STATE_DISPOSED = 5;

// A connected Connector that has read no packet line for longer than this is lost.
inline constexpr double CONNECTION_LOST_SECONDS = 100.0;

// A port whose device has gone is reopened by its name this often, until it is back.
inline constexpr double CONNECTOR_REOPEN_SECONDS = 1.0;

// Size of the robot-name and address buffers (19 characters and a NUL), of the port-name buffer
// (255 characters and a NUL; longer names are refused) and of the line.
inline constexpr int32_t CONNECTOR_TEXT_SIZE = 20;
inline constexpr int32_t CONNECTOR_PORT_NAME_SIZE = SERIAL_PORT_NAME_SIZE;
inline constexpr int32_t CONNECTOR_LINE_SIZE = 256;

struct Connector;

// The robot kind's handshake on an open port: CONNECTOR_RESULT_CONNECTED after it has set the
// state to connected, else CONNECTOR_RESULT_NO_BRIDGE.
using ConnectorCheck = int32_t (*)(Connector* connector, Serial* serial);

struct Connector {
  Serial* serial;                            // the accepted port, owned; null until one is accepted
  char robot_name[CONNECTOR_TEXT_SIZE];      // printed in every message
  int32_t robot_index;                       // printed in brackets in every message
  int32_t packet_length;                     // bytes in a packet line, delimiter included
  char delimiter;                            // the line delimiter
  char address[CONNECTOR_TEXT_SIZE];         // the robot's address; "000000000000" until known
  char port_name[CONNECTOR_PORT_NAME_SIZE];  // the port last tried or in use
  int32_t was_connected;                     // 1 once the state has been connected
  std::atomic<int32_t> connected;            // 1 while connected; read from any thread
  int32_t silence_timing;                    // 1 while reads without a packet line are timed
  double silence_start;                      // monotonic seconds of the first such read
  char line[CONNECTOR_LINE_SIZE];            // the last line read
  ConnectorCheck check_connection;           // the handshake; may be null
  int32_t baud_rate;                         // as given to _connector_open, for reopening
  int32_t flow_control_mode;                 // as given to _connector_open, for reopening
  int32_t reopening;                         // 1 while a port whose device went is being reopened
  double reopen_due;                         // monotonic seconds of the next reopening attempt
  std::atomic<int32_t> cancelled;            // set from any thread: probing gives up at once
  // The announcement the port was found through (empty entry for a port not announced): such a
  // port is reopened only while that announcement is live.
  SerialPortAnnouncement announcement;
};

// A new Connector with no port (null when out of memory); the robot name is truncated to 19
// characters.
Connector* _connector_create(const char* robot_name, int32_t robot_index, int32_t packet_length,
                             char delimiter);
// Closes it, then frees it; null is harmless.
void _connector_dispose(Connector* connector);
// Tries the named port, or every port in list order for null, until a bridge answers; prints
// "No available USB to BLE bridge" when none does. An open result.
int32_t _connector_open(Connector* connector, const char* port_name, int32_t baud_rate,
                        int32_t flow_control_mode);
// Tries one port; the Connector keeps it when a bridge answered. A port that turns out to be no
// bridge gets its line settings back before it is closed; a name longer than 255 characters is
// refused without trying. A port that a live announcement leads to is remembered as announced.
// An open result.
int32_t _connector_open_port(Connector* connector, const char* port_name, int32_t baud_rate,
                             int32_t flow_control_mode);
// What an open port is connected to, from three probe reads. An open result.
int32_t _connector_check_port(Connector* connector, Serial* serial);
// Releases the port and prints "Disposed".
void _connector_close(Connector* connector);
int32_t _connector_is_connected(const Connector* connector);
const char* _connector_get_port_name(const Connector* connector);
const char* _connector_get_address(const Connector* connector);
// Copies at most 19 characters of the text into address.
void _connector_set_address(Connector* connector, const char* address);
// Updates connected and was_connected and, once ever connected, prints the state's message.
void _connector_set_connection_state(Connector* connector, int32_t state);
// Up to 10 attempts 10 ms apart to read a line (beginning with the two characters of `prefix`
// unless it is null) from `serial` into line; its length, or 0.
int32_t _connector_read_packet(Connector* connector, Serial* serial, const char* prefix);
// Writes to the port if there is one. A write that fails because the device has gone loses the
// port (see _connector_read).
void _connector_write(Connector* connector, const char* bytes, int32_t count);
// 1 when a complete line is held from the port, so that the next read needs no system call.
int32_t _connector_holds_line(const Connector* connector);
// Waits up to `limit_ms` for a line to read: returns at once when a complete line is held or
// bytes arrive; without a port it sleeps the time. A woken `waker` (may be null) ends the wait.
// 1 when there may be a line, else 0.
int32_t _connector_wait_for_line(Connector* connector, int32_t limit_ms,
                                 PlatformWaker* waker = nullptr);
// Lines dropped unread under a flood, and lines the port did not take in time (0 without a port).
uint32_t _connector_dropped_lines(const Connector* connector);
uint32_t _connector_dropped_writes(const Connector* connector);
// Reads one line without waiting; packet_length when line holds a packet line, else 0. Runs the
// handshake when a packet line comes from a robot that joined late (returning 0 then, since line
// then holds the reply), and times the silence between packet lines. When the port's device has
// gone, the port is closed at once ("Connection lost" if the robot was connected) and reopened by
// its name every CONNECTOR_REOPEN_SECONDS, probing and handshaking it afresh ("Connected: <name>"
// once the robot is back). A port found through an announcement is reopened only while that
// announcement is live: once its simulator has gone, the terminal number may be somebody's.
int32_t _connector_read(Connector* connector);
// Makes probing and handshakes in progress on another thread give up at once, and every later
// one refuse; no message is printed for a probe cut short. Safe from any thread.
void _connector_cancel(Connector* connector);
// 1 once _connector_cancel was called.
int32_t _connector_is_cancelled(const Connector* connector);
void _connector_print_state(const Connector* connector, int32_t state);
void _connector_print_error(const Connector* connector, int32_t code);

}  // namespace vantle
