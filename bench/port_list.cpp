// The cost of listing the ports with announcements present: ten live ones (pseudo-terminals with
// held locks) beside a number of dead ones that killed simulators left, so that the price of the
// trust checks per entry shows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vantle/transport/serial_port.hpp"

namespace vantle {
namespace {

// Builds a temporary directory of port symlinks, each with a lock file beside it, and owns it
// together with the descriptors that keep the entries as they are.
class AnnouncementTree {
 public:
  // Any failure returns early with ok_ still false; the destructor then cleans up what was made so
  // far.
  AnnouncementTree(int live, int dead) {
    char pattern[] = "/tmp/vantle-bench-list-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    root_ = pattern;
    const std::string ports = root_ + "/ports";
    mkdir(ports.c_str(), 0700);
    for (int k = 0; k < live + dead; ++k) {
      const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
      // Masters stay open for dead entries too, so their links still point to existing terminals
      // and only the lock differs.
      fds_.push_back(master);
      const std::string name = ports + "/bench-" + std::to_string(k);
      if (symlink(ptsname(master), name.c_str()) != 0) return;
      const int lock = open((name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (lock < 0) return;
      if (k < live) {
        // The lock lasts as long as this open descriptor, so it is kept in fds_.
        flock(lock, LOCK_EX);
        fds_.push_back(lock);
      } else {
        close(lock);  // its announcer is gone
      }
    }
    ok_ = true;
  }
  ~AnnouncementTree() {
    for (const int fd : fds_) close(fd);
    // The error code overload reports failures without throwing from the destructor.
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  bool ok() const { return ok_; }
  const std::string& base() const { return root_; }

 private:
  std::string root_;
  std::vector<int> fds_;
  bool ok_ = false;
};

void BM_ListPorts(benchmark::State& state) {
  AnnouncementTree tree(10, static_cast<int>(state.range(0)));
  if (!tree.ok()) {
    state.SkipWithError("cannot build the announcement tree");
    return;
  }
  _serial_port_set_announcement_base(tree.base().c_str());
  for (auto _ : state) {
    int32_t count = 0;
    char** names = _serial_window_get_serial_port_names("bench-", &count);
    benchmark::DoNotOptimize(names);
    _serial_window_free_serial_port_names(names, count);
    // Dead entries must be filtered out, so the count stays 10 whatever the argument.
    if (count != 10) state.SkipWithError("not the ten live ports");
  }
  // Resets the base before the tree, and the string it came from, is destroyed.
  _serial_port_set_announcement_base(nullptr);
  state.counters["entries"] = static_cast<double>(10 + state.range(0));
}
// Gives directories of 10, 50 and 200 entries.
BENCHMARK(BM_ListPorts)->Arg(0)->Arg(40)->Arg(190)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantle

BENCHMARK_MAIN();
