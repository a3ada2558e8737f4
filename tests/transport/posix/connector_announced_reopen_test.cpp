// Reopening a port that was found through a simulator's announcement: once the simulator has gone,
// the terminal number its link led to may belong to somebody's terminal, so the port is reopened
// only while the announcement is live (lock held, link still leading to the same place). The
// announcement here leads to a link of the test's own, which the test points at the bridge's
// terminal or at a stranger's terminal, so that "some terminal at that path" is certain.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sim/bridge/virtual_bridge.hpp"
#include "support/poll.hpp"
#include "support/posix/pty_pair.hpp"
#include "support/posix/temp_dir.hpp"
#include "vantle/platform/clock.hpp"
#include "vantle/quibbit/quibbit_handshake.hpp"
#include "vantle/transport/connector.hpp"

namespace vantle::test {
namespace {

using sim::VirtualBridge;

constexpr int32_t kPacketLength = 54;
constexpr char kEntry[] = "quibbit-reopen";

std::atomic<double> fake_seconds{5000.0};
double fake_clock() {
  return fake_seconds.load();
}

// Points `link` at `target`, replacing what it pointed at in one step.
bool point_link(const std::string& link, const std::string& target) {
  const std::string fresh = link + ".new";
  std::remove(fresh.c_str());
  return symlink(target.c_str(), fresh.c_str()) == 0 &&
         std::rename(fresh.c_str(), link.c_str()) == 0;
}

std::vector<std::string> listed_ports() {
  int32_t count = 0;
  char** names = _serial_window_get_serial_port_names(nullptr, &count);
  std::vector<std::string> out;
  for (int32_t i = 0; names != nullptr && i < count; ++i) out.emplace_back(names[i]);
  _serial_window_free_serial_port_names(names, count);
  return out;
}

// How an announcement ends.
enum class Withdrawal { kAnnouncerGone, kEntryRemoved, kEntryLeadsElsewhere };

class ConnectorAnnouncedReopen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base_.ok());
    ports_ = base_.path() + "/ports";
    ASSERT_EQ(mkdir(ports_.c_str(), 0700), 0);
    terminal_ = base_.path() + "/terminal";
    ASSERT_EQ(bridge_.start(), 1);
    ASSERT_TRUE(point_link(terminal_, bridge_.port_name()));
    ASSERT_TRUE(announce());
    _serial_port_set_announcement_base(base_.path().c_str());
    const std::vector<std::string> listed = listed_ports();
    ASSERT_NE(std::find(listed.begin(), listed.end(), terminal_), listed.end())
        << "the test's announcement is listed";

    connector_ = _connector_create("Quibbit", 3, kPacketLength, '\r');
    ASSERT_NE(connector_, nullptr);
    connector_->check_connection = _quibbit_check_connection;
    ::testing::internal::CaptureStdout();
    const int32_t result = _connector_open(connector_, terminal_.c_str(), 115200, 3);
    ASSERT_EQ(::testing::internal::GetCapturedStdout(),
              "Quibbit[3] Connected: " + terminal_ + "\n");
    ASSERT_EQ(result, CONNECTOR_RESULT_CONNECTED);
    ASSERT_TRUE(poll_until([&] { return _connector_read(connector_) == kPacketLength; }));
    _clock_set_monotonic_source(fake_clock);
  }
  void TearDown() override {
    ::testing::internal::CaptureStdout();
    _connector_dispose(connector_);
    ::testing::internal::GetCapturedStdout();
    _clock_set_monotonic_source(nullptr);
    _serial_port_set_announcement_base(nullptr);
    bridge_.stop();
    if (lock_fd_ >= 0) close(lock_fd_);
  }

  // The announcement as a simulator makes it: the lock file, locked, then the link.
  bool announce() {
    const std::string lock = ports_ + "/" + kEntry + ".lock";
    lock_fd_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return lock_fd_ >= 0 && flock(lock_fd_, LOCK_EX | LOCK_NB) == 0 &&
           point_link(ports_ + "/" + kEntry, terminal_);
  }

  void withdraw(Withdrawal how, const std::string& elsewhere) {
    switch (how) {
      case Withdrawal::kAnnouncerGone:  // its files left behind, as after a crash
        close(lock_fd_);
        lock_fd_ = -1;
        break;
      case Withdrawal::kEntryRemoved:
        std::remove((ports_ + "/" + kEntry).c_str());
        std::remove((ports_ + "/" + kEntry + ".lock").c_str());
        close(lock_fd_);
        lock_fd_ = -1;
        break;
      case Withdrawal::kEntryLeadsElsewhere:  // the name taken over for another terminal
        ASSERT_TRUE(point_link(ports_ + "/" + kEntry, elsewhere));
        break;
    }
  }

  // The bridge goes away; reads until the connector has given its port up.
  void lose_bridge() {
    bridge_.unplug();
    ::testing::internal::CaptureStdout();
    const bool lost = poll_until([&] {
      _connector_read(connector_);
      return connector_->serial == nullptr;
    });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Quibbit[3] Connection lost\n");
    ASSERT_TRUE(lost);
  }

  // Several reopening times pass; what was printed meanwhile.
  std::string pass_reopening_times(int seconds) {
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < seconds; ++i) {
      fake_seconds = fake_seconds + 1.01;
      _connector_read(connector_);
      _connector_read(connector_);
    }
    return ::testing::internal::GetCapturedStdout();
  }

  TempDir base_;
  std::string ports_;
  std::string terminal_;
  int lock_fd_ = -1;
  VirtualBridge bridge_;
  Connector* connector_ = nullptr;
};

TEST_F(ConnectorAnnouncedReopen, EndedAnnouncementLeavesTheTerminalAtItsPathAlone) {
  const struct {
    const char* what;
    Withdrawal how;
  } cases[] = {{"announcer gone, its files left", Withdrawal::kAnnouncerGone},
               {"entry removed", Withdrawal::kEntryRemoved},
               {"entry leads elsewhere", Withdrawal::kEntryLeadsElsewhere}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (connector_->serial == nullptr || lock_fd_ < 0) {
      // Back to a live announcement and a connected robot for the next case.
      if (lock_fd_ < 0) {
        ASSERT_TRUE(announce());
      }
      ASSERT_TRUE(point_link(ports_ + "/" + kEntry, terminal_));
      ASSERT_EQ(bridge_.replug(), 1);
      ASSERT_TRUE(point_link(terminal_, bridge_.port_name()));
      ::testing::internal::CaptureStdout();
      poll_until([&] {
        fake_seconds = fake_seconds + 1.01;
        _connector_read(connector_);
        return _connector_is_connected(connector_) == 1;
      });
      ::testing::internal::GetCapturedStdout();
      ASSERT_EQ(_connector_is_connected(connector_), 1);
    }
    PtyPair stranger;
    ASSERT_TRUE(stranger.ok());
    withdraw(c.how, stranger.slave_path());
    lose_bridge();

    // Somebody's terminal now answers to the path, with keys typed and not yet read.
    ASSERT_TRUE(point_link(terminal_, stranger.slave_path()));
    const int own_end = open(stranger.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(own_end, 0);
    ASSERT_TRUE(stranger.write_all("typed keys\n"));

    EXPECT_EQ(pass_reopening_times(3), "");
    EXPECT_EQ(connector_->serial, nullptr);
    char keys[64] = {};
    ASSERT_TRUE(poll_until([&] { return read(own_end, keys, sizeof keys - 1) > 0; }))
        << "the terminal's input was taken or flushed by a reopening attempt";
    EXPECT_STREQ(keys, "typed keys\n");
    close(own_end);
  }
}

TEST_F(ConnectorAnnouncedReopen, LiveAnnouncementIsReopened) {
  lose_bridge();
  ASSERT_EQ(bridge_.replug(), 1);
  ASSERT_TRUE(point_link(terminal_, bridge_.port_name()));
  ::testing::internal::CaptureStdout();
  const bool back = poll_until([&] {
    fake_seconds = fake_seconds + 1.01;
    _connector_read(connector_);
    return _connector_is_connected(connector_) == 1;
  });
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Quibbit[3] Connected: " + terminal_ + "\n");
  EXPECT_TRUE(back);
  EXPECT_TRUE(poll_until([&] { return _connector_read(connector_) == kPacketLength; }));
}

TEST(SerialPortAnnouncement, FoundOnlyForTheDeviceALiveEntryLeadsTo) {
  TempDir base;
  ASSERT_TRUE(base.ok());
  const std::string ports = base.path() + "/ports";
  ASSERT_EQ(mkdir(ports.c_str(), 0700), 0);
  PtyPair announced;
  PtyPair other;
  ASSERT_TRUE(announced.ok() && other.ok());
  const int lock = open((ports + "/bridge-a.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  ASSERT_TRUE(point_link(ports + "/bridge-a", announced.slave_path()));
  _serial_port_set_announcement_base(base.path().c_str());

  SerialPortAnnouncement found{};
  // The same device by another name counts: it is the same terminal.
  const std::string relative = announced.slave_path().substr(5);  // without "/dev/"
  for (const std::string& name : {announced.slave_path(), relative}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(_serial_port_find_announcement(name.c_str(), &found), 1);
    EXPECT_STREQ(found.entry, "bridge-a");
    EXPECT_EQ(found.target, announced.slave_path());
    EXPECT_EQ(_serial_port_announcement_is_live(&found), 1);
  }
  EXPECT_EQ(_serial_port_find_announcement(other.slave_path().c_str(), &found), 0);
  EXPECT_STREQ(found.entry, "");
  EXPECT_EQ(_serial_port_find_announcement("/dev/null", &found), 0);
  EXPECT_EQ(_serial_port_find_announcement(nullptr, &found), 0);
  EXPECT_EQ(_serial_port_announcement_is_live(&found), 0) << "an empty announcement is not live";

  ASSERT_EQ(_serial_port_find_announcement(announced.slave_path().c_str(), &found), 1);
  ASSERT_TRUE(point_link(ports + "/bridge-a", other.slave_path()));
  EXPECT_EQ(_serial_port_announcement_is_live(&found), 0) << "the link leads elsewhere now";
  ASSERT_TRUE(point_link(ports + "/bridge-a", announced.slave_path()));
  EXPECT_EQ(_serial_port_announcement_is_live(&found), 1);
  close(lock);
  EXPECT_EQ(_serial_port_announcement_is_live(&found), 0) << "the announcer has gone";
  EXPECT_EQ(_serial_port_find_announcement(announced.slave_path().c_str(), &found), 0);
  _serial_port_set_announcement_base(nullptr);
}

}  // namespace
}  // namespace vantle::test
