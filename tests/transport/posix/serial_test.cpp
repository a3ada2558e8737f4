// The serial line reader on a pseudo-terminal: how arriving bytes become lines, the buffer
// rules, and that over-long lines and endless bytes without a delimiter are dropped.
#include "vantle/transport/serial.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/poll.hpp"
#include "support/posix/pty_pair.hpp"
#include "support/posix/temp_dir.hpp"

namespace vantle::test {
namespace {

class SerialReader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    serial = _serial_create();
    ASSERT_NE(serial, nullptr);
    ASSERT_EQ(_serial_open(serial, pty.slave_path().c_str(), 115200, 3), 1);
  }
  // Also runs when SetUp stopped early and serial is still null, which dispose accepts.
  void TearDown() override { _serial_dispose(serial); }

  // Sends bytes from the peer and waits until the port counts all of them as waiting.
  bool arrive(const std::string& bytes) {
    if (bytes.empty()) return true;
    // The port's count must equal the size of this batch, so it can match only if earlier calls
    // emptied the port. Bytes the reader has already moved into its own buffer are not in that
    // count.
    return pty.write_all(bytes) && poll_until([&] {
             return _serial_window_count_read_bytes(serial->handle) ==
                    static_cast<int32_t>(bytes.size());
           });
  }

  PtyPair pty;
  Serial* serial = nullptr;
};

// One call of the reader. destination_size includes room for the terminating NUL, while expected
// counts the delimiter but not the NUL: "0123\r" gives 5 and needs 6 bytes.
struct Step {
  std::string arrives;  // sent by the peer before the call
  int32_t destination_size;
  int32_t expected;  // the call's result
  std::string line;  // the line handed out, when expected > 0
  bool clear_first = false;
};

struct ReaderCase {
  const char* name;
  char delimiter;
  std::vector<Step> steps;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; without
// it, the struct would be shown as raw bytes.
void PrintTo(const ReaderCase& c, std::ostream* out) {
  *out << c.name;
}

class SerialReaderCases : public SerialReader, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(SerialReaderCases, Steps) {
  const ReaderCase& c = GetParam();
  int index = 0;
  for (const Step& step : c.steps) {
    SCOPED_TRACE(::testing::Message() << "step " << index++);
    // Clearing comes before the new bytes are sent, so it can only drop what earlier steps left
    // behind.
    if (step.clear_first) _serial_clear(serial);
    ASSERT_TRUE(arrive(step.arrives));
    char destination[512];
    // The filler makes a missing terminator visible: destination[length] would then be '#' and not
    // '\0'.
    std::memset(destination, '#', sizeof(destination));
    ASSERT_LE(step.destination_size, static_cast<int32_t>(sizeof(destination)));
    const int32_t length =
        _serial_read_string_until(serial, destination, step.destination_size, c.delimiter);
    EXPECT_EQ(length, step.expected);
    // The text is compared only when the length is right, so a wrong result never sets how many
    // bytes are read from the array.
    if (step.expected > 0 && length == step.expected) {
      EXPECT_EQ(std::string(destination, length), step.line);
      EXPECT_EQ(destination[length], '\0');
    }
    EXPECT_LE(serial->count, serial->capacity);
  }
}

// With its delimiter this is 301 bytes, more than the 256-byte destinations in the table can take.
const std::string kLong(300, 'x');

// In BurstOfTwoLines the second call gets "CD\r" from what the reader held, with nothing new
// arriving, and "E" waits until its '\r' comes. In ExactFitDestinationRefused the 5 bytes of
// "0123\r" need 6 with the NUL, so a destination of 5 gives 0 and the line is dropped: the next
// call returns "45\r", not the refused line. A size of 6 then fits "6789\r".
INSTANTIATE_TEST_SUITE_P(
    Table, SerialReaderCases,
    ::testing::Values(
        ReaderCase{"OneLine", '\r', {{"0123\r", 256, 5, "0123\r"}}},
        ReaderCase{"BurstOfTwoLines",
                   '\r',
                   {{"AB\rCD\r", 256, 3, "AB\r"},
                    {"", 256, 3, "CD\r"},
                    {"", 256, 0, ""},
                    {"E", 256, 0, ""},
                    {"\r", 256, 2, "E\r"}}},
        ReaderCase{"SplitLine", '\r', {{"01", 256, 0, ""}, {"23\r", 256, 5, "0123\r"}}},
        ReaderCase{"ExactFitDestinationRefused",
                   '\r',
                   {{"0123\r", 5, 0, ""}, {"45\r", 5, 3, "45\r"}, {"6789\r", 6, 5, "6789\r"}}},
        ReaderCase{
            "ClearDropsHeldBytes", '\r', {{"01", 256, 0, ""}, {"23\r", 256, 3, "23\r", true}}},
        ReaderCase{"OtherDelimiter", '\n', {{"a\rb\nc", 256, 4, "a\rb\n"}}},
        ReaderCase{"LongLineDroppedInTheSameBurst", '\r', {{kLong + "\rok\r", 256, 3, "ok\r"}}},
        ReaderCase{"LongLineDoesNotBlockLaterLines",
                   '\r',
                   {{kLong + "\r", 256, 0, ""}, {"ok\r", 256, 3, "ok\r"}, {"", 256, 0, ""}}}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

TEST_F(SerialReader, BytesWithoutDelimiterAreBounded) {
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // This succeeds in later rounds only if the previous call, though it returned 0, took its 1000
    // bytes out of the port.
    ASSERT_TRUE(arrive(std::string(1000, 'x')));
    char destination[256];
    EXPECT_EQ(_serial_read_string_until(serial, destination, sizeof(destination), '\r'), 0);
    EXPECT_LE(serial->count, SERIAL_MAX_PENDING_BYTES);
    // After 6000 bytes without a delimiter the buffer still has its first size: it drops bytes
    // instead of growing.
    EXPECT_EQ(serial->capacity, SERIAL_BUFFER_SIZE);
  }
  // The rest of the dropped line goes too, up to its delimiter; the next line is whole.
  ASSERT_TRUE(arrive("tail\rok\r"));
  char destination[256];
  // "tail\r" is the end of the dropped line and must not be handed out as a line of its own, so
  // the first result is the 3 bytes of "ok\r".
  EXPECT_EQ(_serial_read_string_until(serial, destination, sizeof(destination), '\r'), 3);
  EXPECT_STREQ(destination, "ok\r");
}

// Lines arriving far faster than they are taken: the holding stays bounded, the oldest lines go
// (counted), and what is handed out stays in order and ends with the newest line.
TEST_F(SerialReader, FloodKeepsTheNewestLinesInOrderAndCountsTheDropped) {
  // The number is padded to 52 digits, which makes 53 bytes with the '\r'. The number lets the
  // test check order and find gaps.
  auto packet = [](int n) {
    char text[64];
    std::snprintf(text, sizeof(text), "%052d\r", n);
    return std::string(text);
  };
  int sent = 0;
  std::vector<int> handed;
  char destination[256];
  for (int burst = 0; burst < 10; ++burst) {
    SCOPED_TRACE(burst);
    std::string bytes;
    // A burst is 70 packets of 53 bytes, 3710 in all, of which only one line is taken below; ten
    // bursts send 700 packets.
    for (int i = 0; i < 70; ++i) bytes += packet(sent++);
    ASSERT_TRUE(arrive(bytes));
    ASSERT_EQ(_serial_read_string_until(serial, destination, sizeof(destination), '\r'), 53);
    // atoi passes over the leading zeros and stops at the '\r', giving back the packet's number.
    handed.push_back(std::atoi(destination));
    // Whole lines held and the unfinished rest have separate limits, so the count is bounded by
    // their sum.
    EXPECT_LE(serial->count, SERIAL_MAX_HELD_LINE_BYTES + SERIAL_MAX_PENDING_BYTES);
  }
  while (_serial_read_string_until(serial, destination, sizeof(destination), '\r') == 53) {
    handed.push_back(std::atoi(destination));
  }
  EXPECT_EQ(serial->capacity, SERIAL_BUFFER_SIZE);
  ASSERT_FALSE(handed.empty());
  EXPECT_EQ(handed.back(), sent - 1);
  for (size_t i = 1; i < handed.size(); ++i) ASSERT_LT(handed[i - 1], handed[i]) << i;
  const uint32_t dropped = serial->dropped_lines.load();
  EXPECT_GT(dropped, 0u);
  // Each of the 700 packets was either handed out or counted as dropped; a line lost silently or
  // given twice would break the sum.
  EXPECT_EQ(handed.size() + dropped, static_cast<size_t>(sent));
  // Everything from the last burst on survives: drops only ever hit older lines.
  const int last_burst_first = sent - 70;
  const auto first_kept = std::find(handed.begin(), handed.end(), last_burst_first);
  ASSERT_NE(first_kept, handed.end());
  // The last burst starts at packet 630. With rising numbers that end at 699, exactly 70 entries
  // from there on leave no room for a gap.
  EXPECT_EQ(handed.end() - first_kept, 70);
}

TEST_F(SerialReader, ReopenIsRefusedAndLeavesThePortAlone) {
  PtyPair other;
  ASSERT_TRUE(other.ok());
  const SerialPortHandle handle = serial->handle;
  // The other terminal is free, so the refusal comes from the reader being open already and not
  // from a busy port.
  EXPECT_EQ(_serial_open(serial, other.slave_path().c_str(), 115200, 3), 0);
  EXPECT_EQ(serial->handle, handle);
  ASSERT_TRUE(arrive("still\r"));
  char destination[256];
  EXPECT_EQ(_serial_read_string_until(serial, destination, sizeof(destination), '\r'), 6);
}

TEST_F(SerialReader, WriteReachesThePeer) {
  EXPECT_EQ(_serial_write(serial, "FF\r", 3), 1);
  EXPECT_EQ(pty.read_master(3), "FF\r");
}

TEST_F(SerialReader, CloseReleasesThePort) {
  _serial_close(serial);
  EXPECT_EQ(serial->open, 0);
  EXPECT_EQ(serial->handle, 0);
  EXPECT_EQ(serial->buffer, nullptr);
  EXPECT_EQ(serial->capacity, 0);
  char destination[16];
  EXPECT_EQ(_serial_read_string_until(serial, destination, sizeof(destination), '\r'), 0);
  EXPECT_EQ(_serial_write(serial, "x", 1), 0);
  // There is no result to check: clearing must cope with the null buffer of a closed reader.
  _serial_clear(serial);
  // The record can be used again after a close, and the port accepts a new open because the close
  // let go of it. TearDown then disposes an open reader.
  EXPECT_EQ(_serial_open(serial, pty.slave_path().c_str(), 115200, 3), 1);
}

TEST(SerialRecord, AbsentOrClosedSerialIsHarmless) {
  char destination[16];
  EXPECT_EQ(_serial_open(nullptr, "/dev/null", 115200, 3), 0);
  EXPECT_EQ(_serial_read_string_until(nullptr, destination, sizeof(destination), '\r'), 0);
  EXPECT_EQ(_serial_write(nullptr, "x", 1), 0);
  _serial_clear(nullptr);
  _serial_close(nullptr);
  _serial_dispose(nullptr);

  Serial* serial = _serial_create();
  ASSERT_NE(serial, nullptr);
  EXPECT_EQ(serial->open, 0);
  EXPECT_EQ(serial->buffer, nullptr);
  // A failed open must leave the record as it was created, closed and without a buffer, so that
  // reading from it and disposing it still work.
  EXPECT_EQ(_serial_open(serial, "/dev/vantle-no-such-port", 115200, 3), 0);
  EXPECT_EQ(serial->open, 0);
  EXPECT_EQ(serial->buffer, nullptr);
  EXPECT_EQ(_serial_read_string_until(serial, destination, sizeof(destination), '\r'), 0);
  _serial_dispose(serial);
}

}  // namespace
}  // namespace vantle::test
