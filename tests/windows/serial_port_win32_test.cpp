// The serial port contract on Windows, on two COM ports joined to each other (under wine: two
// COM links to a joined pair of pseudo-terminals, made by com_pair.sh). The ports come from
// VANTLE_TEST_COM_PAIR ("COMa,COMb"), listed in SERIALCOMM under the device names
// \Device\VantleTestLinkA and \Device\VantleTestLinkB. Nothing here relies on exclusive access or
// on reading the RTS handshake back, which wine does not give.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/poll.hpp"
#include "vantle/transport/serial_port.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;

struct ComPair {
  std::string a;
  std::string b;
};

ComPair com_pair() {
  const char* text = std::getenv("VANTLE_TEST_COM_PAIR");
  if (text == nullptr) return {};
  const std::string pair = text;
  const auto comma = pair.find(',');
  if (comma == std::string::npos) return {};
  return {pair.substr(0, comma), pair.substr(comma + 1)};
}

std::vector<std::string> listed(const char* filter, int32_t* count_out = nullptr) {
  int32_t count = -7;
  char** names = _serial_window_get_serial_port_names(filter, &count);
  if (count_out != nullptr) *count_out = count;
  std::vector<std::string> out;
  for (int32_t i = 0; names != nullptr && i < count; ++i) out.emplace_back(names[i]);
  if (names == nullptr) {
    EXPECT_EQ(count, 0);
  }
  if (count == 0) {
    EXPECT_EQ(names, nullptr);
  }
  _serial_window_free_serial_port_names(names, count);
  return out;
}

// Both ends open with the line settings the library uses; closed again by the destructor.
class ComPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pair_ = com_pair();
    if (pair_.a.empty()) GTEST_SKIP() << "no COM pair (VANTLE_TEST_COM_PAIR) in this run";
    a_ = _serial_window_open_port(pair_.a.c_str());
    b_ = _serial_window_open_port(pair_.b.c_str());
    ASSERT_TRUE(_serial_port_handle_is_valid(a_)) << pair_.a << " gave " << a_;
    ASSERT_TRUE(_serial_port_handle_is_valid(b_)) << pair_.b << " gave " << b_;
    for (const SerialPortHandle port : {a_, b_}) {
      ASSERT_EQ(_serial_window_set_params(port, 115200, 8, 0, 0, 1, 1), 1);
      ASSERT_EQ(_serial_window_purge_port(port, SERIAL_PURGE_ALL), 1);
    }
  }
  void TearDown() override {
    for (const SerialPortHandle port : {a_, b_}) {
      if (_serial_port_handle_is_valid(port)) {
        EXPECT_EQ(_serial_window_close_port(port), 1);
      }
    }
  }

  // Waits until `port` counts at least `n` waiting bytes; the last count.
  static int32_t await_count(SerialPortHandle port, int32_t n) {
    int32_t count = 0;
    poll_until([&] { return (count = _serial_window_count_read_bytes(port)) >= n; });
    return count;
  }

  static DCB comm_state(SerialPortHandle port) {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    EXPECT_TRUE(GetCommState(reinterpret_cast<HANDLE>(port), &dcb));
    return dcb;
  }

  ComPair pair_;
  SerialPortHandle a_ = 0;
  SerialPortHandle b_ = 0;
};

TEST(SerialPortWin32, OpenRefusesMissingAndUnusableNames) {
  const struct Case {
    const char* what;
    std::string name;
  } cases[] = {
      {"a COM port nobody made", "COM199"},
      {"an empty name", ""},
      {"a name longer than a listed name can be", "COM" + std::string(300, '7')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(_serial_window_open_port(c.name.c_str()), SERIAL_ERROR_NOT_FOUND);
  }
  EXPECT_EQ(_serial_window_open_port(nullptr), SERIAL_ERROR_NOT_FOUND);
}

TEST(SerialPortWin32, EveryOperationRefusesHandlesThatAreNotPorts) {
  char buffer[4] = {};
  for (const SerialPortHandle handle : {SerialPortHandle{0}, SERIAL_ERROR_ACCESS_DENIED,
                                        SERIAL_ERROR_NOT_FOUND, SERIAL_ERROR_SETTINGS}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(_serial_window_count_read_bytes(handle), -1);
    EXPECT_EQ(_serial_window_read_bytes(handle, buffer, 4), 0);
    EXPECT_EQ(_serial_window_write_bytes(handle, "FF\r", 3), 0);
    EXPECT_EQ(_serial_window_set_params(handle, 115200, 8, 0, 0, 1, 1), 0);
    EXPECT_EQ(_serial_window_set_flow_control_mode(handle, 3), 0);
    EXPECT_EQ(_serial_window_purge_port(handle, SERIAL_PURGE_ALL), 0);
    EXPECT_EQ(_serial_window_close_port(handle), 0);
  }
}

TEST(SerialPortWin32, ListingFiltersOnTheDeviceNameOnly) {
  const ComPair pair = com_pair();
  if (pair.a.empty()) GTEST_SKIP() << "no COM pair (VANTLE_TEST_COM_PAIR) in this run";
  const std::string both = "VantleTestLink";
  const std::string only_b = "\\Device\\VantleTestLinkB";
  const struct Case {
    const char* what;
    std::string filter;
    std::vector<std::string> expected;
  } cases[] = {
      {"a part of both device names", both, {pair.a, pair.b}},
      {"one whole device name", only_b, {pair.b}},
      {"a port name, which is not a device name", pair.a, {}},
      {"the device name in other letter case", "vantletestlink", {}},
      {"text no device name holds", "NoSuchBridgeHere", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(listed(c.filter.c_str()), c.expected);
  }
}

TEST(SerialPortWin32, ListingWithoutFilterHoldsEveryRegisteredPort) {
  const ComPair pair = com_pair();
  if (pair.a.empty()) GTEST_SKIP() << "no COM pair (VANTLE_TEST_COM_PAIR) in this run";
  int32_t count = 0;
  const std::vector<std::string> all = listed(nullptr, &count);
  EXPECT_EQ(count, static_cast<int32_t>(all.size()));
  for (const std::string& port : {pair.a, pair.b}) {
    EXPECT_NE(std::find(all.begin(), all.end(), port), all.end()) << port;
  }
}

// Windows refuses a second open of a port opened without sharing, and probing relies on it to
// skip a bridge another robot of the program already uses. Wine does not refuse, so the backend
// refuses its own second open; a closed port opens again.
TEST_F(ComPairTest, SecondOpenInTheProgramIsRefusedUntilClosed) {
  for (const std::string& again : {pair_.a, std::string("\\\\.\\") + pair_.a}) {
    SCOPED_TRACE(again);
    EXPECT_EQ(_serial_window_open_port(again.c_str()), SERIAL_ERROR_ACCESS_DENIED);
  }
  ASSERT_EQ(_serial_window_close_port(a_), 1);
  a_ = _serial_window_open_port(pair_.a.c_str());
  EXPECT_TRUE(_serial_port_handle_is_valid(a_)) << pair_.a << " gave " << a_;
}

// A wait for bytes that ran out of time stays pending for the next one; closing the port ends
// it (within a bound, since closing runs in the Ctrl+C clean-up), and the port opens again and
// works.
TEST_F(ComPairTest, CloseEndsAWaitForBytesLeftPending) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(_serial_window_wait_for_bytes(a_, 20), 0) << "nothing was sent";
    ASSERT_EQ(_serial_window_close_port(a_), 1);
    a_ = _serial_window_open_port(pair_.a.c_str());
    ASSERT_TRUE(_serial_port_handle_is_valid(a_)) << pair_.a << " gave " << a_;
    ASSERT_EQ(_serial_window_set_params(a_, 115200, 8, 0, 0, 1, 1), 1);
  }
  ASSERT_EQ(_serial_window_write_bytes(b_, "ok\r", 3), 1);
  EXPECT_EQ(_serial_window_wait_for_bytes(a_, 5000), 1);
}

TEST_F(ComPairTest, LineSettingsReachThePort) {
  // 8 data bits and no parity throughout: a pseudo-terminal behind a wine COM port keeps those
  // whatever it is told, so other byte formats cannot be read back there.
  const struct Case {
    int32_t baud;
    int32_t stop_bits;
  } cases[] = {
      {9600, TWOSTOPBITS},
      {57600, ONESTOPBIT},
      {115200, ONESTOPBIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    ASSERT_EQ(_serial_window_set_params(a_, c.baud, 8, c.stop_bits, NOPARITY, 1, 1), 1);
    const DCB dcb = comm_state(a_);
    EXPECT_EQ(dcb.BaudRate, static_cast<DWORD>(c.baud));
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.StopBits, c.stop_bits);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_FALSE(dcb.fOutxCtsFlow);
    EXPECT_FALSE(dcb.fOutX);
    EXPECT_FALSE(dcb.fInX);
  }
}

TEST_F(ComPairTest, FlowControlModeStartsFromNoFlowControl) {
  // The RTS handshake bit is left out of the checks: it cannot be read back from every driver.
  const struct Case {
    int32_t previous_mode;
    int32_t mode;
    bool cts_out;
    bool xon_in;
    bool xon_out;
  } cases[] = {
      {0, FLOW_CTS_OUT, true, false, false},
      {0, FLOW_XON_XOFF_IN, false, true, false},
      {0, FLOW_XON_XOFF_OUT, false, false, true},
      {0, FLOW_RTS_HANDSHAKE | FLOW_CTS_OUT, true, false, false},
      {FLOW_XON_XOFF_IN | FLOW_XON_XOFF_OUT, 0, false, false, false},
      {FLOW_CTS_OUT, FLOW_XON_XOFF_OUT, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.previous_mode << " then " << c.mode);
    ASSERT_EQ(_serial_window_set_flow_control_mode(a_, c.previous_mode), 1);
    ASSERT_EQ(_serial_window_set_flow_control_mode(a_, c.mode), 1);
    const DCB dcb = comm_state(a_);
    EXPECT_EQ(dcb.fOutxCtsFlow != 0, c.cts_out);
    EXPECT_EQ(dcb.fInX != 0, c.xon_in);
    EXPECT_EQ(dcb.fOutX != 0, c.xon_out);
    EXPECT_EQ(dcb.BaudRate, 115200u) << "the flow-control mode changed the line settings";
  }
}

TEST_F(ComPairTest, BytesWrittenOnOneEndAreCountedAndReadOnTheOther) {
  const std::string packet_line = "0000" + std::string(46, 'A') + "-00\r";
  const struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"one byte", "F"},
      {"the handshake", "FF\r"},
      {"a packet line", packet_line},
      {"several lines at once", packet_line + packet_line + packet_line},
  };
  for (const bool a_to_b : {true, false}) {
    const SerialPortHandle from = a_to_b ? a_ : b_;
    const SerialPortHandle to = a_to_b ? b_ : a_;
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << (a_to_b ? ", a to b" : ", b to a"));
      const int32_t n = static_cast<int32_t>(c.bytes.size());
      ASSERT_EQ(_serial_window_write_bytes(from, c.bytes.data(), n), 1);
      ASSERT_EQ(await_count(to, n), n);
      std::string got(n, '\0');
      ASSERT_EQ(_serial_window_read_bytes(to, got.data(), n), n);
      EXPECT_EQ(got, c.bytes);
      EXPECT_EQ(_serial_window_count_read_bytes(to), 0);
    }
  }
}

TEST_F(ComPairTest, ReadTakesWhatHasArrivedAndDoesNotWaitForMore) {
  ASSERT_EQ(_serial_window_write_bytes(a_, "AB", 2), 1);
  ASSERT_EQ(await_count(b_, 2), 2);
  char buffer[16] = {};
  EXPECT_EQ(_serial_window_read_bytes(b_, buffer, sizeof buffer), 2);
  EXPECT_EQ(std::string(buffer, 2), "AB");
}

TEST_F(ComPairTest, ReadEndsWithNothingWhenNothingArrives) {
  // The port's time-out ends the read; a read without one would hang here until ctest's limit.
  char buffer[8] = {};
  EXPECT_EQ(_serial_window_read_bytes(b_, buffer, sizeof buffer), 0);
  // The port stays usable after a read that timed out.
  ASSERT_EQ(_serial_window_write_bytes(a_, "Z", 1), 1);
  ASSERT_EQ(await_count(b_, 1), 1);
  EXPECT_EQ(_serial_window_read_bytes(b_, buffer, 1), 1);
  EXPECT_EQ(buffer[0], 'Z');
}

TEST_F(ComPairTest, PurgeDiscardsWaitingInput) {
  ASSERT_EQ(_serial_window_write_bytes(a_, "0123456789", 10), 1);
  ASSERT_EQ(await_count(b_, 10), 10);
  EXPECT_EQ(_serial_window_purge_port(b_, SERIAL_PURGE_ALL), 1);
  EXPECT_EQ(_serial_window_count_read_bytes(b_), 0);
  // What arrives after the purge is kept.
  ASSERT_EQ(_serial_window_write_bytes(a_, "XY", 2), 1);
  ASSERT_EQ(await_count(b_, 2), 2);
  char buffer[2] = {};
  EXPECT_EQ(_serial_window_read_bytes(b_, buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "XY");
}

}  // namespace
}  // namespace vantle::test
