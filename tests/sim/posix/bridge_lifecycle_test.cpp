// The bridge's life: started and stopped hundreds of times without leaking descriptors or
// threads, restartable, and a slave terminal that is raw from the start.
#include "sim/bridge/virtual_bridge.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <termios.h>

#include "sim/posix/bridge_test_port.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

using namespace std::chrono_literals;

std::size_t count_entries(const char* path) {
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return 0;
  std::size_t n = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  return n;
}

std::size_t open_fds() {
  return count_entries("/proc/self/fd");
}
std::size_t threads() {
  return count_entries("/proc/self/task");
}

// Threads leave /proc/self/task shortly after they are joined.
bool threads_back_to(std::size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (threads() != expected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(BridgeLifecycle, HundredsOfStartsLeakNothing) {
  {
    // Runtimes that start helper threads with the first thread of the process do so now.
    VirtualBridge warm_up;
    ASSERT_EQ(warm_up.start(), 1);
  }
  const std::size_t fds = open_fds();
  const std::size_t tasks = threads();
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    BridgeOptions options;
    options.mode = static_cast<BridgeMode>(i % 3);
    VirtualBridge bridge(options);
    ASSERT_EQ(bridge.start(), 1);
    if (i % 25 == 0) {
      SlavePort port(bridge.port_name());
      ASSERT_TRUE(port.is_open());
      ASSERT_TRUE(port.write("FF\r"));
      ASSERT_TRUE(bridge.wait_for_handshake_requests(1, kWait));
    }
    if (i % 2 == 0) bridge.stop();  // else the destructor stops it
  }
  EXPECT_EQ(open_fds(), fds);
  EXPECT_TRUE(threads_back_to(tasks));
}

TEST(BridgeLifecycle, StopIsIdempotentAndStartGivesANewTerminal) {
  const std::size_t fds = open_fds();
  VirtualBridge bridge;
  bridge.stop();  // never started
  ASSERT_EQ(bridge.start(), 1);
  EXPECT_EQ(bridge.start(), 1);  // already running
  const std::string first = bridge.port_name();
  bridge.stop();
  bridge.stop();
  ASSERT_EQ(bridge.start(), 1);
  EXPECT_FALSE(bridge.port_name().empty());
  SlavePort port(bridge.port_name());
  ASSERT_TRUE(port.is_open());
  EXPECT_TRUE(port.read_line_where([](const std::string& l) { return l.size() == kPacketLength; }));
  port.close();
  bridge.stop();
  EXPECT_EQ(open_fds(), fds);
  EXPECT_FALSE(first.empty());
}

TEST(BridgeLifecycle, StoppingWithTheSlaveOpenHangsItUp) {
  VirtualBridge bridge;
  ASSERT_EQ(bridge.start(), 1);
  SlavePort port(bridge.port_name());
  ASSERT_TRUE(port.is_open());
  bridge.stop();
  // The PC side finds the device gone instead of blocking.
  EXPECT_FALSE(port.read_line(100ms));
  EXPECT_FALSE(port.write("FF\r"));
}

TEST(BridgeLifecycle, SlaveIsRawBeforeAnyoneSetsIt) {
  VirtualBridge bridge;
  ASSERT_EQ(bridge.start(), 1);
  const int fd = ::open(bridge.port_name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios tio{};
  ASSERT_EQ(::tcgetattr(fd, &tio), 0);
  ::close(fd);
  EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(tio.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B115200));
  EXPECT_EQ(bridge.motoring_count(), 0u);  // nothing of its own came back as input
}

}  // namespace
}  // namespace vantle::test
