// The serial port contract on a named pipe, the way a simulated robot is reached on Windows: the
// test makes the pipe's server end itself (one instance, byte mode, like the simulator's) and
// drives the port layer as the client.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/poll.hpp"
#include "vantle/transport/serial.hpp"
#include "vantle/transport/serial_port.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;

std::string fresh_pipe_name() {
  static std::atomic<int> next{0};
  return "\\\\.\\pipe\\vantle-test-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(next.fetch_add(1));
}

// The server end of one pipe; bytes move through it with bounded overlapped calls.
class PipeServer {
 public:
  explicit PipeServer(const std::string& name) {
    handle_ = CreateNamedPipeA(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  }
  ~PipeServer() { close(); }
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  bool made() const { return handle_ != INVALID_HANDLE_VALUE; }
  void close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  // Takes a client that has opened the pipe already.
  bool accept() {
    return transfer([&](OVERLAPPED* o, DWORD*) { return ConnectNamedPipe(handle_, o) != 0; },
                    true) >= 0;
  }
  bool send(const std::string& bytes) {
    const int64_t moved = transfer([&](OVERLAPPED* o, DWORD* n) {
      return WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), n, o) != 0;
    });
    return moved == static_cast<int64_t>(bytes.size());
  }
  // Up to `count` bytes, waiting at most 2 s for the first.
  std::string receive(size_t count) {
    std::string out(count, '\0');
    const int64_t moved = transfer([&](OVERLAPPED* o, DWORD* n) {
      return ReadFile(handle_, out.data(), static_cast<DWORD>(count), n, o) != 0;
    });
    out.resize(moved > 0 ? static_cast<size_t>(moved) : 0);
    return out;
  }

 private:
  int64_t transfer(const std::function<bool(OVERLAPPED*, DWORD*)>& start, bool connect = false) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD moved = 0;
    int64_t result = -1;
    if (start(&overlapped, &moved)) {
      result = moved;
    } else if (connect && GetLastError() == ERROR_PIPE_CONNECTED) {
      result = 0;
    } else if (GetLastError() == ERROR_IO_PENDING) {
      if (WaitForSingleObject(overlapped.hEvent, 2000) == WAIT_OBJECT_0 &&
          GetOverlappedResult(handle_, &overlapped, &moved, FALSE)) {
        result = moved;
      } else {
        CancelIoEx(handle_, &overlapped);
        GetOverlappedResult(handle_, &overlapped, &moved, TRUE);
      }
    }
    CloseHandle(overlapped.hEvent);
    return result;
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A pipe server and the port layer's client end, connected.
class PipePortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = fresh_pipe_name();
    server_ = std::make_unique<PipeServer>(name_);
    ASSERT_TRUE(server_->made()) << GetLastError();
    port_ = _serial_window_open_port(name_.c_str());
    ASSERT_TRUE(_serial_port_handle_is_valid(port_)) << name_ << " gave " << port_;
    ASSERT_TRUE(server_->accept());
  }
  void TearDown() override {
    if (_serial_port_handle_is_valid(port_)) {
      EXPECT_EQ(_serial_window_close_port(port_), 1);
    }
  }
  // Until the port counts `count` waiting bytes (at most 5 s).
  bool await_waiting(int32_t count) {
    return poll_until([&] { return _serial_window_count_read_bytes(port_) >= count; }, 5s);
  }

  std::string name_;
  std::unique_ptr<PipeServer> server_;
  SerialPortHandle port_ = 0;
};

TEST_F(PipePortTest, LineSettingsAPipeDoesNotHaveAreSkippedNotFailed) {
  const struct {
    const char* call;
    std::function<int32_t()> run;
  } cases[] = {
      {"set_params", [&] { return _serial_window_set_params(port_, 115200, 8, 0, 0, 1, 1); }},
      {"flow control",
       [&] {
         return _serial_window_set_flow_control_mode(port_, FLOW_RTS_HANDSHAKE | FLOW_CTS_OUT);
       }},
      {"flow control off", [&] { return _serial_window_set_flow_control_mode(port_, 0); }},
      {"purge output",
       [&] {
         return _serial_window_purge_port(port_, SERIAL_PURGE_TXABORT | SERIAL_PURGE_TXCLEAR);
       }},
      {"save and restore",
       [&] {
         SerialPortSettings settings{};
         if (_serial_window_save_settings(port_, &settings) != 1 || settings.saved != 1) return 0;
         return _serial_window_restore_settings(port_, &settings);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(c.run(), 1);
  }
  // Still a working port afterwards.
  ASSERT_TRUE(server_->send("AB\r"));
  EXPECT_TRUE(await_waiting(3));
}

TEST_F(PipePortTest, WaitsCountsAndReadsWhatTheServerSends) {
  EXPECT_EQ(_serial_window_count_read_bytes(port_), 0);
  EXPECT_EQ(_serial_window_wait_for_bytes(port_, 30), 0) << "nothing sent yet";
  char buffer[64] = {};
  EXPECT_EQ(_serial_window_read_bytes(port_, buffer, sizeof buffer), 0) << "a read ends unfed";

  ASSERT_TRUE(server_->send("0123456789\r"));
  EXPECT_EQ(_serial_window_wait_for_bytes(port_, 5000), 1);
  ASSERT_TRUE(await_waiting(11));
  EXPECT_EQ(_serial_window_count_read_bytes(port_), 11);
  // A short read takes what it asked for and leaves the rest waiting.
  ASSERT_EQ(_serial_window_read_bytes(port_, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(_serial_window_count_read_bytes(port_), 7);
  ASSERT_EQ(_serial_window_read_bytes(port_, buffer, sizeof buffer), 7);
  EXPECT_EQ(std::string(buffer, 7), "456789\r");
  EXPECT_EQ(_serial_window_count_read_bytes(port_), 0);
}

TEST_F(PipePortTest, ReadWaitsForBytesThatArriveDuringIt) {
  std::thread late([&] {
    Sleep(30);
    server_->send("late\r");
  });
  char buffer[16] = {};
  int32_t got = 0;
  // Each read waits at most about 100 ms; the bytes come within a few of them.
  EXPECT_TRUE(poll_until(
      [&] { return (got = _serial_window_read_bytes(port_, buffer, sizeof buffer)) > 0; }, 5s));
  late.join();
  EXPECT_EQ(std::string(buffer, got > 0 ? got : 0), "late\r");
}

TEST_F(PipePortTest, PurgeDiscardsWaitingInputOnly) {
  ASSERT_TRUE(server_->send(std::string(1000, 'x')));
  ASSERT_TRUE(await_waiting(1000));
  EXPECT_EQ(_serial_window_purge_port(port_, SERIAL_PURGE_ALL), 1);
  EXPECT_EQ(_serial_window_count_read_bytes(port_), 0);
  // What comes after the purge is kept.
  ASSERT_TRUE(server_->send("ok\r"));
  ASSERT_TRUE(await_waiting(3));
  char buffer[8] = {};
  ASSERT_EQ(_serial_window_read_bytes(port_, buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "ok\r");
}

TEST_F(PipePortTest, WritesReachTheServer) {
  const std::string line = "0A0B0C\r";
  EXPECT_EQ(_serial_window_write_bytes(port_, line.data(), static_cast<int32_t>(line.size())), 1);
  EXPECT_EQ(_serial_window_write_bytes_within(port_, "Z", 1, 0), 1);
  std::string got;
  ASSERT_TRUE(poll_until(
      [&] {
        got += server_->receive(64);
        return got.size() >= line.size() + 1;
      },
      5s));
  EXPECT_EQ(got, line + "Z");
}

// One write abandoned (nobody reading, the pipe full) must not cut the port off: later writes
// still get a wait, and the first that completes ends the stalled state. A write larger than the
// pipe's buffer stays pending until the server has read, and one cancelled part-way must settle
// without hanging. (Wine also completes some such writes at once, so this cannot tell a write
// given a short wait from one given none.)
TEST(PipeSerialWrite, AStalledWriteDoesNotCutOffLaterWrites) {
  const std::string name = fresh_pipe_name();
  PipeServer server(name);
  ASSERT_TRUE(server.made());
  Serial* serial = _serial_create();
  ASSERT_NE(serial, nullptr);
  ASSERT_EQ(_serial_open(serial, name.c_str(), 115200, 3), 1);
  ASSERT_TRUE(server.accept());
  const std::string flood(64 * 1024, 'f');
  if (_serial_write(serial, flood.data(), static_cast<int32_t>(flood.size())) == 1) {
    _serial_dispose(serial);
    GTEST_SKIP() << "this pipe took 64 KiB at once: no write stays pending here";
  }
  EXPECT_EQ(serial->write_stalled, 1);
  EXPECT_EQ(serial->dropped_writes.load(), 1u);

  std::atomic<bool> reading{true};
  std::thread reader([&] {
    while (reading.load()) server.receive(4096);
  });
  const std::string larger_than_the_pipe(16 * 1024, 'w');
  int32_t written = 0;
  for (int attempt = 0; attempt < 50 && written == 0; ++attempt) {
    written = _serial_write(serial, larger_than_the_pipe.data(),
                            static_cast<int32_t>(larger_than_the_pipe.size()));
  }
  EXPECT_EQ(written, 1) << "every write after the stall was cancelled";
  EXPECT_EQ(serial->write_stalled, 0) << "a completed write ends the stalled state";
  reading = false;
  _serial_dispose(serial);  // the server's pending read then fails at once
  reader.join();
}

TEST_F(PipePortTest, AServerThatGoesIsAPortThatHasGone) {
  server_->close();
  EXPECT_EQ(_serial_window_count_read_bytes(port_), -1);
  EXPECT_EQ(_serial_window_wait_for_bytes(port_, 1000), -1);
  char buffer[8] = {};
  EXPECT_EQ(_serial_window_read_bytes(port_, buffer, sizeof buffer), 0);
  EXPECT_EQ(_serial_window_write_bytes(port_, "A\r", 2), 0);
}

TEST(PipePortOpen, RefusesMissingAndTakenPipes) {
  const std::string name = fresh_pipe_name();
  EXPECT_EQ(_serial_window_open_port(name.c_str()), SERIAL_ERROR_NOT_FOUND) << "no server yet";

  PipeServer server(name);
  ASSERT_TRUE(server.made());
  const SerialPortHandle first = _serial_window_open_port(name.c_str());
  ASSERT_TRUE(_serial_port_handle_is_valid(first));
  // The same pipe named again, also in other letter case, is in use.
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& again : {name, upper}) {
    SCOPED_TRACE(again);
    EXPECT_EQ(_serial_window_open_port(again.c_str()), SERIAL_ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(_serial_window_close_port(first), 1);
}

}  // namespace
}  // namespace vantle::test
