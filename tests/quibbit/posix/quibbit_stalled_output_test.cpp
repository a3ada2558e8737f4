// A port that takes no bytes (its output suspended, as a bridge holding CTS low would leave it):
// motoring lines it cannot take are dropped and counted, dispose_all still returns, and the next
// program can use the port.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "quibbit/posix/bridged_quibbit_fixture.hpp"
#include "support/poll.hpp"
#include "vantle/quibbit/quibbit_robot.hpp"
#include "vantle/robots/robot_group.hpp"
#include "vantle/transport/connector.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;

class QuibbitStalledOutput : public BridgedQuibbitTest {
 protected:
  void TearDown() override {
    if (stalled_fd_ >= 0) {
      tcflow(stalled_fd_, TCOON);
      close(stalled_fd_);
    }
    BridgedQuibbitTest::TearDown();
  }
  // A descriptor of the robot's terminal of its own, opened before the library makes the port
  // exclusive, through which its output is suspended later.
  bool open_second_descriptor() {
    stalled_fd_ = open(bridge_.port_name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    return stalled_fd_ >= 0;
  }
  static uint32_t dropped_writes() {
    auto* robot = static_cast<QuibbitRobot*>(_robot_group_get_robot(0, 0));
    return robot == nullptr ? 0 : _connector_dropped_writes(robot->connector.load());
  }

  int stalled_fd_ = -1;
};

TEST_F(QuibbitStalledOutput, DisposeReturnsAndTheNextProgramUsesThePort) {
  ASSERT_EQ(bridge_.start(), 1);
  ASSERT_TRUE(open_second_descriptor());
  std::unique_ptr<Quibbit> handle(quibbit_create_port(bridge_.port_name().c_str()));
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(bridge_.wait_for_valid_motoring(3, 5s));
  ASSERT_EQ(tcflow(stalled_fd_, TCOOFF), 0);
  ASSERT_TRUE(poll_until([] { return dropped_writes() >= 2; }, 10s));

  std::atomic<bool> disposed{false};
  std::thread disposer([&] {
    dispose_all();
    disposed.store(true);
  });
  EXPECT_TRUE(poll_until([&] { return disposed.load(); }, 20s));
  if (!disposed.load()) tcflow(stalled_fd_, TCOON);  // let the test end
  disposer.join();

  // The output is still suspended; the next program on the port clears that and talks.
  bridge_.clear_logs();
  const std::size_t before = bridge_.valid_motoring_count();
  std::unique_ptr<Quibbit> next(quibbit_create_port(bridge_.port_name().c_str()));
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(bridge_.wait_for_valid_motoring(before + 3, 5s));
}

}  // namespace
}  // namespace vantle::test
