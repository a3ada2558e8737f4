// Waiting on other threads in tests: poll a condition with a deadline instead of sleeping and then
// asserting.
#pragma once

#include <chrono>
#include <thread>

namespace vantle::test {

// Polls the condition every millisecond for up to the given time; true once it held.
template <typename Condition>
bool poll_until(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vantle::test
