// The platform sleep: a waker ends a long sleep at once and stays woken, and a sleep without one
// lasts at least its time.
#include "vantle/platform/sleep.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/poll.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;

TEST(PlatformSleep, WakerEndsASleepAtOnceAndStaysWoken) {
  PlatformWaker* waker = _platform_waker_create();
  ASSERT_NE(waker, nullptr);
  std::atomic<bool> done{false};
  std::thread sleeper([&] {
    _platform_sleep(600.0, waker);
    done.store(true);
  });
  _platform_waker_wake(waker);
  EXPECT_TRUE(poll_until([&] { return done.load(); }, 10s));
  sleeper.join();
  // Later sleeps on a woken waker return at once too: a shutdown cannot be missed.
  const auto start = std::chrono::steady_clock::now();
  _platform_sleep(600.0, waker);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  _platform_waker_dispose(waker);
}

TEST(PlatformSleep, SleepLastsAtLeastItsTime) {
  PlatformWaker* waker = _platform_waker_create();
  for (PlatformWaker* w : {static_cast<PlatformWaker*>(nullptr), waker}) {
    SCOPED_TRACE(w == nullptr ? "without a waker" : "with an unwoken waker");
    const auto start = std::chrono::steady_clock::now();
    _platform_sleep(0.02, w);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  }
  const auto start = std::chrono::steady_clock::now();
  for (double nothing : {0.0, -1.0}) _platform_sleep(nothing, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  _platform_waker_wake(nullptr);
  _platform_waker_dispose(nullptr);
  _platform_waker_dispose(waker);
}

}  // namespace
}  // namespace vantle::test
