// The record file is trusted only when nobody but the user could have made or changed it, and
// only with the right layout; anything else leaves the library on the real clock.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "support/sim_clock_kit.hpp"
#include "vantle/platform/clock.hpp"

namespace vantle::test {
namespace {

constexpr uid_t kSomebodyElse = 65534;

std::string folder_of(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

TEST(SimClockFile, AcceptsTheSimulatorsRecordAndRefusesEverythingElse) {
  struct Case {
    const char* what;
    std::function<void(SimClockKit&, std::string&)> spoil;
    bool accepted;
  };
  const Case cases[] = {
      {"as the simulator made it", [](SimClockKit&, std::string&) {}, true},
      {"wrong magic", [](SimClockKit& kit, std::string&) { kit.record().magic ^= 1; }, false},
      {"another version",
       [](SimClockKit& kit, std::string&) { kit.record().version = kSimClockVersion + 1; }, false},
      {"another layout's size", [](SimClockKit& kit, std::string&) { kit.record().size -= 8; },
       false},
      {"file too short",
       [](SimClockKit&, std::string& name) {
         ASSERT_EQ(truncate(name.c_str(), sizeof(SimClockRecord) - 1), 0);
       },
       false},
      {"writable by the group",
       [](SimClockKit&, std::string& name) { ASSERT_EQ(chmod(name.c_str(), 0620), 0); }, false},
      {"writable by others",
       [](SimClockKit&, std::string& name) { ASSERT_EQ(chmod(name.c_str(), 0602), 0); }, false},
      {"somebody else's file",
       [](SimClockKit&, std::string& name) {
         if (getuid() != 0) GTEST_SKIP() << "needs root to give the file away";
         ASSERT_EQ(chown(name.c_str(), kSomebodyElse, kSomebodyElse), 0);
       },
       false},
      {"folder open to others",
       [](SimClockKit&, std::string& name) { ASSERT_EQ(chmod(folder_of(name).c_str(), 0777), 0); },
       false},
      {"a link to the record",
       [](SimClockKit&, std::string& name) {
         const std::string link = folder_of(name) + "/link";
         ASSERT_EQ(symlink(name.c_str(), link.c_str()), 0);
         name = link;
       },
       false},
      {"a relative name", [](SimClockKit&, std::string& name) { name = "clock"; }, false},
      {"a folder, not a file", [](SimClockKit&, std::string& name) { name = folder_of(name); },
       false},
      {"nothing there",
       [](SimClockKit&, std::string& name) { name = folder_of(name) + "/missing"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimClockKit kit;
    kit.lockstep_at(123);
    std::string name = kit.name();
    c.spoil(kit, name);
    if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(_sim_clock_attach_for_test(name.c_str()), c.accepted ? 1 : 0);
    // Refused: the real monotonic clock, far from simulated 123 ns.
    EXPECT_EQ(_clock_monotonic() < 1.0e-6, c.accepted);
    const std::string link = folder_of(kit.name()) + "/link";
    unlink(link.c_str());
    chmod(folder_of(kit.name()).c_str(), 0700);
  }
}

// A program started with the record named in its environment follows it from its start, its main
// thread seen running from then on and its slot freed at its end. This test binary is that
// program: it runs itself again with the variable set.
TEST(SimClockEnvironment, ProgramFollowsTheRecordItsEnvironmentNamesFromItsStart) {
  if (std::getenv(kSimClockVariable) != nullptr) {
    // The run inside: attached before main, main's slot claimed.
    ASSERT_NE(_sim_clock_current.load(), nullptr);
    EXPECT_EQ(_clock_monotonic(), 5.0);
    SimClockRecord* record = _sim_clock_current.load()->record;
    EXPECT_EQ(record->threads[0].state.load(), SIM_THREAD_RUNNING);
    EXPECT_EQ(record->threads[0].role.load(), SIM_ROLE_USER);
    return;
  }
  SimClockKit kit;
  kit.lockstep_at(5000000000);
  const std::string variable = std::string(kSimClockVariable) + "=" + kit.name();
  const std::string filter =
      "--gtest_filter=SimClockEnvironment.ProgramFollowsTheRecordItsEnvironmentNamesFromItsStart";
  char* argv[] = {const_cast<char*>("tests_platform"), const_cast<char*>(filter.c_str()), nullptr};
  char* envp[] = {const_cast<char*>(variable.c_str()), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GE(kit.record().threads[0].transitions.load(), 2u);
  EXPECT_EQ(kit.record().threads[0].state.load(), SIM_THREAD_FREE);
}

}  // namespace
}  // namespace vantle::test
