// The floor under the library's CPU figure: the least any design with one thread per robot can
// cost when it answers every sensory line at once. N bare threads each wait for bytes on a
// pseudo-terminal (poll), read them and write a 54-byte answer; N peers send a 55-byte line every
// 20 ms. Prints the CPU of the answering threads only, as bench-link-figures does for the
// library's threads, so that the two figures can be compared on the same machine.
//
// Usage: bench-pty-floor [threads, default 10] [seconds, default 8]
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::atomic<bool> stopping{false};

long long cpu_ns(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  long long on_cpu = 0;
  in >> on_cpu;
  return on_cpu;
}

struct Pair {
  int master = -1;
  int slave = -1;
};

bool open_pair(Pair* pair) {
  pair->master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (pair->master < 0 || grantpt(pair->master) != 0 || unlockpt(pair->master) != 0) return false;
  const char* name = ptsname(pair->master);
  if (name == nullptr) return false;
  pair->slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  return pair->slave >= 0;
}

void answer(int fd, std::atomic<int>* tid) {
  tid->store(static_cast<int>(gettid()));
  char in[256];
  char out[54];
  std::fill(out, out + 53, '0');
  out[53] = '\r';
  while (!stopping.load()) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    if (read(fd, in, sizeof in) > 0 && write(fd, out, sizeof out) < 0) return;
  }
}

void stream(int fd) {
  char line[55];
  std::fill(line, line + 54, '1');
  line[54] = '\r';
  char drain[256];
  auto due = std::chrono::steady_clock::now();
  while (!stopping.load()) {
    due += 20ms;
    std::this_thread::sleep_until(due);
    if (write(fd, line, sizeof line) < 0) return;
    while (read(fd, drain, sizeof drain) > 0) {
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int seconds = argc > 2 ? std::max(2, std::atoi(argv[2])) : 8;
  std::vector<Pair> pairs(static_cast<size_t>(count));
  for (Pair& pair : pairs) {
    if (!open_pair(&pair)) {
      std::fprintf(stderr, "no pseudo-terminal\n");
      return 1;
    }
  }
  std::vector<std::atomic<int>> tids(pairs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < pairs.size(); ++i) {
    threads.emplace_back(answer, pairs[i].slave, &tids[i]);
    threads.emplace_back(stream, pairs[i].master);
  }
  std::this_thread::sleep_for(1s);
  auto total = [&] {
    long long sum = 0;
    for (const auto& tid : tids) sum += cpu_ns(tid.load());
    return sum;
  };
  const long long before = total();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long long after = total();
  stopping.store(true);
  for (std::thread& thread : threads) thread.join();
  std::printf("bare answering threads, %d on pseudo-terminals: %.2f %% of one core\n", count,
              static_cast<double>(after - before) / 1e9 / seconds * 100.0);
  return 0;
}
