// The I/O thread never falls behind the robot: every line of a burst is decoded in order and
// answered with its own motoring line, the reading afterwards is the newest line's, and a flood
// beyond what is held leaves every line either answered or counted as dropped. Each line carries
// a counter in its left-proximity field.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "quibbit/quibbit_lines.hpp"
#include "support/poll.hpp"
#include "support/posix/wired_quibbit.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kQuiet = 200ms;  // how long a line that must not come is waited for

std::string counted_line(int counter) {
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", counter & 0xFF);
  return sensory_line({{8, hex}});
}

class QuibbitIoBurst : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wired_.ok());
    wired_.get()->running.store(1);
  }
  void TearDown() override {
    wired_.get()->running.store(0);
    if (thread_.joinable()) thread_.join();
    dispose_all();
  }
  void start_thread() {
    thread_ = std::thread([this] { _quibbit_thread_proc(wired_.get()); });
  }
  // Lines counted from `first`, all in one write where the terminal takes them.
  bool feed_counted(int first, int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes += counted_line(first + i);
    std::size_t done = 0;
    return poll_until([&] {
      const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 1024);
      if (chunk > 0 && wired_.feed(bytes.substr(done, chunk))) done += chunk;
      return done == bytes.size();
    });
  }
  int32_t left_proximity() { return _robot_read(wired_.get(), QUIBBIT_LEFT_PROXIMITY); }

  WiredQuibbit wired_;
  std::thread thread_;
};

struct BurstCase {
  const char* name;
  int lines_per_burst;
  int bursts;
};

class QuibbitIoBurstCases : public QuibbitIoBurst,
                            public ::testing::WithParamInterface<BurstCase> {};

TEST_P(QuibbitIoBurstCases, EveryLineIsAnsweredAndTheNewestIsRead) {
  const BurstCase& c = GetParam();
  start_thread();
  int sent = 0;
  for (int burst = 0; burst < c.bursts; ++burst) {
    SCOPED_TRACE(::testing::Message() << "burst " << burst);
    ASSERT_TRUE(feed_counted(sent, c.lines_per_burst));
    sent += c.lines_per_burst;
    ASSERT_TRUE(wired_.wait_for_lines(static_cast<std::size_t>(sent)));
    // The answers are out, so every line of the burst has been decoded: the last one counts.
    EXPECT_EQ(left_proximity(), (sent - 1) & 0xFF);
    // One answer per line, and none while nothing arrives.
    EXPECT_FALSE(wired_.wait_for_lines(static_cast<std::size_t>(sent) + 1, kQuiet));
  }
  EXPECT_EQ(_connector_dropped_lines(wired_.connector()), 0u);
  EXPECT_EQ(_connector_dropped_writes(wired_.connector()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Bursts, QuibbitIoBurstCases,
                         ::testing::Values(BurstCase{"Single", 1, 3}, BurstCase{"Pairs", 2, 5},
                                           BurstCase{"Twenty", 20, 2}, BurstCase{"Sixty", 60, 1}),
                         [](const ::testing::TestParamInfo<BurstCase>& info) {
                           return std::string(info.param.name);
                         });

// Far more lines than are held, waiting before the thread starts: whatever is dropped is
// counted, the rest answered, and the reading is the newest line's.
TEST_F(QuibbitIoBurst, FloodLeavesEveryLineAnsweredOrCountedAndReadsTheNewest) {
  constexpr int kFlood = 200;
  ASSERT_TRUE(feed_counted(0, kFlood));
  start_thread();
  ASSERT_TRUE(poll_until([&] {
    return wired_.lines().size() + _connector_dropped_lines(wired_.connector()) >=
           static_cast<std::size_t>(kFlood);
  }));
  EXPECT_FALSE(wired_.wait_for_lines(wired_.lines().size() + 1, kQuiet));
  EXPECT_EQ(wired_.lines().size() + _connector_dropped_lines(wired_.connector()),
            static_cast<std::size_t>(kFlood));
  EXPECT_EQ(left_proximity(), (kFlood - 1) & 0xFF);
  // After the flood, a single line is answered at once and read.
  const std::size_t before = wired_.lines().size();
  ASSERT_TRUE(feed_counted(0x5A, 1));
  ASSERT_TRUE(wired_.wait_for_lines(before + 1));
  EXPECT_EQ(left_proximity(), 0x5A);
}

}  // namespace
}  // namespace vantle::test
