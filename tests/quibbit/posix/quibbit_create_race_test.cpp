// Creation from several threads at once and the readiness count after a single dispose: each
// creation gets a slot of its own, no more than ten robots come to be, nothing is released twice
// (dispose_all afterwards, under the sanitizers), and disposing a robot that never reported in
// does not leave wait_until_ready waiting for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <vantle/vantle.hpp>

#include "sim/bridge/virtual_bridge.hpp"
#include "support/poll.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;

// A port that does not exist: creation prints its message and returns at once.
constexpr char kMissingPort[] = "/nonexistent/vantle-create-race";

class QuibbitCreateRace : public ::testing::Test {
 protected:
  void SetUp() override { ::testing::internal::CaptureStdout(); }
  void TearDown() override {
    dispose_all();
    ::testing::internal::GetCapturedStdout();
  }
};

// Starts `threads` creations at the same moment; the handles they got, null ones included.
std::vector<std::unique_ptr<Quibbit>> create_at_once(int32_t threads) {
  std::vector<std::unique_ptr<Quibbit>> handles(static_cast<std::size_t>(threads));
  std::atomic<int32_t> waiting{0};
  std::vector<std::thread> creators;
  for (int32_t t = 0; t < threads; ++t) {
    creators.emplace_back([&, t] {
      waiting.fetch_add(1);
      while (waiting.load() < threads) {
      }
      handles[static_cast<std::size_t>(t)].reset(quibbit_create_port(kMissingPort));
    });
  }
  for (std::thread& creator : creators) creator.join();
  return handles;
}

// Disposes every robot through its own handle, all at once (each dispose pauses a while).
void dispose_at_once(const std::vector<std::unique_ptr<Quibbit>>& handles) {
  std::vector<std::thread> disposers;
  for (const auto& handle : handles) {
    if (handle != nullptr) disposers.emplace_back([&handle] { handle->dispose(); });
  }
  for (std::thread& disposer : disposers) disposer.join();
}

std::vector<int32_t> indices_of(const std::vector<std::unique_ptr<Quibbit>>& handles) {
  std::vector<int32_t> indices;
  for (const auto& handle : handles) {
    if (handle != nullptr) indices.push_back(handle->get_index());
  }
  std::sort(indices.begin(), indices.end());
  return indices;
}

TEST_F(QuibbitCreateRace, TwoThreadsCreatingAtOnceGetTwoSlots) {
  for (int32_t round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::unique_ptr<Quibbit> first(quibbit_create_port(kMissingPort));
    ASSERT_NE(first, nullptr);
    auto handles = create_at_once(2);
    EXPECT_EQ(indices_of(handles), (std::vector<int32_t>{1, 2}));
    // Both robots are there, each in its own slot.
    for (const auto& handle : handles) {
      ASSERT_NE(handle, nullptr);
      EXPECT_STREQ(handle->get_name(), "Quibbit");
    }
    handles.push_back(std::move(first));
    dispose_at_once(handles);
    dispose_all();
  }
}

TEST_F(QuibbitCreateRace, ManyThreadsCreatingAtOnceMakeTenRobotsAtMost) {
  const auto handles = create_at_once(13);
  std::vector<int32_t> expected(10);
  for (int32_t i = 0; i < 10; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(indices_of(handles), expected);
  for (const auto& handle : handles) {
    if (handle != nullptr) {
      EXPECT_STREQ(handle->get_name(), "Quibbit");
    }
  }
  // And no eleventh later, even with the robots disposed one by one.
  dispose_at_once(handles);
  std::unique_ptr<Quibbit> eleventh(quibbit_create_port(kMissingPort));
  EXPECT_EQ(eleventh, nullptr);
}

TEST_F(QuibbitCreateRace, DisposingARobotThatNeverReportedInSettlesReadiness) {
  sim::VirtualBridge bridge;
  bridge.set_mode(sim::BridgeMode::NoRobot);
  ASSERT_EQ(bridge.start(), 1);
  std::unique_ptr<Quibbit> alone(quibbit_create_port(bridge.port_name().c_str()));
  ASSERT_NE(alone, nullptr);
  std::unique_ptr<Quibbit> missing(quibbit_create_port(kMissingPort));
  ASSERT_NE(missing, nullptr);
  alone->dispose();
  std::atomic<int32_t> ready{0};
  std::thread waiter([&] {
    wait_until_ready();
    ready.store(1);
  });
  const bool returned = poll_until([&] { return ready.load() == 1; });
  EXPECT_TRUE(returned);
  if (!returned) dispose_all();  // releases the waiter
  waiter.join();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Quibbit[0] Not connected"), std::string::npos) << out;
  ::testing::internal::CaptureStdout();
}

}  // namespace
}  // namespace vantle::test
