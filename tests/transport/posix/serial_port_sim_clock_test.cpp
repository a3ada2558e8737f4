// Under a simulator's clock the port layer tells the simulator what it needs to move time: the
// bytes written to its own ports (and only those), and that a thread waiting for bytes waits for
// nothing in simulated time.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/poll.hpp"
#include "support/posix/pty_pair.hpp"
#include "support/posix/temp_dir.hpp"
#include "support/sim_clock_kit.hpp"
#include "vantle/platform/clock.hpp"
#include "vantle/transport/serial_port.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;

// Two announced pseudo-terminals, the first named as this program's simulator's own.
class SimulatedPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.ok() && own.ok() && other.ok());
    const std::string base = tmp.path() + "/base";
    ports = base + "/ports";
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(ports.c_str(), 0700), 0);
    _serial_port_set_announcement_base(base.c_str());
    announce("vantletest-own", own.slave_path());
    announce("vantletest-other", other.slave_path());
    setenv("VANTLE_SIM_PORTS", "vantletest-own", 1);
    ASSERT_TRUE(kit.attach());
  }
  void TearDown() override {
    unsetenv("VANTLE_SIM_PORTS");
    _serial_port_set_announcement_base(nullptr);
    for (const int fd : locks_) close(fd);
  }
  void announce(const std::string& name, const std::string& target) {
    const int fd = open((ports + "/" + name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    locks_.push_back(fd);
    ASSERT_EQ(symlink(target.c_str(), (ports + "/" + name).c_str()), 0);
  }

  TempDir tmp;
  PtyPair own;
  PtyPair other;
  std::string ports;
  SimClockKit kit;

 private:
  std::vector<int> locks_;
};

TEST_F(SimulatedPorts, WritesToTheSimulatorsOwnPortsAreCountedAndNoOthers) {
  struct Case {
    const char* what;
    const PtyPair* port;
    uint64_t counted;
  };
  const Case cases[] = {{"own port", &own, 9}, {"another simulator's port", &other, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SerialPortHandle handle = _serial_window_open_port(c.port->slave_path().c_str());
    ASSERT_TRUE(_serial_port_handle_is_valid(handle));
    const uint64_t before = kit.record().bytes_written.load();
    EXPECT_EQ(_serial_window_write_bytes(handle, "0123", 4), 1);
    EXPECT_EQ(_serial_window_write_bytes(handle, "45678", 5), 1);
    EXPECT_EQ(kit.record().bytes_written.load() - before, c.counted);
    EXPECT_EQ(c.port->read_master(9), "012345678");
    EXPECT_EQ(_serial_window_close_port(handle), 1);
  }
  // A descriptor that once was an own port and is now another is no longer counted.
  const SerialPortHandle reused = _serial_window_open_port(other.slave_path().c_str());
  ASSERT_TRUE(_serial_port_handle_is_valid(reused));
  const uint64_t before = kit.record().bytes_written.load();
  EXPECT_EQ(_serial_window_write_bytes(reused, "x", 1), 1);
  EXPECT_EQ(kit.record().bytes_written.load(), before);
  _serial_window_close_port(reused);
}

TEST_F(SimulatedPorts, AThreadWaitingForBytesCountsAsWaitingForNothingInTime) {
  const SerialPortHandle handle = _serial_window_open_port(own.slave_path().c_str());
  ASSERT_TRUE(_serial_port_handle_is_valid(handle));
  std::atomic<int32_t> result{-2};
  std::atomic<bool> leave{false};
  std::thread reader([&] {
    _clock_set_thread_role(THREAD_ROLE_IO);
    result.store(_serial_window_wait_for_bytes(handle, 10000, nullptr));
    // Stays alive until the test has looked at its slot.
    while (!leave.load()) std::this_thread::yield();
  });
  int32_t slot = -1;
  ASSERT_TRUE(poll_until(
      [&] { return (slot = kit.find_slot(SIM_THREAD_WAITING, SIM_ROLE_IO)) >= 0; }, 10s));
  EXPECT_EQ(kit.record().threads[slot].deadline_ns.load(), kSimNoDeadline);
  // A whole line: the port was not switched to raw mode here.
  ASSERT_TRUE(own.write_all("z\n"));
  EXPECT_TRUE(poll_until([&] { return result.load() == 1; }, 10s));
  EXPECT_EQ(kit.record().threads[slot].state.load(), SIM_THREAD_RUNNING);
  leave.store(true);
  reader.join();
  _serial_window_close_port(handle);
}

}  // namespace
}  // namespace vantle::test
