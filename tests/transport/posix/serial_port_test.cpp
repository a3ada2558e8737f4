// Serial port access on pseudo-terminals: opening and its failure codes, settings and the byte
// operations. The port list has its own suite (serial_port_list_test.cpp).
#include "vantle/transport/serial_port.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/poll.hpp"
#include "support/posix/pty_pair.hpp"
#include "support/posix/temp_dir.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

// An open port on a fresh pseudo-terminal, in the reader's settings.
class OpenPort : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body but not TearDown, so handle can still be 0 or hold
  // an error code when TearDown runs.
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    handle = _serial_window_open_port(pty.slave_path().c_str());
    ASSERT_TRUE(_serial_port_handle_is_valid(handle)) << handle;
    // The arguments after the handle are baud, data bits, stop bit code, parity code, RTS and DTR;
    // a result of 1 means they were accepted.
    ASSERT_EQ(_serial_window_set_params(handle, 115200, 8, 0, 0, 1, 1), 1);
  }
  void TearDown() override {
    // A test that closes the port itself sets handle to 0 first, which skips this close; the error
    // code of a failed open is skipped the same way.
    if (_serial_port_handle_is_valid(handle)) {
      EXPECT_EQ(_serial_window_close_port(handle), 1);
    }
  }

  // Bytes written to the master side show up on the port a little later, so the count is polled.
  // It must match exactly: leftovers from an earlier step make the wait fail.
  bool wait_waiting(int32_t expected) {
    return poll_until([&] { return _serial_window_count_read_bytes(handle) == expected; });
  }

  PtyPair pty;
  SerialPortHandle handle = 0;
};

TEST(SerialPortOpen, FailureCodes) {
  TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  const std::string regular_file = tmp.path() + "/not-a-terminal";
  // The temporary stream is destroyed at the end of this statement, so the file is written and
  // closed before the port layer sees it.
  std::ofstream(regular_file) << "x";
  // The table keeps only the pointer from c_str(), so this string has to outlive the loop. Its 300
  // bytes are past the 255 limit.
  const std::string long_name(300, 'a');
  struct Case {
    const char* what;
    const char* name;
    SerialPortHandle expected;
  };
  // Names that lead nowhere, null and empty included, share one code. The last two paths exist,
  // and the codes tell them apart: the directory is denied, the regular file fails on the
  // settings.
  const Case cases[] = {
      {"absolute path that does not exist", "/dev/vantle-no-such-port", SERIAL_ERROR_NOT_FOUND},
      {"name under /dev that does not exist", "vantle-no-such-port", SERIAL_ERROR_NOT_FOUND},
      {"empty name", "", SERIAL_ERROR_NOT_FOUND},
      {"null name", nullptr, SERIAL_ERROR_NOT_FOUND},
      {"name longer than 255 bytes", long_name.c_str(), SERIAL_ERROR_NOT_FOUND},
      {"a directory", tmp.path().c_str(), SERIAL_ERROR_ACCESS_DENIED},
      {"a file that is no terminal", regular_file.c_str(), SERIAL_ERROR_SETTINGS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An error code comes back in place of the handle, so callers have to test the result with
    // _serial_port_handle_is_valid before using it.
    EXPECT_EQ(_serial_window_open_port(c.name), c.expected);
  }
}

TEST(SerialPortOpen, SecondOpenIsDeniedUntilTheFirstIsClosed) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const SerialPortHandle first = _serial_window_open_port(pty.slave_path().c_str());
  ASSERT_TRUE(_serial_port_handle_is_valid(first));
  // Both opens come from this one process: the port is exclusive per open, not per process.
  EXPECT_EQ(_serial_window_open_port(pty.slave_path().c_str()), SERIAL_ERROR_ACCESS_DENIED);
  EXPECT_EQ(_serial_window_close_port(first), 1);
  const SerialPortHandle again = _serial_window_open_port(pty.slave_path().c_str());
  ASSERT_TRUE(_serial_port_handle_is_valid(again));
  EXPECT_EQ(_serial_window_close_port(again), 1);
}

TEST(SerialPortOpen, NameWithoutSlashIsUnderDev) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // Cuts the five characters of "/dev/", so "/dev/pts/3" becomes "pts/3". A slash further inside
  // the name must not stop it from being looked up under /dev.
  const std::string relative = pty.slave_path().substr(std::string("/dev/").size());
  const SerialPortHandle handle = _serial_window_open_port(relative.c_str());
  ASSERT_TRUE(_serial_port_handle_is_valid(handle)) << relative;
  // Being refused under the full path shows that the short name opened this very terminal and not
  // another one.
  EXPECT_EQ(_serial_window_open_port(pty.slave_path().c_str()), SERIAL_ERROR_ACCESS_DENIED);
  EXPECT_EQ(_serial_window_close_port(handle), 1);
}

TEST(SerialPortOpen, OpeningChangesNoSetting) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // The probe has to be opened before the port, whose exclusive mode could refuse it afterwards.
  // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
  const int probe = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(probe, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(probe, &before), 0);
  const SerialPortHandle handle = _serial_window_open_port(pty.slave_path().c_str());
  ASSERT_TRUE(_serial_port_handle_is_valid(handle));
  termios after{};
  // Terminal settings belong to the device and not to a descriptor, so the probe sees whatever the
  // port's open would have changed.
  ASSERT_EQ(tcgetattr(probe, &after), 0);
  EXPECT_EQ(before.c_cflag, after.c_cflag);
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  EXPECT_EQ(before.c_iflag, after.c_iflag);
  EXPECT_EQ(_serial_window_close_port(handle), 1);
  close(probe);
}

TEST_F(OpenPort, QuibbitSettingsReachTheTerminal) {
  ASSERT_EQ(_serial_window_set_flow_control_mode(handle, FLOW_RTS_HANDSHAKE | FLOW_CTS_OUT), 1);
  // Root passes the exclusive mode, so the settings can be looked at from a second descriptor.
  const int probe = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (probe < 0) GTEST_SKIP() << "the port is exclusive to this user";
  termios t{};
  ASSERT_EQ(tcgetattr(probe, &t), 0);
  close(probe);
  EXPECT_EQ(cfgetispeed(&t), B115200);
  EXPECT_EQ(cfgetospeed(&t), B115200);
  // CSIZE is a mask of several bits, so the masked value is compared with CS8 instead of testing
  // one bit.
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  // Stop bit code 0 and parity code 0 leave CSTOPB and PARENB clear. With HUPCL clear, the last
  // close does not drop the modem control lines.
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | HUPCL), 0u);
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
  // ICRNL would turn an arriving '\r' into '\n' and so lose the end of a line; IXON and IXOFF
  // would give two byte values a control meaning.
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  // With ICANON set, bytes would be held back until a newline, and a line ending in '\r' would not
  // become readable.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

TEST_F(OpenPort, SettingsCodes) {
  struct Case {
    int32_t baud, data_bits, stop_bits, parity, rts, dtr, flow;
    int32_t expected;
  };
  // Stop bit codes 0 to 2 and parity codes 0 to 4 are accepted, so 3 and 5 are the first values
  // past the end. Each refused row has just one bad value.
  const Case cases[] = {
      {9600, 7, 2, 2, 0, 0, 0, 1},
      {115200, 8, 0, 1, 1, 0, FLOW_XON_XOFF_IN, 1},
      {57600, 5, 1, 3, 0, 1, FLOW_XON_XOFF_OUT, 1},
      {115200, 6, 0, 4, 1, 1, 15, 1},
      {12345, 8, 0, 0, 1, 1, 0, 0},
      {115200, 9, 0, 0, 1, 1, 0, 0},
      {115200, 8, 3, 0, 1, 1, 0, 0},
      {115200, 8, 0, 5, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.baud << " " << c.data_bits << " " << c.stop_bits << " " << c.parity);
    EXPECT_EQ(
        _serial_window_set_params(handle, c.baud, c.data_bits, c.stop_bits, c.parity, c.rts, c.dtr),
        c.expected);
    // Expected to succeed after refused parameters too: a rejected setting must leave the port
    // open and usable.
    EXPECT_EQ(_serial_window_set_flow_control_mode(handle, c.flow), 1);
  }
}

TEST_F(OpenPort, CountReadWriteAndPurge) {
  EXPECT_EQ(_serial_window_count_read_bytes(handle), 0);
  ASSERT_TRUE(pty.write_all("hello\r"));
  ASSERT_TRUE(wait_waiting(6));
  char buffer[16] = {};
  EXPECT_EQ(_serial_window_read_bytes(handle, buffer, 6), 6);
  EXPECT_EQ(std::string(buffer, 6), "hello\r");
  EXPECT_EQ(_serial_window_count_read_bytes(handle), 0);

  // The result is 1 for success, not the number of bytes written.
  EXPECT_EQ(_serial_window_write_bytes(handle, "FF\r", 3), 1);
  EXPECT_EQ(pty.read_master(3), "FF\r");

  ASSERT_TRUE(pty.write_all("junk"));
  // Without this wait the purge could run before the bytes arrive, and they would turn up after
  // it.
  ASSERT_TRUE(wait_waiting(4));
  EXPECT_EQ(_serial_window_purge_port(handle, SERIAL_PURGE_ALL), 1);
  EXPECT_EQ(_serial_window_count_read_bytes(handle), 0);
}

TEST_F(OpenPort, ReadGivesWhatCameWithinTheTimeOut) {
  char buffer[16] = {};
  // With nothing waiting, the read gives 0 bytes once its time is up instead of blocking until 8
  // have come.
  EXPECT_EQ(_serial_window_read_bytes(handle, buffer, 8), 0);
  ASSERT_TRUE(pty.write_all("abc"));
  ASSERT_TRUE(wait_waiting(3));
  EXPECT_EQ(_serial_window_read_bytes(handle, buffer, 8), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST_F(OpenPort, HandleThatIsNoOpenPortFailsEveryOperation) {
  const SerialPortHandle closed = handle;
  ASSERT_EQ(_serial_window_close_port(closed), 1);
  // The port is already closed; clearing the member keeps TearDown from closing it a second time.
  handle = 0;
  const SerialPortHandle handles[] = {0, SERIAL_ERROR_ACCESS_DENIED, SERIAL_ERROR_NOT_FOUND,
                                      SERIAL_ERROR_SETTINGS, closed};
  for (const SerialPortHandle h : handles) {
    SCOPED_TRACE(h);
    char buffer[4] = {};
    // Here failure is -1, because 0 is the normal answer of an open port with nothing waiting. The
    // operations below report failure as 0.
    EXPECT_EQ(_serial_window_count_read_bytes(h), -1);
    EXPECT_EQ(_serial_window_read_bytes(h, buffer, 4), 0);
    EXPECT_EQ(_serial_window_write_bytes(h, "x", 1), 0);
    EXPECT_EQ(_serial_window_purge_port(h, SERIAL_PURGE_ALL), 0);
    EXPECT_EQ(_serial_window_set_params(h, 115200, 8, 0, 0, 1, 1), 0);
    EXPECT_EQ(_serial_window_set_flow_control_mode(h, 3), 0);
    EXPECT_EQ(_serial_window_close_port(h), 0);
  }
}

}  // namespace
}  // namespace vantle::test
