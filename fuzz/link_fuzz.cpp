// The whole link of one robot against an arbitrary peer: bytes arrive in arbitrary chunks on an
// in-process fake port, the robot's I/O step (receive, decode, encode, send) runs after each, the
// robot's outgoing fields hold arbitrary values, and the monotonic clock moves under the target's
// control. Every byte the library writes must be the handshake request "FF\r" or a well-formed
// 54-byte motoring line.
//
// Input: 16 bytes of outgoing field values, one byte that is not used (kept so that the seeds stay
// valid), then chunks of one length byte and that many bytes.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fake_port.hpp"
#include "fuzz/fuzz_check.hpp"
#include "vantle/platform/clock.hpp"
#include "vantle/quibbit/quibbit_handshake.hpp"
#include "vantle/quibbit/quibbit_lifecycle.hpp"
#include "vantle/quibbit/quibbit_robot.hpp"
#include "vantle/robots/robot_devices.hpp"
#include "vantle/transport/connector.hpp"

namespace {

using vantle::fuzz::fake_clock;
using vantle::fuzz::fake_now;

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The motoring line's layout: 34 upper-case hex digits of fields, "000000-", the 12-digit
// address, CR.
bool well_formed_motoring(const std::string& line) {
  if (line.size() != 54 || line[53] != '\r') return false;
  for (size_t i = 0; i < 34; ++i) {
    if (!is_hex(line[i]) || (line[i] >= 'a' && line[i] <= 'f')) return false;
  }
  if (line.compare(34, 7, "000000-") != 0) return false;
  for (size_t i = 41; i < 53; ++i) {
    if (!is_hex(line[i])) return false;
  }
  return true;
}

// Field values from one byte each: the edges of every range the encoder masks, then small ones.
int32_t field(const uint8_t* data, int k) {
  static const int32_t kEdges[] = {INT32_MIN, -65536, -256, -129, -128, -1,    0,
                                   1,         127,    128,  255,  256,  65535, INT32_MAX};
  const uint8_t b = data[k];
  if (b < sizeof kEdges / sizeof kEdges[0]) return kEdges[b];
  return static_cast<int8_t>(b) * 3;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return std::freopen("/dev/null", "w", stdout) != nullptr ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantle;
  if (size < 17) return 0;
  _clock_set_monotonic_source(fake_clock);
  fuzz::FakePort& port = fuzz::fake_port();
  port.reset();

  auto robot = std::make_unique<QuibbitRobot>();
  check(_quibbit_init(robot.get(), 0) == 1);
  robot->left_wheel = field(data, 0);
  robot->right_wheel = field(data, 1);
  robot->left_led = field(data, 2);
  robot->right_led = field(data, 3);
  robot->buzzer = static_cast<float>(field(data, 4)) / 7.0f;
  robot->note = field(data, 5);
  robot->line_tracer_mode = field(data, 6);
  robot->line_tracer_mode_written = data[6] & 1;
  robot->line_tracer_speed = field(data, 7);
  robot->config_proximity = field(data, 8);
  robot->config_gravity = field(data, 9);
  robot->config_band_width = field(data, 10);
  robot->io_mode_a = field(data, 11);
  robot->io_mode_b = field(data, 12);
  robot->output_a = field(data, 13);
  robot->output_b = field(data, 14);
  robot->topology = field(data, 15);

  Connector* connector = _connector_create("Quibbit", 0, 54, '\r');
  check(connector != nullptr);
  connector->check_connection = _quibbit_check_connection;
  connector->serial = _serial_create();
  check(_serial_open(connector->serial, "fake", 115200, 3) == 1);
  // Already handshaken: a handshake pauses between its reads, which would starve the fuzzer (the
  // reply parser has a target of its own).
  _connector_set_address(connector, "0123456789AB");
  _connector_set_connection_state(connector, CONNECTION_STATE_CONNECTED);
  robot->connector.store(connector);

  size_t at = 17;
  while (at < size) {
    const size_t length = data[at++];
    const size_t take = length < size - at ? length : size - at;
    port.release(data + at, take);
    at += take;
    if (_quibbit_receive(robot.get()) == 1) _quibbit_send(robot.get());
    fake_now += 0.02 + static_cast<double>(length) * 0.5;
  }

  for (const std::string& bytes : port.writes) {
    check(bytes == "FF\r" || well_formed_motoring(bytes));
  }
  _robot_dispose(robot.get());
  _clock_set_monotonic_source(nullptr);
  return 0;
}
