// Soak run: ten robots on ten simulated bridges for a number of minutes (first argument, default
// 10), driven the way a user program drives them (a per-cycle function that steers every robot,
// the user's thread reading sensors). Every report interval it prints the process's CPU use, its
// resident memory, its threads, the sensory lines the bridges sent against the motoring lines
// that answered them, the reading lag (a sensor value changed on a bridge until the user's thread
// reads it) and the longest gap between two cycles. The bridges run in this process: their CPU
// and threads are counted too (one thread per bridge), their logs are kept short.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/bridge/virtual_bridge.hpp"
#include "vantle/vantle.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRobots = 10;

std::atomic<int64_t> last_cycle_ns{0};
std::atomic<int64_t> longest_gap_ns{0};
std::atomic<int64_t> cycles{0};
vantle::Quibbit* handles[kRobots] = {};

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// The per-cycle function: notes the gap since the previous cycle and steers every robot.
void on_cycle(void*) {
  const int64_t now = now_ns();
  const int64_t previous = last_cycle_ns.exchange(now);
  if (previous != 0) {
    const int64_t gap = now - previous;
    int64_t longest = longest_gap_ns.load();
    while (gap > longest && !longest_gap_ns.compare_exchange_weak(longest, gap)) {
    }
  }
  const int64_t n = cycles.fetch_add(1);
  for (int i = 0; i < kRobots; ++i) {
    if (handles[i] == nullptr) continue;
    const double speed = static_cast<double>((n / 50 + i) % 41) - 20.0;
    handles[i]->wheels(speed, -speed);
    handles[i]->leds(static_cast<int32_t>((n / 25 + i) % 8), i % 8);
  }
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long status_field(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == name) {
      long value = 0;
      status >> value;
      return value;
    }
    status.ignore(1 << 16, '\n');
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
  const auto duration = std::chrono::duration<double>(minutes * 60.0);
  const auto interval = minutes <= 3.0 ? 15s : 60s;

  std::vector<std::unique_ptr<vantle::sim::VirtualBridge>> bridges;
  for (int i = 0; i < kRobots; ++i) {
    vantle::sim::BridgeOptions options;
    options.address = "00000000000" + std::to_string(i);
    // The bridges' own logs would otherwise grow for the first hour and hide the library's memory.
    options.log_capacity = 64;
    bridges.push_back(std::make_unique<vantle::sim::VirtualBridge>(options));
    if (bridges.back()->start() != 1) {
      std::fprintf(stderr, "soak: cannot start bridge %d\n", i);
      return 1;
    }
  }
  for (int i = 0; i < kRobots; ++i) {
    handles[i] = vantle::quibbit_create_port(bridges[i]->port_name().c_str());
  }
  vantle::wait_until_ready();
  vantle::set_executable(on_cycle, nullptr);

  std::printf("soak: %d robots for %.1f min\n", kRobots, minutes);
  std::printf("%8s %6s %9s %7s %12s %12s %9s %9s %8s\n", "time_s", "cpu_%", "rss_kb", "threads",
              "sensory_sent", "answered", "lag_avg_ms", "lag_max_ms", "gap_ms");
  const auto start = Clock::now();
  auto next_report = start + interval;
  double cpu_before = cpu_seconds();
  auto wall_before = start;
  double lag_sum = 0.0;
  double lag_max = 0.0;
  long lag_count = 0;
  int value = 1;
  long rss_first = -1;
  long rss_last = -1;
  int64_t gap_max_overall = 0;

  while (Clock::now() - start < duration) {
    // Reading lag: one bridge changes its proximity; the user's thread polls until it reads it.
    const int robot = value % kRobots;
    const int proximity = value % 200 + 1;
    const auto changed = Clock::now();
    bridges[robot]->set_proximity(proximity, proximity);
    while (handles[robot]->left_proximity() != proximity && Clock::now() - changed < 2s) {
      vantle::wait(1);
    }
    const double lag = std::chrono::duration<double, std::milli>(Clock::now() - changed).count();
    lag_sum += lag;
    lag_max = std::max(lag_max, lag);
    ++lag_count;
    ++value;
    vantle::wait(50);

    if (Clock::now() >= next_report) {
      const auto wall = Clock::now();
      const double cpu = cpu_seconds();
      const double wall_s = std::chrono::duration<double>(wall - wall_before).count();
      std::size_t sent = 0;
      std::size_t answered = 0;
      for (const auto& bridge : bridges) {
        sent += bridge->sensory_sent();
        answered += bridge->valid_motoring_count();
      }
      const long rss = status_field("VmRSS:");
      if (rss_first < 0) rss_first = rss;
      rss_last = rss;
      const int64_t gap = longest_gap_ns.exchange(0);
      gap_max_overall = std::max(gap_max_overall, gap);
      std::printf("%8.0f %6.1f %9ld %7ld %12zu %12zu %9.1f %9.1f %8.1f\n",
                  std::chrono::duration<double>(wall - start).count(),
                  100.0 * (cpu - cpu_before) / wall_s, rss, status_field("Threads:"), sent,
                  answered, lag_count > 0 ? lag_sum / static_cast<double>(lag_count) : 0.0, lag_max,
                  static_cast<double>(gap) / 1e6);
      std::fflush(stdout);
      cpu_before = cpu;
      wall_before = wall;
      lag_sum = 0.0;
      lag_max = 0.0;
      lag_count = 0;
      next_report += interval;
    }
  }
  std::printf(
      "soak: rss %ld kB at the first report, %ld kB at the last; longest cycle gap %.1f ms\n",
      rss_first, rss_last, static_cast<double>(gap_max_overall) / 1e6);
  vantle::set_executable(nullptr, nullptr);
  vantle::dispose_all();
  for (auto& bridge : bridges) bridge->stop();
  return 0;
}
