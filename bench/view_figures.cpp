// The link with the live page open: one simulated robot on a pseudo-terminal, driven by the
// library through its public header, with 0 and then 4 viewers reading every frame the page
// server sends (as open browser tabs do). Prints the interval between the sensory lines the
// robot sends and the answer latency (sensory line out, motoring line back), so that the two
// rows can be compared: viewers must not disturb the robots' timing.
//
// Usage: bench-view-figures [seconds per run, default 15]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/bridge/virtual_bridge.hpp"
#include "sim/bridge/world_link.hpp"
#include "sim/view/view_net.hpp"
#include "sim/view/view_server.hpp"
#include "sim/world/world.hpp"
#include "sim/world/world_catalog.hpp"
#include "vantle/vantle.hpp"

namespace {

using namespace vantle::sim;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1.0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

double mean(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return values.empty() ? -1.0 : sum / static_cast<double>(values.size());
}

// A page that reads everything it is sent, as fast as it comes; counts the frames.
void viewer(int port, std::atomic<bool>& stop, std::atomic<long>& frames) {
  try {
    net::asio::io_context io;
    net::websocket::stream<net::tcp::socket> ws(io);
    ws.next_layer().connect(
        {net::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    ws.set_option(net::websocket::stream_base::decorator(
        [origin](net::websocket::request_type& r) { r.set(net::http::field::origin, origin); }));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/live");
    net::beast::flat_buffer buffer;
    while (!stop.load(std::memory_order_acquire)) {
      ws.read(buffer);
      buffer.consume(buffer.size());
      frames.fetch_add(1, std::memory_order_relaxed);
    }
  } catch (const std::exception&) {
    // The server closed at the end of the run.
  }
}

struct Figures {
  std::vector<double> intervals;  // ms
  std::vector<double> answers;    // ms
  long frames = 0;
};

Figures run(int viewers, double seconds) {
  WorldSetup setup;
  world_catalog_setup("board", 1, setup);
  World world(std::move(setup));
  WorldLink link(world, Clock::now());
  BridgeOptions options;
  options.log_capacity = 1000000;
  auto bridge = std::make_unique<VirtualBridge>(std::move(options));
  link.attach(*bridge, 0);
  if (bridge->start() != 1) std::exit(3);
  ViewServer server(link);
  std::string error;
  if (server.open(0, error) == 0) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(3);
  }
  server.start();
  std::atomic<bool> stop{false};
  std::atomic<long> frames{0};
  std::vector<std::thread> pages;
  for (int k = 0; k < viewers; ++k) {
    pages.emplace_back([&] { viewer(server.port(), stop, frames); });
  }
  if (vantle::quibbit_create_port(bridge->port_name().c_str()) == nullptr) std::exit(3);
  vantle::quibbit_wheels(30, 30);
  vantle::wait(1000);
  bridge->clear_logs();
  frames.store(0);
  vantle::wait(static_cast<int32_t>(seconds * 1000.0));
  const std::vector<SteadyTime> sent = bridge->sensory_send_times();
  const std::vector<MotoringRecord> answers = bridge->motoring_log();
  Figures f;
  f.frames = frames.load();
  vantle::dispose_all();
  stop.store(true, std::memory_order_release);
  server.finish(0);
  for (std::thread& page : pages) page.join();
  bridge->stop();
  auto ms = [](SteadyTime a, SteadyTime b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  for (std::size_t k = 1; k < sent.size(); ++k) f.intervals.push_back(ms(sent[k - 1], sent[k]));
  // Each sensory line's answer: the first motoring line after it, before the next one.
  std::size_t m = 0;
  for (std::size_t k = 0; k + 1 < sent.size(); ++k) {
    while (m < answers.size() && answers[m].time < sent[k]) ++m;
    if (m < answers.size() && answers[m].time < sent[k + 1]) {
      f.answers.push_back(ms(sent[k], answers[m].time));
    }
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 15.0;
  std::printf(
      "| viewers | sensory lines | interval mean | interval p99 | answer p50 | answer p99 |"
      " frames per viewer per s |\n|---|---|---|---|---|---|---|\n");
  for (int viewers : {0, 4}) {
    const Figures f = run(viewers, seconds);
    std::printf("| %d | %zu | %.2f ms | %.2f ms | %.2f ms | %.2f ms | %.1f |\n", viewers,
                f.intervals.size() + 1, mean(f.intervals), percentile(f.intervals, 0.99),
                percentile(f.answers, 0.5), percentile(f.answers, 0.99),
                viewers == 0 ? 0.0 : static_cast<double>(f.frames) / viewers / seconds);
    std::fflush(stdout);
  }
  return 0;
}
