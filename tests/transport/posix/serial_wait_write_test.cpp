// The line reader's bounded waits: waiting for a line returns at once for a held line or arriving
// bytes and after the limit otherwise; a write the port does not take is abandoned and counted,
// and after one the next writes do not wait until the port takes bytes again.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/poll.hpp"
#include "support/posix/pty_pair.hpp"
#include "support/posix/temp_dir.hpp"
#include "vantle/transport/serial.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;

class SerialWaitWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    // A second descriptor of the terminal, opened before the port makes itself exclusive.
    stalled_fd = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(stalled_fd, 0);
    serial = _serial_create();
    ASSERT_NE(serial, nullptr);
    ASSERT_EQ(_serial_open(serial, pty.slave_path().c_str(), 115200, 3), 1);
  }
  void TearDown() override {
    if (stalled_fd >= 0) {
      tcflow(stalled_fd, TCOON);
      close(stalled_fd);
    }
    _serial_dispose(serial);
  }

  PtyPair pty;
  Serial* serial = nullptr;
  int stalled_fd = -1;
};

TEST_F(SerialWaitWrite, WaitForLineSaysWhetherThereIsSomethingToRead) {
  struct Case {
    const char* name;
    std::string arrives;
    int takes;  // lines read before the wait
    int32_t expected;
  };
  const Case cases[] = {
      {"nothing arrives", "", 0, 0},
      {"bytes of a line arrive", "12", 0, 1},
      {"a second line is held", "AB\rCD\r", 1, 1},
      {"only a partial line is held", "E", 0, 1},
  };
  char destination[256];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _serial_clear(serial);
    if (!c.arrives.empty()) {
      ASSERT_TRUE(pty.write_all(c.arrives));
      ASSERT_TRUE(poll_until(
          [&] { return _serial_window_count_read_bytes(serial->handle) > 0 || c.takes > 0; }));
    }
    for (int i = 0; i < c.takes; ++i) {
      ASSERT_TRUE(poll_until(
          [&] { return _serial_read_string_until(serial, destination, 256, '\r') > 0; }));
    }
    EXPECT_EQ(_serial_wait_for_line(serial, '\r', 20), c.expected);
  }
  // Once the partial line has been taken in, only new bytes end the wait.
  EXPECT_EQ(_serial_read_string_until(serial, destination, 256, '\r'), 0);
  EXPECT_EQ(_serial_wait_for_line(serial, '\r', 20), 0);
  EXPECT_EQ(_serial_wait_for_line(nullptr, '\r', 1), 0);
}

// Dispose wakes the I/O thread out of a long wait instead of waiting out its limit; bytes that are
// already there still count as something to read.
TEST_F(SerialWaitWrite, AWokenWakerEndsALongWait) {
  PlatformWaker* waker = _platform_waker_create();
  ASSERT_NE(waker, nullptr);
  Serial* closed = _serial_create();
  ASSERT_NE(closed, nullptr);
  std::atomic<int32_t> open_result{-1};
  std::atomic<int32_t> closed_result{-1};
  std::thread waiter([&] {
    open_result = _serial_wait_for_line(serial, '\r', 30000, waker);
    closed_result = _serial_wait_for_line(closed, '\r', 30000, waker);
  });
  _platform_waker_wake(waker);
  // Without the waker each wait would last its 30 s.
  EXPECT_TRUE(poll_until([&] { return closed_result.load() != -1; }));
  waiter.join();
  EXPECT_EQ(open_result.load(), 0);
  EXPECT_EQ(closed_result.load(), 0);

  ASSERT_TRUE(pty.write_all("12"));
  EXPECT_TRUE(poll_until([&] { return _serial_wait_for_line(serial, '\r', 0, waker) == 1; }));
  _serial_dispose(closed);
  _platform_waker_dispose(waker);
}

TEST_F(SerialWaitWrite, WriteToAPortThatTakesNothingIsAbandonedAndCounted) {
  ASSERT_EQ(tcflow(stalled_fd, TCOOFF), 0);

  const std::string line(53, '0');
  std::atomic<int> written{0};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20; ++i) written += _serial_write(serial, (line + "\r").c_str(), 54);
    done.store(true);
  });
  // Twenty abandoned lines: the first waits the limit, the others do not wait at all.
  EXPECT_TRUE(poll_until([&] { return done.load(); }, 20s));
  writer.join();
  EXPECT_EQ(written.load(), 0);
  EXPECT_EQ(serial->dropped_writes.load(), 20u);

  // Output resumes: the next write goes out and writes wait again.
  ASSERT_EQ(tcflow(stalled_fd, TCOON), 0);
  EXPECT_EQ(_serial_write(serial, "FF\r", 3), 1);
  EXPECT_EQ(serial->write_stalled, 0);
  EXPECT_EQ(serial->dropped_writes.load(), 20u);
  EXPECT_NE(pty.read_master(3).find("FF\r"), std::string::npos);
}

}  // namespace
}  // namespace vantle::test
