// The connector against the virtual bridge: probing and the three open results, the port
// search, every row of the link's state table with its exact console message, late handshakes,
// and loss after silence timed on a controllable monotonic clock.
#include "vantle/transport/connector.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "sim/bridge/virtual_bridge.hpp"
#include "support/poll.hpp"
#include "support/posix/pty_pair.hpp"
#include "support/posix/temp_dir.hpp"
#include "vantle/platform/clock.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;
using sim::BridgeMode;
using sim::BridgeOptions;
using sim::VirtualBridge;

constexpr int32_t kPacketLength = 54;

// Counts runs of the handshake, not requests sent: one run that asks ten times adds one. SetUp
// zeroes it, and tests compare it to tell whether an open or a read got as far as the handshake.
std::atomic<int> handshake_calls{0};

// A small stand-in for the robot kind's handshake: asks "FF\r" up to 10 times and takes the
// address from a reply "FF,...,<address>\r".
int32_t fake_handshake(Connector* connector, Serial* serial) {
  handshake_calls.fetch_add(1);
  for (int attempt = 0; attempt < 10; ++attempt) {
    _serial_write(serial, "FF\r", 3);
    const int32_t length = _connector_read_packet(connector, serial, "FF");
    // 14 is the shortest line that holds a 12-character address, its '\r' and something before
    // them. For the 30-character reply "FF,Quibbit,04,00,0123456789AB\r" the '\r' at index 29
    // becomes the terminator and the address starts at 30 - 13 = 17.
    if (length >= 14) {
      connector->line[length - 1] = '\0';
      _connector_set_address(connector, connector->line + length - 13);
      // The handshake sets the state itself, and that is what prints the "Connected" message the
      // tests expect; the result code only tells the caller how it went.
      _connector_set_connection_state(connector, CONNECTION_STATE_CONNECTED);
      return CONNECTOR_RESULT_CONNECTED;
    }
  }
  // Reached when ten requests brought no usable reply. The state is left as it was, so nothing is
  // printed from here.
  return CONNECTOR_RESULT_NO_BRIDGE;
}

// The clock stands still unless a test moves it. It has no effect until a test installs fake_clock
// as the monotonic source, so opening and the first reads run on real time.
std::atomic<double> fake_seconds{1000.0};
double fake_clock() {
  return fake_seconds.load();
}

class ConnectorTest : public ::testing::Test {
 protected:
  // The announcement base points at a fresh directory of the test's own, the same one start_bridge
  // announces in, so a search by name order meets the bridges the test has put there.
  void SetUp() override {
    ASSERT_TRUE(announcements.ok());
    _serial_port_set_announcement_base(announcements.path().c_str());
    handshake_calls = 0;
    connector = _connector_create("Quibbit", 0, kPacketLength, '\r');
    ASSERT_NE(connector, nullptr);
    connector->check_connection = fake_handshake;
  }
  // The clock source and the announcement base are process-wide and would leak into the next test
  // if not reset. The dispose prints a message, which is captured to keep it out of the test log.
  // The bridges are locals of the test bodies and are already gone by now.
  void TearDown() override {
    ::testing::internal::CaptureStdout();
    _connector_dispose(connector);
    ::testing::internal::GetCapturedStdout();
    _clock_set_monotonic_source(nullptr);
    _serial_port_set_announcement_base(nullptr);
  }

  // Without a name the bridge is not announced and can be reached only through its port_name().
  // The start is checked with EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  std::unique_ptr<VirtualBridge> start_bridge(BridgeMode mode, const std::string& name = "") {
    BridgeOptions options;
    options.mode = mode;
    options.announce = !name.empty();
    options.announce_name = name;
    options.announce_base = announcements.path();
    auto bridge = std::make_unique<VirtualBridge>(options);
    EXPECT_EQ(bridge->start(), 1);
    return bridge;
  }

  // Opens and returns what was printed.
  std::string open(const char* port, int32_t* result) {
    ::testing::internal::CaptureStdout();
    *result = _connector_open(connector, port, 115200, 3);
    return ::testing::internal::GetCapturedStdout();
  }

  // Reads until a packet line is handed over; false after 5 s.
  bool read_packet() {
    return poll_until([&] { return _connector_read(connector) == kPacketLength; });
  }

  // Reads until no packet line has come for 100 ms (the peer has stopped sending).
  void drain() {
    // Timed on steady_clock rather than the connector's clock, so it also ends while the fake
    // clock stands still. Each packet line handed over starts the 100 ms again; lines that are not
    // packets read as 0 and do not.
    auto quiet_since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - quiet_since < 100ms) {
      if (_connector_read(connector) != 0) quiet_since = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(2ms);
    }
  }

  TempDir announcements;
  Connector* connector = nullptr;
};

TEST_F(ConnectorTest, RobotAnsweringTheHandshakeConnects) {
  auto bridge = start_bridge(BridgeMode::Robot);
  int32_t result = 0;
  const std::string printed = open(bridge->port_name().c_str(), &result);
  EXPECT_EQ(result, CONNECTOR_RESULT_CONNECTED);
  EXPECT_EQ(printed, "Quibbit[0] Connected: " + bridge->port_name() + "\n");
  EXPECT_EQ(_connector_is_connected(connector), 1);
  EXPECT_STREQ(_connector_get_address(connector), "0123456789AB");
  EXPECT_EQ(_connector_get_port_name(connector), bridge->port_name());
  // One run of the handshake is enough: the open does not repeat it after success.
  EXPECT_EQ(handshake_calls, 1);

  ASSERT_TRUE(read_packet());
  EXPECT_EQ(std::strlen(connector->line), static_cast<size_t>(kPacketLength));
  EXPECT_EQ(connector->line[kPacketLength - 1], '\r');
  // 6 digits, 34 zeros, the '-', 12 address characters and '\r' make 6 + 34 + 1 + 12 + 1 = 54, the
  // packet length. The address is the one the handshake reported.
  const std::string motoring = "000010" + std::string(34, '0') + "-0123456789AB\r";
  ASSERT_EQ(motoring.size(), static_cast<size_t>(kPacketLength));
  _connector_write(connector, motoring.data(), kPacketLength);
  EXPECT_TRUE(bridge->wait_for_valid_motoring(1, 5s));

  ::testing::internal::CaptureStdout();
  // Closing releases the port but not the connector, which is why its fields can still be read
  // below and why TearDown can still dispose of it.
  _connector_close(connector);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Quibbit[0] Disposed\n");
  EXPECT_EQ(_connector_is_connected(connector), 0);
  EXPECT_EQ(connector->serial, nullptr);
  EXPECT_EQ(_connector_read(connector), 0);
}

TEST_F(ConnectorTest, BridgeWithoutRobotIsHeldNotConnected) {
  auto bridge = start_bridge(BridgeMode::NoRobot);
  int32_t result = 0;
  EXPECT_EQ(open(bridge->port_name().c_str(), &result), "Quibbit[0] Not connected\n");
  EXPECT_EQ(result, CONNECTOR_RESULT_NOT_CONNECTED);
  // The port is kept open although the result is not a connection, so that later reads can notice
  // a robot joining; the late handshake tests depend on this.
  EXPECT_NE(connector->serial, nullptr);
  EXPECT_EQ(_connector_is_connected(connector), 0);
  EXPECT_EQ(handshake_calls, 0);
  EXPECT_STREQ(_connector_get_address(connector), "000000000000");
}

// Three different failures must end in the same result, message and empty serial. The number of
// handshakes tells them apart: 0 when the port never got that far, 1 when the handshake ran and
// used up its tries.
TEST_F(ConnectorTest, NothingUsableLeavesNoPort) {
  auto silent = start_bridge(BridgeMode::Silent);
  auto deaf = start_bridge(BridgeMode::Robot);
  sim::HandshakeReply no_reply;
  no_reply.respond = false;
  deaf->set_handshake_reply(no_reply);
  struct Case {
    const char* what;
    std::string port;
    int handshakes;
  };
  const Case cases[] = {
      {"port that sends nothing", silent->port_name(), 0},
      {"robot that never answers the handshake", deaf->port_name(), 1},
      {"port that does not exist", "/dev/vantle-no-such-port", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter carries over from case to case, so it is zeroed to make each expected count
    // stand alone.
    handshake_calls = 0;
    int32_t result = 0;
    EXPECT_EQ(open(c.port.c_str(), &result), "Quibbit[0] No available USB to BLE bridge\n");
    EXPECT_EQ(result, CONNECTOR_RESULT_NO_BRIDGE);
    EXPECT_EQ(connector->serial, nullptr);
    EXPECT_EQ(handshake_calls, c.handshakes);
    EXPECT_EQ(_connector_read(connector), 0);
  }
  // A refused port is closed again: it can be opened at once.
  const SerialPortHandle handle = _serial_window_open_port(deaf->port_name().c_str());
  EXPECT_TRUE(_serial_port_handle_is_valid(handle));
  _serial_window_close_port(handle);
}

// The numbers in the names put the three bridges in the order the search is expected to take. The
// first is asked and passed over, the second is kept although it has no robot, and the third must
// see no request, even though it would have connected.
TEST_F(ConnectorTest, SearchStopsAtTheFirstBridgeEvenWithoutRobot) {
  auto deaf = start_bridge(BridgeMode::Robot, "vantletest-1-deaf");
  sim::HandshakeReply no_reply;
  no_reply.respond = false;
  deaf->set_handshake_reply(no_reply);
  auto lonely = start_bridge(BridgeMode::NoRobot, "vantletest-2-lonely");
  auto robot = start_bridge(BridgeMode::Robot, "vantletest-3-robot");
  int32_t result = 0;
  EXPECT_EQ(open(nullptr, &result), "Quibbit[0] Not connected\n");
  EXPECT_EQ(result, CONNECTOR_RESULT_NOT_CONNECTED);
  EXPECT_EQ(_connector_get_port_name(connector), lonely->port_name());
  EXPECT_GT(deaf->handshake_requests(), 0u);
  EXPECT_EQ(robot->handshake_requests(), 0u);
}

// A bridge that sends nothing does not stop the search, unlike one that merely lacks a robot.
TEST_F(ConnectorTest, SearchFindsAnAnnouncedRobot) {
  auto silent = start_bridge(BridgeMode::Silent, "vantletest-1-silent");
  auto robot = start_bridge(BridgeMode::Robot, "vantletest-2-robot");
  int32_t result = 0;
  EXPECT_EQ(open(nullptr, &result), "Quibbit[0] Connected: " + robot->port_name() + "\n");
  EXPECT_EQ(result, CONNECTOR_RESULT_CONNECTED);
}

TEST_F(ConnectorTest, RobotJoiningLateIsHandshakenByTheRead) {
  auto bridge = start_bridge(BridgeMode::NoRobot);
  int32_t result = 0;
  open(bridge->port_name().c_str(), &result);
  ASSERT_EQ(result, CONNECTOR_RESULT_NOT_CONNECTED);

  bridge->set_mode(BridgeMode::Robot);
  ::testing::internal::CaptureStdout();
  // Set if a read that ran the handshake also returned a length. The connector's line then holds
  // the handshake reply, and a caller would take it for a packet.
  bool handed_over_reply = false;
  const bool joined = poll_until([&] {
    // The counter is compared around the single read, since only the read in which the handshake
    // ran is of interest.
    const int before = handshake_calls;
    const int32_t length = _connector_read(connector);
    if (handshake_calls != before && length != 0) handed_over_reply = true;
    return _connector_is_connected(connector) == 1;
  });
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Quibbit[0] Connected: " + bridge->port_name() + "\n");
  ASSERT_TRUE(joined);
  EXPECT_FALSE(handed_over_reply) << "the handshake reply was handed over as a packet";
  EXPECT_EQ(handshake_calls, 1);
  EXPECT_STREQ(_connector_get_address(connector), "0123456789AB");
  EXPECT_TRUE(read_packet());
}

// Two phases on one open port: first the robot is present but does not answer, and reads must keep
// retrying silently; then it answers, and the next attempt must connect.
TEST_F(ConnectorTest, FailedLateHandshakeIsTriedAgainOnTheNextPacket) {
  auto bridge = start_bridge(BridgeMode::NoRobot);
  int32_t result = 0;
  open(bridge->port_name().c_str(), &result);
  ASSERT_EQ(result, CONNECTOR_RESULT_NOT_CONNECTED);

  // The reply is switched off before the robot appears; the other way round, the first late
  // handshake could succeed.
  sim::HandshakeReply no_reply;
  no_reply.respond = false;
  bridge->set_handshake_reply(no_reply);
  bridge->set_mode(BridgeMode::Robot);
  ::testing::internal::CaptureStdout();
  const bool retried = poll_until(
      [&] {
        EXPECT_EQ(_connector_read(connector), 0);
        // Opening on a bridge without a robot ran no handshake, so a count of 2 means that a read
        // tried again after a failure. The longer limit leaves room for runs that each ask ten
        // times.
        return handshake_calls >= 2;
      },
      30s);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(retried);
  EXPECT_EQ(_connector_is_connected(connector), 0);

  bridge->set_handshake_reply(sim::HandshakeReply{});
  ::testing::internal::CaptureStdout();
  const bool joined = poll_until(
      [&] {
        _connector_read(connector);
        return _connector_is_connected(connector) == 1;
      },
      30s);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Quibbit[0] Connected: " + bridge->port_name() + "\n");
  EXPECT_TRUE(joined);
}

// Takes the link through silence to loss and back with the port open throughout. The timing starts
// at 1000.0, so every later clock value is to be read as that plus the seconds of silence.
TEST_F(ConnectorTest, LossAfterSilenceAndRecovery) {
  auto bridge = start_bridge(BridgeMode::Robot);
  int32_t result = 0;
  open(bridge->port_name().c_str(), &result);
  ASSERT_EQ(result, CONNECTOR_RESULT_CONNECTED);
  ASSERT_TRUE(read_packet());

  _clock_set_monotonic_source(fake_clock);
  fake_seconds = 1000.0;
  // The bridge stays plugged in and only stops sending, so the loss can come from the silence
  // alone and not from a vanished device.
  bridge->set_paused(true);
  // Packet lines may still be held behind the last one handed over; each comes out with the
  // next bytes that arrive, so bytes without a delimiter push them out while the clock stands.
  auto holds_line = [&] {
    // Looks straight into the serial's buffer, because a '\r' there means a complete line is
    // waiting that a later read could hand over and so restart the timing.
    const Serial* serial = connector->serial;
    return std::memchr(serial->buffer, '\r', static_cast<size_t>(serial->count)) != nullptr;
  };
  drain();
  // The bound makes a buffer that never empties fail at the assertion below instead of looping
  // forever.
  for (int i = 0; i < 1000 && holds_line(); ++i) {
    bridge->inject("x");
    ASSERT_TRUE(bridge->wait_for_injections(5s));
    drain();
  }
  ASSERT_FALSE(holds_line());
  // The first read without a packet line started the timing at 1000.0.
  ::testing::internal::CaptureStdout();

  // A line of another length is silence too.
  fake_seconds = 1050.0;
  // This line comes at 50 s. If it counted as a sign of life, the limit would move to 1150.0 and
  // the loss expected at 1100.01 would not happen.
  bridge->inject("FF,Quibbit,04,00,0123456789AB\r");
  EXPECT_TRUE(bridge->wait_for_injections(5s));
  drain();
  // 1100.0 - 1000.0 is exactly 100 s and still counts as connected; the loss needs more than that,
  // as 1100.01 shows.
  fake_seconds = 1100.0;
  EXPECT_EQ(_connector_read(connector), 0);
  EXPECT_EQ(_connector_is_connected(connector), 1) << "lost at exactly 100 s";
  fake_seconds = 1100.01;
  EXPECT_EQ(_connector_read(connector), 0);
  EXPECT_EQ(_connector_is_connected(connector), 0);
  // Long after the loss another read must not report it again: the captured text of the whole
  // stretch holds the message once.
  fake_seconds = 1500.0;
  EXPECT_EQ(_connector_read(connector), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Quibbit[0] Connection lost\n");
  // Loss by silence keeps the port open, so serial may be followed here, but what the buffer held
  // is thrown away.
  EXPECT_EQ(connector->serial->count, 0);

  ::testing::internal::CaptureStdout();
  bridge->set_paused(false);
  // A packet line alone brings the connection back, and the same read hands that line over.
  const bool back = read_packet();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Quibbit[0] Connected: " + bridge->port_name() + "\n");
  EXPECT_TRUE(back);
  EXPECT_EQ(_connector_is_connected(connector), 1);
  EXPECT_EQ(handshake_calls, 1) << "recovery needs no handshake";
}

TEST_F(ConnectorTest, NoLossBeforeTheFirstConnection) {
  auto bridge = start_bridge(BridgeMode::NoRobot);
  int32_t result = 0;
  open(bridge->port_name().c_str(), &result);
  ASSERT_EQ(result, CONNECTOR_RESULT_NOT_CONNECTED);
  _clock_set_monotonic_source(fake_clock);
  ::testing::internal::CaptureStdout();
  // The clock passes 100 s of silence many times over, yet no loss may be reported for a link that
  // was never up, and the timing must not even have started.
  for (const double t : {0.0, 500.0, 5000.0}) {
    fake_seconds = t;
    EXPECT_EQ(_connector_read(connector), 0);
  }
  // Even a loss set directly stays silent, because state messages begin with the first connected
  // state.
  _connector_set_connection_state(connector, CONNECTION_STATE_LOST);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(connector->silence_timing, 0);
}

TEST(ConnectorMessages, EveryStateAndErrorText) {
  Connector* connector = _connector_create("Quibbit", 3, kPacketLength, '\r');
  ASSERT_NE(connector, nullptr);
  // Written into the record directly, so the message can name a port without one being opened.
  std::strcpy(connector->port_name, "/dev/pts/5");
  struct Case {
    bool error;
    int32_t code;
    const char* text;
  };
  // Codes 1 and 6 have no text and print nothing, and neither does the connected result when
  // passed as an error.
  const Case cases[] = {
      {false, CONNECTION_STATE_CONNECTED, "Quibbit[3] Connected: /dev/pts/5\n"},
      {false, CONNECTION_STATE_LOST, "Quibbit[3] Connection lost\n"},
      {false, CONNECTION_STATE_DISCONNECTED, "Quibbit[3] Disconnected\n"},
      {false, CONNECTION_STATE_DISPOSED, "Quibbit[3] Disposed\n"},
      {false, 1, ""},
      {false, 6, ""},
      {true, CONNECTOR_RESULT_NOT_CONNECTED, "Quibbit[3] Not connected\n"},
      {true, CONNECTOR_RESULT_NO_BRIDGE, "Quibbit[3] No available USB to BLE bridge\n"},
      {true, CONNECTOR_RESULT_CONNECTED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ::testing::internal::CaptureStdout();
    if (c.error) {
      _connector_print_error(connector, c.code);
    } else {
      // Prints whatever state it is given, although this connector was never connected; holding
      // messages back until the first connection is done by _connector_set_connection_state,
      // tested below.
      _connector_print_state(connector, c.code);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.text);
  }
  // The first connected state is printed, and from then on every state.
  ::testing::internal::CaptureStdout();
  // Comes before any connected state and so is missing from the expected text, while the same
  // state set after the connection is printed.
  _connector_set_connection_state(connector, CONNECTION_STATE_DISCONNECTED);
  _connector_set_connection_state(connector, CONNECTION_STATE_CONNECTED);
  _connector_set_connection_state(connector, CONNECTION_STATE_DISCONNECTED);
  _connector_dispose(connector);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Quibbit[3] Connected: /dev/pts/5\nQuibbit[3] Disconnected\nQuibbit[3] Disposed\n");
}

TEST(ConnectorRecord, DefaultsAndTruncatedTexts) {
  Connector* connector = _connector_create("AVeryLongRobotKindNameIndeed", 1, kPacketLength, '\r');
  ASSERT_NE(connector, nullptr);
  // Robot name and address are both cut to 19 characters, without an error.
  EXPECT_STREQ(connector->robot_name, "AVeryLongRobotKindN");
  EXPECT_STREQ(_connector_get_address(connector), "000000000000");
  EXPECT_STREQ(_connector_get_port_name(connector), "");
  EXPECT_EQ(_connector_is_connected(connector), 0);
  _connector_set_address(connector, "0123456789ABCDEFGHIJKLMNOP");
  EXPECT_STREQ(_connector_get_address(connector), "0123456789ABCDEFGHI");

  PtyPair pty;
  TempDir tmp;
  ASSERT_TRUE(pty.ok() && tmp.ok());
  // Longer than the 19 characters that the other texts are cut to, so a port name stored with that
  // limit would show up as shortened.
  const std::string long_path = tmp.path() + "/a-rather-long-port-name";
  ASSERT_EQ(symlink(pty.slave_path().c_str(), long_path.c_str()), 0);
  ::testing::internal::CaptureStdout();
  // The terminal behind the link sends nothing, so the open fails; the port name is remembered all
  // the same.
  EXPECT_EQ(_connector_open(connector, long_path.c_str(), 115200, 3), CONNECTOR_RESULT_NO_BRIDGE);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(_connector_get_port_name(connector)), long_path) << "kept whole";
  ::testing::internal::CaptureStdout();
  _connector_dispose(connector);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "AVeryLongRobotKindN[1] Disposed\n");
}

// Each call that takes a connector must accept null and give its neutral answer: no bridge, 0, the
// all-zero address or an empty name, and print nothing.
TEST(ConnectorRecord, AbsentConnectorIsHarmless) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(_connector_open(nullptr, nullptr, 115200, 3), CONNECTOR_RESULT_NO_BRIDGE);
  EXPECT_EQ(_connector_open_port(nullptr, "/dev/null", 115200, 3), CONNECTOR_RESULT_NO_BRIDGE);
  EXPECT_EQ(_connector_check_port(nullptr, nullptr), CONNECTOR_RESULT_NO_BRIDGE);
  EXPECT_EQ(_connector_read(nullptr), 0);
  EXPECT_EQ(_connector_read_packet(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(_connector_is_connected(nullptr), 0);
  EXPECT_STREQ(_connector_get_address(nullptr), "000000000000");
  EXPECT_STREQ(_connector_get_port_name(nullptr), "");
  _connector_set_address(nullptr, "x");
  _connector_set_connection_state(nullptr, CONNECTION_STATE_CONNECTED);
  _connector_write(nullptr, "x", 1);
  _connector_close(nullptr);
  _connector_dispose(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace vantle::test
