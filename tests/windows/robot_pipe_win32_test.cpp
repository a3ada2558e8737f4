// A simulated robot's pipe on Windows: announced so that the port list finds it, opened through
// the port layer, admitting the current user alone, and gone with its announcement once closed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/bridge/windows/robot_pipe.hpp"
#include "support/poll.hpp"
#include "vantle/transport/serial_port.hpp"

namespace vantle::test {
namespace {

// Copies the names out before the list is freed, and gives an empty vector when the list is null.
// The text passed in is the beginning of the name the fixture gives its pipes.
std::vector<std::string> listed() {
  int32_t count = 0;
  char** names = _serial_window_get_serial_port_names("quibbit-sim-test", &count);
  std::vector<std::string> out;
  for (int32_t i = 0; names != nullptr && i < count; ++i) out.emplace_back(names[i]);
  _serial_window_free_serial_port_names(names, count);
  return out;
}

bool file_exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class RobotPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    // GetTempPathA returns a path that ends in a backslash, so none is added. The process id keeps
    // test runs at the same time apart.
    base_ = std::string(temp) + "vantle-pipe-test-" + std::to_string(GetCurrentProcessId());
    // The port list has to look under the same base that the tests pass to open(), or it would not
    // find their announcements.
    _serial_port_set_announcement_base(base_.c_str());
    name_ = "quibbit-sim-test-" + std::to_string(GetCurrentProcessId());
  }
  void TearDown() override {
    _serial_port_set_announcement_base(nullptr);
    // RemoveDirectoryA removes only empty directories, so "ports" goes before its parent. The
    // pipes are locals of the test bodies and are gone by now.
    RemoveDirectoryA((base_ + "\\ports").c_str());
    RemoveDirectoryA(base_.c_str());
  }

  std::string base_;
  std::string name_;
};

TEST_F(RobotPipeTest, AnnouncedPipeIsListedAndOpensAsAPort) {
  sim::RobotPipe pipe;
  ASSERT_EQ(pipe.open(name_, base_), 1);
  EXPECT_TRUE(file_exists(pipe.announcement_path()));
  EXPECT_EQ(pipe.announcement_path(), base_ + "\\ports\\" + name_);
  // The list gives the name to open the port with, not the shorter name of the announcement file.
  ASSERT_EQ(listed(), std::vector<std::string>{pipe.pipe_name()});

  const SerialPortHandle port = _serial_window_open_port(pipe.pipe_name().c_str());
  ASSERT_TRUE(_serial_port_handle_is_valid(port)) << port;
  // One instance: a second client finds the pipe busy.
  const HANDLE second = CreateFileA(pipe.pipe_name().c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  if (second != INVALID_HANDLE_VALUE) CloseHandle(second);

  const HANDLE server = static_cast<HANDLE>(pipe.handle());
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The client opened the pipe before this call, so the usual outcome is FALSE with
  // ERROR_PIPE_CONNECTED, which also means connected.
  const BOOL connected = ConnectNamedPipe(server, &overlapped);
  EXPECT_TRUE(connected || GetLastError() == ERROR_PIPE_CONNECTED);
  DWORD written = 0;
  ResetEvent(overlapped.hEvent);
  // An overlapped write may return FALSE and still be under way. The structure and its event have
  // to stay alive until it finishes, so the event is closed only after the wait.
  if (!WriteFile(server, "7F\r", 3, &written, &overlapped) && GetLastError() == ERROR_IO_PENDING) {
    ASSERT_TRUE(GetOverlappedResult(server, &overlapped, &written, TRUE));
  }
  CloseHandle(overlapped.hEvent);
  EXPECT_TRUE(poll_until([&] { return _serial_window_count_read_bytes(port) == 3; }));

  // Bytes sent before the robot went are still read; then the port has gone.
  pipe.close();
  char buffer[8] = {};
  EXPECT_EQ(_serial_window_read_bytes(port, buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "7F\r");
  // The result is -1 and not 0, which tells a port that has gone from one that is merely empty.
  // The handle still has to be closed, and that succeeds.
  EXPECT_EQ(_serial_window_count_read_bytes(port), -1);
  EXPECT_EQ(_serial_window_close_port(port), 1);
}

TEST_F(RobotPipeTest, ClosingWithdrawsTheAnnouncementAndThePipe) {
  sim::RobotPipe pipe;
  ASSERT_EQ(pipe.open(name_, base_), 1);
  // Copied because the pipe's own name is empty after close(), and the checks below still need it.
  const std::string pipe_name = pipe.pipe_name();
  const std::string path = pipe.announcement_path();
  pipe.close();
  EXPECT_FALSE(pipe.is_open());
  EXPECT_EQ(pipe.pipe_name(), "");
  EXPECT_FALSE(file_exists(path));
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(_serial_window_open_port(pipe_name.c_str()), SERIAL_ERROR_NOT_FOUND);
  // The name is free again.
  EXPECT_EQ(pipe.open(name_, base_), 1);
}

TEST_F(RobotPipeTest, ANameInUseIsRefusedAndTheFirstKeepsIt) {
  sim::RobotPipe first;
  ASSERT_EQ(first.open(name_, base_), 1);
  sim::RobotPipe second;
  EXPECT_EQ(second.open(name_, base_), 0);
  EXPECT_FALSE(second.is_open());
  // The refused open must not take the first pipe's announcement away when it cleans up after
  // itself.
  EXPECT_TRUE(file_exists(first.announcement_path()));
  EXPECT_EQ(listed(), std::vector<std::string>{first.pipe_name()});
}

TEST_F(RobotPipeTest, RefusesNamesThatAreNotPlainEntryNames) {
  // The name becomes the last part of base\ports\name, so a separator or ".." would lead to
  // another place. The last case is 65 characters long.
  for (const std::string& bad :
       {std::string(), std::string("."), std::string(".."), std::string("a\\b"), std::string("a/b"),
        std::string("two words"), std::string("star*"), std::string(65, 'x')}) {
    SCOPED_TRACE(bad);
    sim::RobotPipe pipe;
    EXPECT_EQ(pipe.open(bad, base_), 0);
    EXPECT_FALSE(pipe.is_open());
  }
}

TEST_F(RobotPipeTest, AdmitsTheCurrentUserAlone) {
  sim::RobotPipe pipe;
  ASSERT_EQ(pipe.open(name_, base_), 1);
  // This will point into the descriptor's memory, so only the descriptor is freed, and only after
  // the last look at the list and its entry.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD got =
      GetSecurityInfo(static_cast<HANDLE>(pipe.handle()), SE_KERNEL_OBJECT,
                      DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor);
  ASSERT_EQ(got, static_cast<DWORD>(ERROR_SUCCESS));
  // A null DACL grants everyone full access, so it must not pass for an empty list.
  ASSERT_NE(dacl, nullptr);
  // With a single entry that allows the current user, nobody else is granted access by this list.
  ASSERT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  // The call writes a TOKEN_USER followed by the SID it points to, so the buffer has to be larger
  // than the structure.
  unsigned char buffer[512];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
  // The user's SID has been copied into the buffer, so the token is not needed for the comparison.
  CloseHandle(token);
  // The SID lies inside the entry itself, beginning at SidStart, so the address of that field is
  // the SID to compare.
  EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart),
                       reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid));
  LocalFree(descriptor);
}

// Reads from the robot's side until `count` bytes came (at most 5 s).
std::string robot_reads(sim::RobotPipe& pipe, size_t count) {
  // A read may bring part of the bytes or nothing, so the pieces are joined. On a time-out the
  // shorter text is returned, and the caller's comparison shows what is missing.
  std::string got;
  poll_until([&] {
    char buffer[256];
    const int n = pipe.read(buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
    return got.size() >= count;
  });
  return got;
}

TEST_F(RobotPipeTest, TalksWithOneProgramAtATimeAndWaitsForTheNext) {
  sim::RobotPipe pipe;
  ASSERT_EQ(pipe.open(name_, base_), 1);
  char buffer[64];
  EXPECT_FALSE(pipe.client_connected()) << "nobody has opened the port yet";
  // With nobody connected, a write takes 0 bytes; -1 is the answer of a closed pipe.
  EXPECT_EQ(pipe.write("7F\r", 3), 0);
  EXPECT_EQ(pipe.read(buffer, sizeof buffer), 0);

  // Both rounds use the same RobotPipe without opening it again, so the second passes only if the
  // pipe accepts a new client after the first has left.
  for (const char* program : {"first", "second"}) {
    SCOPED_TRACE(program);
    const SerialPortHandle port = _serial_window_open_port(pipe.pipe_name().c_str());
    ASSERT_TRUE(_serial_port_handle_is_valid(port)) << port;
    // The program's open can succeed before the robot's side has noticed it, and a write made too
    // early would take nothing.
    ASSERT_TRUE(poll_until([&] { return pipe.client_connected(); }));
    // Nothing the previous program left unread reaches this one.
    EXPECT_EQ(_serial_window_count_read_bytes(port), 0);
    EXPECT_EQ(pipe.write("7F\r", 3), 3);
    EXPECT_TRUE(poll_until([&] { return _serial_window_count_read_bytes(port) == 3; }));
    ASSERT_EQ(_serial_window_write_bytes(port, "FF\r", 3), 1);
    EXPECT_EQ(robot_reads(pipe, 3), "FF\r");
    // Left unread by this program when it closes the port.
    EXPECT_EQ(pipe.write("0102\r", 5), 5);
    ASSERT_EQ(_serial_window_close_port(port), 1);
    EXPECT_TRUE(poll_until([&] {
      // Reading before the check lets a pipe that learns of the closed end only through its own
      // I/O find out. What is read is thrown away.
      pipe.read(buffer, sizeof buffer);
      return !pipe.client_connected();
    })) << "the robot lets the program go";
  }
}

TEST_F(RobotPipeTest, AWriteNobodyReadsDoesNotWait) {
  sim::RobotPipe pipe;
  ASSERT_EQ(pipe.open(name_, base_), 1);
  const SerialPortHandle port = _serial_window_open_port(pipe.pipe_name().c_str());
  ASSERT_TRUE(_serial_port_handle_is_valid(port));
  ASSERT_TRUE(poll_until([&] { return pipe.client_connected(); }));
  const std::string packet(1000, 'A');
  int taken = 0;
  int short_writes = 0;
  // Far more than the pipe holds: once it is full, writes take less than asked, or nothing.
  for (int i = 0; i < 400 && short_writes == 0; ++i) {
    // The write reports how many bytes it took, from 0 up to 1000. The loop ends at the first
    // short count, or after 400 packets (400000 bytes) if the pipe never fills.
    const int n = pipe.write(packet.data(), static_cast<int>(packet.size()));
    ASSERT_GE(n, 0);
    taken += n;
    if (n < static_cast<int>(packet.size())) ++short_writes;
  }
  EXPECT_EQ(short_writes, 1) << "the pipe never filled";
  EXPECT_GT(taken, 0);
  // What was taken arrives whole, in order.
  std::vector<char> all(static_cast<size_t>(taken));
  int got = 0;
  EXPECT_TRUE(poll_until([&] {
    // Continues behind the bytes already read and asks only for the rest, so the buffer of exactly
    // `taken` bytes cannot overflow.
    const int n = _serial_window_read_bytes(port, all.data() + got, taken - got);
    got += n;
    return got >= taken;
  }));
  EXPECT_EQ(std::string(all.begin(), all.begin() + got),
            std::string(static_cast<size_t>(taken), 'A'));
  EXPECT_EQ(_serial_window_close_port(port), 1);
  pipe.close();
  EXPECT_EQ(pipe.write("A", 1), -1) << "a closed pipe";
}

}  // namespace
}  // namespace vantle::test
