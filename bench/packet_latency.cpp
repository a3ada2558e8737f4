// Time from a sensory line written by the virtual bridge to the motoring line that answers it,
// through the pseudo-terminal, the connector's line reader, the I/O thread's 5 ms poll, the
// decoder and the encoder. Prints p50, p99 and max over 1000 answered lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "sim/bridge/virtual_bridge.hpp"
#include "vantle/quibbit/quibbit_lifecycle.hpp"
#include "vantle/quibbit/quibbit_robot.hpp"
#include "vantle/robots/robot_devices.hpp"
#include "vantle/vantle.hpp"

namespace {

using namespace std::chrono_literals;
using vantle::sim::SteadyTime;

constexpr std::size_t kPackets = 1000;
constexpr auto kSensoryPeriod = 20ms;

double percentile(const std::vector<double>& sorted, double p) {
  const std::size_t at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
  return sorted[at];
}

}  // namespace

int main() {
  vantle::sim::BridgeOptions options;
  options.sensory_period = kSensoryPeriod;
  vantle::sim::VirtualBridge bridge(options);
  if (bridge.start() != 1) {
    std::fprintf(stderr, "cannot start the virtual bridge\n");
    return 1;
  }
  vantle::QuibbitRobot* robot = vantle::_quibbit_create(bridge.port_name().c_str());
  if (robot == nullptr || robot->ready.load() != 1) {
    std::fprintf(stderr, "the robot did not connect\n");
    vantle::dispose_all();
    return 1;
  }
  vantle::_robot_write(robot, vantle::QUIBBIT_LEFT_WHEEL, 50);

  bridge.clear_logs();
  const std::size_t first = bridge.sensory_sent();
  // A few spare lines: a line may go unanswered when two arrive within one poll.
  if (!bridge.wait_for_sensory(first + kPackets + 20, kSensoryPeriod * (kPackets + 20) * 2)) {
    std::fprintf(stderr, "the bridge stopped streaming\n");
  }
  bridge.set_paused(true);
  bridge.wait_for_injections(1s);
  std::this_thread::sleep_for(100ms);  // the answer to the last line arrives

  const std::vector<SteadyTime> sent = bridge.sensory_send_times();
  const std::vector<vantle::sim::MotoringRecord> answers = bridge.motoring_log();
  std::vector<double> latencies_ms;
  std::size_t unanswered = 0;
  std::size_t next = 0;
  for (std::size_t i = 0; i < sent.size() && latencies_ms.size() < kPackets; ++i) {
    const SteadyTime end = i + 1 < sent.size() ? sent[i + 1] : SteadyTime::max();
    while (next < answers.size() && answers[next].time < sent[i]) ++next;
    if (next < answers.size() && answers[next].time < end) {
      latencies_ms.push_back(
          std::chrono::duration<double, std::milli>(answers[next].time - sent[i]).count());
      ++next;
    } else {
      ++unanswered;
    }
  }
  vantle::dispose_all();
  bridge.stop();

  if (latencies_ms.empty()) {
    std::fprintf(stderr, "no answered lines\n");
    return 1;
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  std::printf("sensory line to motoring answer, %zu lines every %lld ms (%zu unanswered)\n",
              latencies_ms.size(), static_cast<long long>(kSensoryPeriod.count()), unanswered);
  std::printf("p50 %.3f ms  p99 %.3f ms  max %.3f ms  min %.3f ms\n",
              percentile(latencies_ms, 0.50), percentile(latencies_ms, 0.99), latencies_ms.back(),
              latencies_ms.front());
  return 0;
}
