// The link figures, measured from outside the library as a user program sees it (only the public
// header), with 1 and 10 robots on pseudo-terminals each streaming a sensory line every 20 ms:
// cycle-start lateness against the schedule, mean cycle period, answer latency (sensory line in,
// motoring line out, paired per line), command to first motoring line carrying it, CPU of the
// library's threads, memory growth, unanswered lines, dispose_all while the ports accept no bytes
// and Ctrl+C in the same state. Prints one table.
//
// Usage: bench-link-figures [seconds per run, default 15]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/bridge/virtual_bridge.hpp"
#include "vantle/vantle.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vantle::sim::SteadyTime;

// Each bridge streams at this period; the lateness sums in run() carry the library's own 20 ms
// cycle separately, as the literal 20.0.
constexpr auto kSensoryPeriod = 20ms;
// Room for 4000 s of cycles at 20 ms each (200000 x 0.02), reserved up front so that recording
// never allocates.
constexpr std::size_t kMaxCycles = 200000;
// Shared by the dispose and Ctrl+C measurements. The printed text "hangs (> 5000 ms)" repeats this
// value as a literal in two places, so change them together.
constexpr auto kHangLimit = 5s;

double ms_between(SteadyTime from, SteadyTime to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1.0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Cycle starts, recorded by the executable without allocating.
std::vector<SteadyTime> cycle_times(kMaxCycles);
// Keeps counting past kMaxCycles while the surplus times are dropped, so run() clamps it before
// using it as a length.
std::atomic<std::size_t> cycle_index{0};
std::atomic<bool> recording{false};

// The acquire load pairs with the release store in run(): a cycle that sees recording switched on
// also sees the index already reset to 0.
void record_cycle(void*) {
  if (!recording.load(std::memory_order_acquire)) return;
  const std::size_t i = cycle_index.fetch_add(1, std::memory_order_relaxed);
  if (i < kMaxCycles) cycle_times[i] = Clock::now();
}

// The kernel's thread id, which is also the name of the thread's directory under /proc/self/task,
// so cpu_ns_except can match it.
int current_tid() {
  return static_cast<int>(gettid());
}

// Nanoseconds on the CPU of every thread of this process except the ones named.
long long cpu_ns_except(const std::set<int>& excluded) {
  long long total = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    const int tid = std::atoi(entry->d_name);
    // "." and ".." convert to 0 and are skipped here, as is a slot in the excluded set that still
    // holds 0.
    if (tid <= 0 || excluded.count(tid) != 0) continue;
    std::ifstream in("/proc/self/task/" + std::string(entry->d_name) + "/schedstat");
    long long on_cpu = 0;
    // The first field of schedstat is the time spent on the CPU in nanoseconds. A thread that ends
    // between the listing and the read adds nothing.
    if (in >> on_cpu) total += on_cpu;
  }
  closedir(dir);
  return total;
}

long rss_kb() {
  std::ifstream in("/proc/self/statm");
  long size = 0;
  long resident = 0;
  in >> size >> resident;
  // statm counts in pages; with 4096-byte pages the factor is 4.
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The results of one run(). A figure left at -1 had no samples and prints as "n/a"; the memory
// growth and the unanswered count are printed as they are, so they start at 0.
struct Figures {
  double lateness_p50 = -1, lateness_p99 = -1, period_mean = -1;
  double answer_p50 = -1, answer_p99 = -1, answer_max = -1;
  double command_p50 = -1, command_p99 = -1;
  double cpu_percent = -1;
  long rss_growth_kb = 0;
  long long unanswered = 0;
  double dispose_ms = -1;
  bool dispose_hung = false;
};

// Pairs each motoring line with the sensory line it answers, in order, from the first sensory
// line of the window on.
void answer_latencies(const std::vector<SteadyTime>& sent,
                      const std::vector<vantle::sim::MotoringRecord>& answers, SteadyTime from,
                      SteadyTime to, std::vector<double>* out, long long* unanswered) {
  std::size_t s = 0;
  while (s < sent.size() && sent[s] < from) ++s;
  std::size_t a = 0;
  while (a < answers.size() && answers[a].time < sent[std::min(s, sent.size() - 1)]) ++a;
  long long paired = 0;
  long long expected = 0;
  // Both indices advance together, so lines and answers pair by position. With 5 lines in the
  // window and only 4 answers from the first one on, 4 latencies are appended and 1 line counts as
  // unanswered. Both outputs accumulate, which lets run() pool several bridges.
  for (; s < sent.size() && sent[s] < to; ++s, ++a) {
    ++expected;
    if (a >= answers.size()) continue;
    out->push_back(ms_between(sent[s], answers[a].time));
    ++paired;
  }
  *unanswered += expected - paired;
}

// Measures in a fixed order: start bridges and robots, let them settle, record while sending
// commands, evaluate the logs, then stall the ports and time the disposal. It ends with
// dispose_all, so the next call can build its own set of robots.
Figures run(int robots, std::chrono::seconds duration) {
  Figures figures;
  std::vector<std::unique_ptr<vantle::sim::VirtualBridge>> bridges;
  // Atomics cannot be moved, so each lives on the heap; its address stays valid for the callback
  // while the vector grows.
  std::vector<std::unique_ptr<std::atomic<int>>> bridge_tids;
  for (int i = 0; i < robots; ++i) {
    vantle::sim::BridgeOptions options;
    options.sensory_period = kSensoryPeriod;
    // Starting at 10 keeps the suffix two digits wide for up to 90 robots, so the addresses differ
    // but have equal length.
    options.address = "00AABBCC00" + std::to_string(10 + i);
    auto bridge = std::make_unique<vantle::sim::VirtualBridge>(options);
    auto tid = std::make_unique<std::atomic<int>>(0);
    std::atomic<int>* tid_slot = tid.get();
    // The callback stores the id of the thread that runs it, once, so that the bridge's CPU time
    // can be left out of the library's.
    bridge->set_packet_callback([tid_slot](vantle::sim::PacketContext&) {
      if (tid_slot->load(std::memory_order_relaxed) == 0) tid_slot->store(current_tid());
    });
    if (bridge->start() != 1) {
      std::fprintf(stderr, "cannot start a virtual bridge\n");
      std::exit(1);
    }
    bridges.push_back(std::move(bridge));
    bridge_tids.push_back(std::move(tid));
  }
  for (auto& bridge : bridges) {
    if (vantle::quibbit_create_port(bridge->port_name().c_str()) == nullptr) {
      std::fprintf(stderr, "cannot create a robot\n");
      std::exit(1);
    }
  }
  vantle::set_executable(&record_cycle, nullptr);
  // Start-up stays out of the window, and the packet callbacks get time to fill the thread id
  // slots read just below.
  std::this_thread::sleep_for(1s);

  // The calling thread sends the commands and is no part of the library, so its time is left out
  // too.
  std::set<int> excluded{current_tid()};
  for (auto& tid : bridge_tids) excluded.insert(tid->load());
  for (auto& bridge : bridges) bridge->clear_logs();
  cycle_index.store(0);
  const long rss_before = rss_kb();
  const long long cpu_before = cpu_ns_except(excluded);
  const SteadyTime start = Clock::now();
  recording.store(true, std::memory_order_release);

  // Commands from the user's thread at irregular moments, each a new wheel speed.
  struct Command {
    SteadyTime time;
    int value;
  };
  std::vector<Command> commands;
  int value = 1;
  unsigned seed = 12345;
  while (Clock::now() - start < duration) {
    seed = seed * 1103515245u + 12345u;
    // The pause is 60 to 109 ms, and the fixed seed repeats the same sequence in each run.
    std::this_thread::sleep_for(std::chrono::milliseconds(60 + (seed >> 16) % 50));
    // Runs 2, 3, ... 90, 1, 2 and so on. Neighbouring commands always differ, so a line still
    // carrying the previous speed is not taken for the new one.
    value = value % 90 + 1;
    // The time is taken before the call, so the latency includes the call itself.
    commands.push_back({Clock::now(), value});
    vantle::quibbit_wheels(value, value);
  }
  recording.store(false, std::memory_order_release);
  const SteadyTime end = Clock::now();
  const long long cpu_after = cpu_ns_except(excluded);
  const long rss_after = rss_kb();
  std::this_thread::sleep_for(100ms);  // the answers to the last lines arrive

  const std::size_t cycles = std::min(cycle_index.load(), kMaxCycles);
  if (cycles > 2) {
    // The schedule's origin as seen from outside: the earliest start less its k periods.
    double origin = 1e300;
    // Example: starts at 0, 18 and 41 ms less 0, 20 and 40 give 0, -2 and 1, so the origin is -2
    // and the latenesses are 2, 0 and 3 ms. The least late cycle defines zero; a delay common to
    // all cycles does not show.
    for (std::size_t k = 0; k < cycles; ++k) {
      origin = std::min(origin, ms_between(cycle_times[0], cycle_times[k]) - 20.0 * k);
    }
    std::vector<double> lateness;
    for (std::size_t k = 0; k < cycles; ++k) {
      lateness.push_back(ms_between(cycle_times[0], cycle_times[k]) - 20.0 * k - origin);
    }
    figures.lateness_p50 = percentile(lateness, 0.5);
    figures.lateness_p99 = percentile(lateness, 0.99);
    // n starts enclose n - 1 periods.
    figures.period_mean = ms_between(cycle_times[0], cycle_times[cycles - 1]) / (cycles - 1);
  }

  std::vector<double> answers;
  for (auto& bridge : bridges) {
    answer_latencies(bridge->sensory_send_times(), bridge->motoring_log(), start, end, &answers,
                     &figures.unanswered);
  }
  figures.answer_p50 = percentile(answers, 0.5);
  figures.answer_p99 = percentile(answers, 0.99);
  figures.answer_max = percentile(answers, 1.0);

  // The command call names no robot, and only the first bridge's log is searched for its speed.
  const std::vector<vantle::sim::MotoringRecord> log = bridges[0]->motoring_log();
  std::vector<double> to_wire;
  for (const Command& command : commands) {
    for (const auto& record : log) {
      // The first valid line after the command with its speed ends the search. A command whose
      // speed never appears adds no sample.
      if (record.time > command.time && record.valid && record.state.left_wheel == command.value) {
        to_wire.push_back(ms_between(command.time, record.time));
        break;
      }
    }
  }
  figures.command_p50 = percentile(to_wire, 0.5);
  figures.command_p99 = percentile(to_wire, 0.99);
  // Both times are in nanoseconds: 150 ms of CPU over 15 s gives 1%. Several busy threads can
  // exceed 100%.
  figures.cpu_percent = 100.0 * static_cast<double>(cpu_after - cpu_before) /
                        std::chrono::duration<double, std::nano>(end - start).count();
  figures.rss_growth_kb = rss_after - rss_before;

  // Stall every port's output (as a bridge holding CTS low would), then dispose.
  std::vector<int> stalled;
  for (auto& bridge : bridges) {
    const int fd = open(bridge->port_name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
      // Suspends output on the terminal itself, not just on this descriptor, so the library's
      // writes to the same port are held as well.
      tcflow(fd, TCOOFF);
      stalled.push_back(fd);
    }
  }
  std::this_thread::sleep_for(300ms);
  std::atomic<bool> disposed{false};
  const SteadyTime dispose_start = Clock::now();
  // Disposal runs on its own thread so that this one can stop waiting at kHangLimit.
  std::thread disposer([&] {
    vantle::dispose_all();
    disposed.store(true);
  });
  while (!disposed.load() && Clock::now() - dispose_start < kHangLimit) {
    std::this_thread::sleep_for(1ms);
  }
  figures.dispose_ms = ms_between(dispose_start, Clock::now());
  figures.dispose_hung = !disposed.load();
  // Output must resume before the join: a disposal blocked on a stalled port could otherwise keep
  // join() waiting forever.
  for (int fd : stalled) tcflow(fd, TCOON);
  disposer.join();
  for (int fd : stalled) close(fd);
  for (auto& bridge : bridges) bridge->stop();
  return figures;
}

// Ctrl+C while the port accepts no bytes, in a child process: milliseconds to its end and its
// exit status, or a hang.
void interrupt_figure(double* ms, int* status, bool* hung) {
  int ready[2];
  if (pipe(ready) != 0) return;
  const pid_t child = fork();
  if (child == 0) {
    vantle::sim::VirtualBridge bridge;
    if (bridge.start() != 1) _exit(3);
    if (vantle::quibbit_create_port(bridge.port_name().c_str()) == nullptr) _exit(3);
    const int fd = open(bridge.port_name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    tcflow(fd, TCOOFF);
    std::this_thread::sleep_for(300ms);
    (void)!write(ready[1], "r", 1);
    // The child does nothing more on its own; the signal has to end it.
    for (;;) std::this_thread::sleep_for(1s);
  }
  // Waits for the child's byte, so the clock starts only once its port is stalled.
  char byte = 0;
  (void)!read(ready[0], &byte, 1);
  const SteadyTime start = Clock::now();
  kill(child, SIGINT);
  int wstatus = 0;
  *hung = true;
  while (Clock::now() - start < kHangLimit) {
    if (waitpid(child, &wstatus, WNOHANG) == child) {
      *hung = false;
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  *ms = ms_between(start, Clock::now());
  // SIGKILL cannot be caught, so the wait that follows returns and reaps the child. An end by
  // signal gives status -1.
  if (*hung) {
    kill(child, SIGKILL);
    waitpid(child, &wstatus, 0);
  }
  *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  close(ready[0]);
  close(ready[1]);
}

std::string fixed(double value, int digits = 2) {
  // Negative marks a missing measurement; the real durations and percentages are not negative.
  if (value < 0) return "n/a";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

std::string dispose_text(const Figures& f) {
  return f.dispose_hung ? "hangs (> 5000 ms)" : fixed(f.dispose_ms, 1) + " ms";
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number converts to 0 and is raised to 2 s.
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 15;
  // Keeps output line by line even into a pipe or file, where stdio would otherwise hold back
  // whole blocks.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // The interrupt figure forks, so it runs before any thread exists.
  double interrupt_ms = -1;
  int interrupt_status = -1;
  bool interrupt_hung = false;
  interrupt_figure(&interrupt_ms, &interrupt_status, &interrupt_hung);
  const Figures one = run(1, std::chrono::seconds(seconds));
  const Figures ten = run(10, std::chrono::seconds(seconds));

  std::printf("\n| Figure | 1 robot | 10 robots |\n|---|---|---|\n");
  // The temporary strings live until the printf call ends, so their c_str() pointers stay valid
  // for it.
  std::printf("| cycle start lateness p50 / p99 (ms) | %s / %s | %s / %s |\n",
              fixed(one.lateness_p50).c_str(), fixed(one.lateness_p99).c_str(),
              fixed(ten.lateness_p50).c_str(), fixed(ten.lateness_p99).c_str());
  std::printf("| mean cycle period (ms) | %s | %s |\n", fixed(one.period_mean, 4).c_str(),
              fixed(ten.period_mean, 4).c_str());
  std::printf("| answer latency p50 / p99 / max (ms) | %s / %s / %s | %s / %s / %s |\n",
              fixed(one.answer_p50).c_str(), fixed(one.answer_p99).c_str(),
              fixed(one.answer_max).c_str(), fixed(ten.answer_p50).c_str(),
              fixed(ten.answer_p99).c_str(), fixed(ten.answer_max).c_str());
  std::printf("| command to wire p50 / p99 (ms) | %s / %s | %s / %s |\n",
              fixed(one.command_p50).c_str(), fixed(one.command_p99).c_str(),
              fixed(ten.command_p50).c_str(), fixed(ten.command_p99).c_str());
  std::printf("| library CPU (%% of one core) | %s | %s |\n", fixed(one.cpu_percent).c_str(),
              fixed(ten.cpu_percent).c_str());
  std::printf("| RSS growth (KiB); unanswered lines | %ld; %lld | %ld; %lld |\n", one.rss_growth_kb,
              one.unanswered, ten.rss_growth_kb, ten.unanswered);
  std::printf("| dispose_all, output stalled | %s | %s |\n", dispose_text(one).c_str(),
              dispose_text(ten).c_str());
  std::printf("| Ctrl+C, output stalled (1 robot) | %s | |\n",
              interrupt_hung ? "hangs (> 5000 ms)"
                             : (fixed(interrupt_ms, 1) + " ms, exit status " +
                                std::to_string(interrupt_status))
                                   .c_str());
  std::printf("\n%d s per run, sensory line every %lld ms per robot\n", seconds,
              static_cast<long long>(kSensoryPeriod.count()));
  return 0;
}
