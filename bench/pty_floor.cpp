// The floor under the library's CPU figure: the least any design with one thread per robot can
// cost when it answers every sensory line at once. N bare threads each wait for bytes on a
// pseudo-terminal (poll), read them and write a 54-byte answer; N peers send a 55-byte line every
// 20 ms. Prints the CPU of the answering threads only, as bench-link-figures does for the
// library's threads, so that the two figures can be compared on the same machine.
//
// Usage: bench-pty-floor [threads, default 10] [seconds, default 8]
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/posix/pty_pair.hpp"

namespace {

using namespace std::chrono_literals;

std::atomic<bool> stopping{false};

long long cpu_ns(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  long long on_cpu = 0;
  in >> on_cpu;
  return on_cpu;
}

// The answering end, opened the way the library opens a port: non-blocking and in raw mode.
int open_raw(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios settings{};
  if (tcgetattr(fd, &settings) == 0) {
    cfmakeraw(&settings);
    if (tcsetattr(fd, TCSANOW, &settings) == 0) return fd;
  }
  close(fd);
  return -1;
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
  std::vector<std::unique_ptr<vantle::test::PtyPair>> pairs;
  std::vector<int> answering;
  for (int i = 0; i < count; ++i) {
    pairs.push_back(std::make_unique<vantle::test::PtyPair>());
    const vantle::test::PtyPair& pair = *pairs.back();
    answering.push_back(
        pair.ok() && pair.set_raw() && pair.set_nonblocking() ? open_raw(pair.slave_path()) : -1);
    if (answering.back() < 0) {
      std::fprintf(stderr, "no pseudo-terminal\n");
      return 1;
    }
  }
  std::vector<std::atomic<int>> tids(pairs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < pairs.size(); ++i) {
    threads.emplace_back(answer, answering[i], &tids[i]);
    threads.emplace_back(stream, pairs[i]->master());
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
  for (const int fd : answering) close(fd);
  std::printf("bare answering threads, %d on pseudo-terminals: %.2f %% of one core\n", count,
              static_cast<double>(after - before) / 1e9 / seconds * 100.0);
  return 0;
}
