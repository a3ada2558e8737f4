// The virtual bridge on Windows: its robot on a named pipe that the library's port layer opens,
// announced while it runs and withdrawn when it stops, and a bridge that stays plugged in while
// programs come and go.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "sim/bridge/virtual_bridge.hpp"
#include "sim/hand_packet.hpp"
#include "support/poll.hpp"
#include "vantle/transport/serial_port.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;

bool file_exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The PC's side: the port as the library opens it, read line by line.
class PcPort {
 public:
  explicit PcPort(const std::string& name) : handle_(_serial_window_open_port(name.c_str())) {}
  ~PcPort() { close(); }
  bool valid() const { return _serial_port_handle_is_valid(handle_); }
  void close() {
    if (valid()) _serial_window_close_port(handle_);
    handle_ = SERIAL_ERROR_NOT_FOUND;
  }
  bool write(const std::string& text) {
    return _serial_window_write_bytes(handle_, text.data(), static_cast<int32_t>(text.size())) == 1;
  }
  // The next whole line (CR included) that `wanted` accepts, within 5 s; "" if none came.
  template <class Wanted>
  std::string line(Wanted wanted) {
    std::string found;
    poll_until([&] {
      char buffer[256];
      const int32_t n = _serial_window_read_bytes(handle_, buffer, sizeof buffer);
      if (n > 0) pending_.append(buffer, static_cast<size_t>(n));
      for (size_t end = pending_.find('\r'); end != std::string::npos; end = pending_.find('\r')) {
        const std::string one = pending_.substr(0, end + 1);
        pending_.erase(0, end + 1);
        if (wanted(one)) {
          found = one;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  SerialPortHandle handle_;
  std::string pending_;
};

bool is_sensory(const std::string& line) {
  return line.size() == 54;
}

class VirtualBridgePipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    base_ = std::string(temp) + "vantle-bridge-test-" + std::to_string(GetCurrentProcessId());
    options_.announce_base = base_;
    options_.announce_name = "bridge-test-" + std::to_string(GetCurrentProcessId());
    options_.address = "0A1B2C3D4E5F";
  }
  void TearDown() override {
    RemoveDirectoryA((base_ + "\\ports").c_str());
    RemoveDirectoryA(base_.c_str());
  }

  std::string base_;
  sim::BridgeOptions options_;
};

TEST_F(VirtualBridgePipeTest, StreamsAnswersTheHandshakeAndRecordsMotoring) {
  sim::VirtualBridge bridge(options_);
  ASSERT_EQ(bridge.start(), 1);
  EXPECT_EQ(bridge.port_name().rfind("\\\\.\\pipe\\vantle-", 0), 0u) << bridge.port_name();
  EXPECT_EQ(bridge.announced_link(), base_ + "\\ports\\" + options_.announce_name);
  EXPECT_TRUE(file_exists(bridge.announced_link()));

  PcPort port(bridge.port_name());
  ASSERT_TRUE(port.valid());
  const std::string sensory = port.line(is_sensory);
  ASSERT_EQ(sensory.size(), 54u);
  EXPECT_EQ(sensory.substr(41), "0A1B2C3D4E5F\r");

  ASSERT_TRUE(port.write("FF\r"));
  const std::string reply = port.line([](const std::string& l) { return l.rfind("FF", 0) == 0; });
  EXPECT_NE(reply.find("Quibbit"), std::string::npos) << reply;
  EXPECT_TRUE(bridge.wait_for_handshake_requests(1, 5s));

  HandPacket packet;
  packet.left_wheel = 40;
  packet.right_wheel = -40 & 0xFF;
  ASSERT_TRUE(port.write(packet.text()));
  ASSERT_TRUE(bridge.wait_for_valid_motoring(1, 5s));
  EXPECT_EQ(bridge.motoring().left_wheel, 40);
  EXPECT_EQ(bridge.motoring().right_wheel, -40);
}

TEST_F(VirtualBridgePipeTest, StaysPluggedInWhileProgramsComeAndGo) {
  sim::VirtualBridge bridge(options_);
  ASSERT_EQ(bridge.start(), 1);
  for (int program = 0; program < 2; ++program) {
    SCOPED_TRACE(program);
    // The robot lets the previous program go before the next one can open the port.
    std::unique_ptr<PcPort> port;
    ASSERT_TRUE(poll_until([&] {
      port = std::make_unique<PcPort>(bridge.port_name());
      return port->valid();
    }));
    EXPECT_EQ(port->line(is_sensory).size(), 54u);
    ASSERT_TRUE(port->write(HandPacket{}.text()));
    ASSERT_TRUE(bridge.wait_for_valid_motoring(static_cast<size_t>(program) + 1, 5s));
  }
}

TEST_F(VirtualBridgePipeTest, StopWithdrawsThePipeAndStartMakesItAgain) {
  sim::VirtualBridge bridge(options_);
  ASSERT_EQ(bridge.start(), 1);
  const std::string pipe = bridge.port_name();
  const std::string announcement = bridge.announced_link();
  // A second bridge of the same name cannot take the pipe over.
  sim::VirtualBridge squatter(options_);
  EXPECT_EQ(squatter.start(), 0);
  EXPECT_EQ(squatter.port_name(), "");

  bridge.stop();
  EXPECT_EQ(bridge.port_name(), "");
  EXPECT_EQ(bridge.announced_link(), "");
  EXPECT_FALSE(file_exists(announcement));
  EXPECT_EQ(_serial_window_open_port(pipe.c_str()), SERIAL_ERROR_NOT_FOUND);

  ASSERT_EQ(bridge.start(), 1);
  EXPECT_EQ(bridge.port_name(), pipe);
  PcPort port(bridge.port_name());
  ASSERT_TRUE(port.valid());
  EXPECT_EQ(port.line(is_sensory).size(), 54u);
}

}  // namespace
}  // namespace vantle::test
