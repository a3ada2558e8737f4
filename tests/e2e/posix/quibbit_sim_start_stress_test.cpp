// Many simulators starting at once in one announcement folder, again and again, some killed and
// some interrupted as they start, while a lister lists: every start must succeed, and once the
// survivors have ended nothing is left in the folder.
#include <dirent.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/posix/child_process.hpp"
#include "support/posix/temp_dir.hpp"
#include "vantle/transport/serial_port.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;

constexpr int kRounds = 4;
constexpr int kSimulators = 6;  // per round: two killed, one interrupted, three that end
constexpr auto kDeadline = 20s;

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += " " + name;
  return text;
}

// Lists the ports over and over until told to stop, taking the announcers' shared locks while
// simulators start and end.
class Lister {
 public:
  explicit Lister(const std::string& base) {
    _serial_port_set_announcement_base(base.c_str());
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        int32_t count = 0;
        char** names = _serial_window_get_serial_port_names(nullptr, &count);
        _serial_window_free_serial_port_names(names, count);
        lists_.fetch_add(1);
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~Lister() {
    stop_.store(true);
    thread_.join();
    _serial_port_set_announcement_base(nullptr);
  }
  int lists() const { return lists_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> lists_{0};
  std::thread thread_;
};

TEST(QuibbitSimStartStressTest, EveryStartSucceedsAndNothingIsLeftBehind) {
  TempDir base("quibbit-sim-stress-");
  const std::string ports = base.path() + "/ports";
  Lister lister(base.path());
  ChildOptions options;
  options.output = ChildOptions::Output::kPipeWithErrors;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The survivors end only once the others are gone, so the last of them to go finds what
    // the killed ones left.
    const std::string release = base.path() + "/release-" + std::to_string(round);
    const std::string survive = "while [ ! -e '" + release + "' ]; do sleep 0.02; done";
    std::vector<std::unique_ptr<ChildProcess>> sims;
    for (int k = 0; k < kSimulators; ++k) {
      sims.push_back(std::make_unique<ChildProcess>(
          std::vector<std::string>{program_path("quibbit-sim"), "--quiet", "--robots", "3",
                                   "--announce-base", base.path(), "--", "sh", "-c",
                                   k < 3 ? std::string("sleep 2") : survive},
          options));
      ASSERT_TRUE(sims.back()->started());
    }
    // One killed at once, wherever it is in its start; one killed and one interrupted once all
    // the others have announced, so that no later start tidies up after them.
    sims[0]->signal(SIGKILL);
    for (std::size_t k = 1; k < sims.size(); ++k) {
      EXPECT_TRUE(sims[k]->wait_for_output("robot 2:", kDeadline)) << sims[k]->output();
    }
    sims[1]->signal(SIGKILL);
    sims[2]->signal(SIGINT);
    for (std::size_t k = 0; k < sims.size(); ++k) {
      if (k == 3) {
        ASSERT_TRUE(std::ofstream(release).good());
      }
      ChildProcess& sim = *sims[k];
      const std::optional<int> status = sim.finish(kDeadline);
      ASSERT_TRUE(status.has_value()) << "simulator " << k << " hangs";
      EXPECT_EQ(sim.output().find("cannot start"), std::string::npos)
          << "simulator " << k << ": " << sim.output();
      if (k == 1) {
        EXPECT_EQ(*status, 128 + SIGKILL);
      } else if (k >= 3) {
        EXPECT_EQ(*status, 0) << "simulator " << k << ": " << sim.output();
      }
    }
    EXPECT_EQ(joined(entries(ports)), "") << "left in the ports folder";
  }
  EXPECT_GT(lister.lists(), 0);
}

}  // namespace
}  // namespace vantle::test
