// Runs the 20 ms cycle for ten seconds with one do-nothing robot and prints the mean cycle period
// and how late each cycle started against its due time t0 + 0.02 k (50th and 99th percentile).
// The goal: mean period within 0.5% of 20 ms, lateness bounded by the 5 ms poll.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "vantle/platform/clock.hpp"
#include "vantle/robots/robot.hpp"
#include "vantle/runtime/runner.hpp"
#include "vantle/vantle.hpp"

namespace {

using vantle::Robot;

constexpr int32_t kMaxCycles = 1024;
constexpr auto kRunTime = std::chrono::seconds(10);

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The runner's first clock read sets its schedule origin t0; the bench notes it.
std::atomic<int32_t> clock_reads{0};
std::atomic<double> schedule_origin{0.0};
double observing_clock() {
  const double now = steady_seconds();
  if (clock_reads.fetch_add(1) == 0) schedule_origin.store(now);
  return now;
}

std::atomic<int32_t> cycle_count{0};
double cycle_start[kMaxCycles];

void on_sensory(Robot*) {
  const int32_t i = cycle_count.load(std::memory_order_relaxed);
  if (i < kMaxCycles) cycle_start[i] = steady_seconds();
  cycle_count.store(i + 1, std::memory_order_release);
}
void on_dispose(Robot* robot) {
  vantle::_runner_remove_robot(robot);
  vantle::_robot_release_names(robot);
  delete[] robot->packet;
  robot->packet = nullptr;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

}  // namespace

int main() {
  vantle::_clock_set_monotonic_source(&observing_clock);
  Robot robot;
  vantle::_robot_init(&robot, 0, "Bench", 55);
  robot.update_sensory_device_state = on_sensory;
  robot.dispose = on_dispose;
  robot.enabled.store(1);
  vantle::_runner_add_robot(&robot);
  vantle::_runner_start();
  std::this_thread::sleep_for(kRunTime);
  vantle::dispose_all();

  const int32_t cycles = std::min(cycle_count.load(std::memory_order_acquire), kMaxCycles);
  if (cycles < 2) {
    std::printf("too few cycles: %d\n", cycles);
    return 1;
  }
  const double t0 = schedule_origin.load();
  std::vector<double> lateness_ms;
  for (int32_t k = 0; k < cycles; ++k) {
    lateness_ms.push_back((cycle_start[k] - (t0 + vantle::CYCLE_PERIOD * k)) * 1000.0);
  }
  const double mean_ms = (cycle_start[cycles - 1] - cycle_start[0]) / (cycles - 1) * 1000.0;
  std::printf("cycles: %d in %lld s\n", cycles, static_cast<long long>(kRunTime.count()));
  std::printf("mean cycle period: %.4f ms (%+.3f%% of 20 ms)\n", mean_ms,
              (mean_ms - 20.0) / 20.0 * 100.0);
  std::printf("start lateness: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
              percentile(lateness_ms, 0.50), percentile(lateness_ms, 0.99),
              *std::max_element(lateness_ms.begin(), lateness_ms.end()));
  return 0;
}
