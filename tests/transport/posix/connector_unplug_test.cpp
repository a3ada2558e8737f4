// A bridge pulled out and plugged back in under the connector: the loss is reported as soon as a
// read or a write finds the device gone, the port is reopened by the same name (a link that the
// test re-points to the bridge's new terminal) about once a second on the monotonic clock, and
// the robot is handshaken again. Also: port names up to 255 characters, and the line settings of
// a port that turned out to be no bridge.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "sim/bridge/virtual_bridge.hpp"
#include "support/poll.hpp"
#include "support/posix/pty_pair.hpp"
#include "support/posix/temp_dir.hpp"
#include "vantle/platform/clock.hpp"
#include "vantle/quibbit/quibbit_handshake.hpp"
#include "vantle/transport/connector.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;
using sim::BridgeMode;
using sim::VirtualBridge;

constexpr int32_t kPacketLength = 54;

std::atomic<double> fake_seconds{1000.0};
double fake_clock() {
  return fake_seconds.load();
}

// Points `link` at `target`, replacing what it pointed at in one step.
bool point_link(const std::string& link, const std::string& target) {
  // symlink fails if the name exists, so the new link is made beside the old one and renamed over
  // it. A leftover from an earlier try is removed first for the same reason.
  const std::string fresh = link + ".new";
  std::remove(fresh.c_str());
  return symlink(target.c_str(), fresh.c_str()) == 0 &&
         std::rename(fresh.c_str(), link.c_str()) == 0;
}

class ConnectorUnplug : public ::testing::Test {
 protected:
  // Every test starts connected, with a packet already read. The connector is given the link's
  // path rather than the terminal's, which is what lets a test move the bridge to another terminal
  // under the same name.
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    link_ = dir_.path() + "/quibbit-bridge";
    ASSERT_EQ(bridge_.start(), 1);
    ASSERT_TRUE(point_link(link_, bridge_.port_name()));
    connector_ = _connector_create("Quibbit", 2, kPacketLength, '\r');
    ASSERT_NE(connector_, nullptr);
    connector_->check_connection = _quibbit_check_connection;
    ::testing::internal::CaptureStdout();
    const int32_t result = _connector_open(connector_, link_.c_str(), 115200, 3);
    ASSERT_EQ(::testing::internal::GetCapturedStdout(), "Quibbit[2] Connected: " + link_ + "\n");
    ASSERT_EQ(result, CONNECTOR_RESULT_CONNECTED);
    ASSERT_TRUE(poll_until([&] { return _connector_read(connector_) == kPacketLength; }));
    // Installed only now, so the open and the first packet run on real time; from here the
    // connector's time moves only when a test moves it.
    _clock_set_monotonic_source(fake_clock);
    fake_seconds = 1000.0;
  }
  // The connector lets go of its port before the bridge is stopped, and the process-wide clock
  // source is reset for the tests that follow.
  void TearDown() override {
    ::testing::internal::CaptureStdout();
    _connector_dispose(connector_);
    ::testing::internal::GetCapturedStdout();
    _clock_set_monotonic_source(nullptr);
    bridge_.stop();
  }

  // Reads until `condition` holds, with the clock standing still; what was printed meanwhile.
  std::string read_until(const std::function<bool()>& condition, bool* held) {
    ::testing::internal::CaptureStdout();
    *held = poll_until([&] {
      _connector_read(connector_);
      return condition();
    });
    return ::testing::internal::GetCapturedStdout();
  }

  TempDir dir_;
  std::string link_;
  VirtualBridge bridge_;
  Connector* connector_ = nullptr;
};

// Runs the whole cycle of loss, waiting and reopening twice on one connector. The second case
// relies on the first having ended connected.
TEST_F(ConnectorUnplug, LossIsReportedAtOnceAndTheSameNameIsReopenedOnceASecond) {
  const struct {
    const char* how;
    bool by_write;
  } cases[] = {{"found by a read", false}, {"found by a write", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // The bridge's count runs on across the cases, so a new handshake shows only as growth over
    // this value.
    const std::size_t requests_before = bridge_.handshake_requests();
    bridge_.unplug();
    bool held = false;
    std::string printed;
    if (c.by_write) {
      // 53 zeros and the '\r' added below make a line of the 54 characters a packet has.
      const std::string motoring(kPacketLength - 1, '0');
      ::testing::internal::CaptureStdout();
      // The terminal may take the first writes after the hang-up is seen; keep writing.
      held = poll_until([&] {
        _connector_write(connector_, (motoring + "\r").data(), kPacketLength);
        return connector_->serial == nullptr;
      });
      printed = ::testing::internal::GetCapturedStdout();
    } else {
      printed = read_until([&] { return connector_->serial == nullptr; }, &held);
    }
    ASSERT_TRUE(held) << "the port was not given up";
    EXPECT_EQ(printed, "Quibbit[2] Connection lost\n") << "at once, not after 100 s of silence";
    EXPECT_EQ(_connector_is_connected(connector_), 0);

    // Plugged back in on another terminal, reached by the same name.
    ASSERT_EQ(bridge_.replug(), 1);
    ASSERT_TRUE(point_link(link_, bridge_.port_name()));
    ::testing::internal::CaptureStdout();
    // The clock stood still during the loss, so this is 0.9 s after it, at 1000.9 in the first
    // case. The bridge is already back and linked, so only the one-second wait can keep the port
    // closed.
    fake_seconds = fake_seconds + 0.9;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(_connector_read(connector_), 0);
    EXPECT_EQ(connector_->serial, nullptr) << "reopened before a second had passed";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    // Now 0.9 + 0.2 = 1.1 s after the loss, so an attempt is due. The clock stands still again
    // while reading, so the connection cannot owe itself to a later second.
    fake_seconds = fake_seconds + 0.2;
    printed = read_until([&] { return _connector_is_connected(connector_) == 1; }, &held);
    EXPECT_TRUE(held);
    EXPECT_EQ(printed, "Quibbit[2] Connected: " + link_ + "\n");
    EXPECT_GT(bridge_.handshake_requests(), requests_before) << "handshaken again";
    EXPECT_TRUE(poll_until([&] { return _connector_read(connector_) == kPacketLength; }));
    // The name stays the link's, not that of the terminal it now leads to; otherwise the next
    // reopening would go to the old terminal.
    EXPECT_STREQ(_connector_get_port_name(connector_), link_.c_str());
  }
}

TEST_F(ConnectorUnplug, WhileTheBridgeStaysAwayEachSecondBringsOneQuietAttempt) {
  bridge_.unplug();
  bool held = false;
  EXPECT_EQ(read_until([&] { return connector_->serial == nullptr; }, &held),
            "Quibbit[2] Connection lost\n");
  ASSERT_TRUE(held);
  // The link now points nowhere, then at a terminal that is no bridge: neither is kept, and
  // neither prints anything.
  PtyPair stranger;
  ASSERT_TRUE(stranger.ok());
  ::testing::internal::CaptureStdout();
  for (const bool to_stranger : {false, true}) {
    if (to_stranger) {
      ASSERT_TRUE(point_link(link_, stranger.slave_path()));
    }
    for (int second = 0; second < 3; ++second) {
      // Slightly more than a second, so that each round makes one attempt due.
      fake_seconds = fake_seconds + 1.01;
      EXPECT_EQ(_connector_read(connector_), 0);
      EXPECT_EQ(connector_->serial, nullptr);
      // The clock has not moved since the read before, so no further attempt is due and the read
      // must simply return 0.
      EXPECT_EQ(_connector_read(connector_), 0);
    }
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  ASSERT_EQ(bridge_.replug(), 1);
  ASSERT_TRUE(point_link(link_, bridge_.port_name()));
  // Six failed rounds have gone by; one more second must still bring an attempt, as failures do
  // not end the reopening.
  fake_seconds = fake_seconds + 1.01;
  EXPECT_EQ(read_until([&] { return _connector_is_connected(connector_) == 1; }, &held),
            "Quibbit[2] Connected: " + link_ + "\n");
  EXPECT_TRUE(held);
}

TEST_F(ConnectorUnplug, CancelledConnectorStopsReopening) {
  bridge_.unplug();
  bool held = false;
  read_until([&] { return connector_->serial == nullptr; }, &held);
  ASSERT_TRUE(held);
  // The bridge is back and the link leads to it before the cancel, so nothing but the cancel can
  // keep the port from being reopened.
  ASSERT_EQ(bridge_.replug(), 1);
  ASSERT_TRUE(point_link(link_, bridge_.port_name()));
  _connector_cancel(connector_);
  ::testing::internal::CaptureStdout();
  // Each of these three steps would have brought an attempt on a connector that was not cancelled.
  for (int second = 0; second < 3; ++second) {
    fake_seconds = fake_seconds + 1.01;
    EXPECT_EQ(_connector_read(connector_), 0);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(connector_->serial, nullptr);
}

TEST(ConnectorPortName, KeptWholeUpTo255CharactersLongerRefused) {
  VirtualBridge bridge;
  ASSERT_EQ(bridge.start(), 1);
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // A path of an exact length: nested directories, then a link to the bridge.
  const auto path_of_length = [&](std::size_t length) {
    std::string path = dir.path();
    // File systems limit a single name, commonly to 255 bytes, so long paths are built from
    // directories of 99 characters and a slash. The loop leaves at most 100 characters for the
    // last name. With a base of 20 characters and a length of 300 it adds two directories,
    // reaching 220, then a slash and 79 letters.
    while (path.size() + 1 + 100 < length) {
      path += "/" + std::string(99, 'd');
      // The result is not checked because later cases run through directories that earlier ones
      // have made.
      mkdir(path.c_str(), 0700);
    }
    path += "/";
    // Needs a length greater than the path built so far; the subtraction is unsigned and would
    // wrap otherwise.
    path += std::string(length - path.size(), 'p');
    return path;
  };
  // 255 is the longest name accepted and 256 the shortest refused; the others lie on either side
  // of that edge.
  const struct {
    std::size_t length;
    bool accepted;
  } cases[] = {{41, true}, {254, true}, {255, true}, {256, false}, {300, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string link = path_of_length(c.length);
    ASSERT_EQ(link.size(), c.length);
    ASSERT_TRUE(point_link(link, bridge.port_name()));
    Connector* connector = _connector_create("Quibbit", 0, kPacketLength, '\r');
    connector->check_connection = _quibbit_check_connection;
    // One bridge serves all cases, so a refused name is recognised by this count staying the same.
    const std::size_t requests = bridge.handshake_requests();
    ::testing::internal::CaptureStdout();
    const int32_t result = _connector_open(connector, link.c_str(), 115200, 3);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    if (c.accepted) {
      EXPECT_EQ(result, CONNECTOR_RESULT_CONNECTED);
      EXPECT_EQ(printed, "Quibbit[0] Connected: " + link + "\n");
      EXPECT_EQ(_connector_get_port_name(connector), link);
    } else {
      EXPECT_EQ(result, CONNECTOR_RESULT_NO_BRIDGE);
      EXPECT_EQ(printed, "Quibbit[0] No available USB to BLE bridge\n");
      // A refused name is not kept, not even cut short, unlike the name of a port that was tried
      // and found to be no bridge.
      EXPECT_STREQ(_connector_get_port_name(connector), "");
      EXPECT_EQ(bridge.handshake_requests(), requests) << "not even tried";
    }
    ::testing::internal::CaptureStdout();
    // Gives the port back, so the next case can open the same bridge.
    _connector_dispose(connector);
    ::testing::internal::GetCapturedStdout();
  }
}

TEST(ConnectorProbe, PortThatIsNoBridgeGetsItsSettingsBack) {
  // Terminals as their owners might have left them: plain line mode, and an odd raw setup.
  const struct {
    const char* what;
    void (*setup)(termios*);
  } cases[] = {
      {"line mode with echo", [](termios* t) { t->c_lflag |= ICANON | ECHO | ISIG; }},
      {"raw at 9600 with two stop bits",
       [](termios* t) {
         cfmakeraw(t);
         // Two stop bits and hang-up on close, together with 9600 baud, differ from what a probe
         // at 115200 would set, so settings left behind by the probe would show.
         t->c_cflag |= CSTOPB | HUPCL;
         cfsetispeed(t, B9600);
         cfsetospeed(t, B9600);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // Stays open across the probe, so both readings come from the same terminal through the same
    // descriptor.
    const int probe = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(probe, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(probe, &before), 0);
    c.setup(&before);
    ASSERT_EQ(tcsetattr(probe, TCSANOW, &before), 0);
    // Read back because tcsetattr may succeed after applying only part of a request; the
    // comparison must start from what the terminal really took.
    ASSERT_EQ(tcgetattr(probe, &before), 0);

    Connector* connector = _connector_create("Quibbit", 0, kPacketLength, '\r');
    ::testing::internal::CaptureStdout();
    // Nothing is written to the other end of the pair, so the port is refused, and by then its
    // settings must be restored.
    EXPECT_EQ(_connector_open_port(connector, pty.slave_path().c_str(), 115200, 3),
              CONNECTOR_RESULT_NO_BRIDGE);
    _connector_dispose(connector);
    ::testing::internal::GetCapturedStdout();

    termios after{};
    ASSERT_EQ(tcgetattr(probe, &after), 0);
    // Compared field by field, with the speed read through its accessor, so a failure names the
    // setting that was not put back.
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
    close(probe);
  }
}

}  // namespace
}  // namespace vantle::test
