// The clock file a simulator shares with its program: private to the user, locked for as long
// as the simulator lives, gone with it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/clock/sim_clock.hpp"
#include "support/posix/temp_dir.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

// Whether another open of `path` could take the exclusive lock now.
bool lock_is_free(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(SimClockShareTest, TheFileIsPrivateLockedWhileTheClockLivesAndRemovedAfter) {
  TempDir dir;
  const std::string base = dir.path() + "/private";
  std::string path;
  {
    SimClock clock;
    clock.set_paused(true);
    clock.set_time_ns(40'000'000);
    std::string error;
    ASSERT_EQ(clock.share(base, error), 1) << error;
    path = clock.variable_value();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), sizeof(SimClockRecord));
    EXPECT_EQ(clock.record().magic, kSimClockMagic);
    EXPECT_EQ(clock.record().version, kSimClockVersion);
    EXPECT_EQ(clock.now_ns(), 40'000'000) << "the shared record starts where the clock was";
    EXPECT_FALSE(lock_is_free(path)) << "a program must see the simulator alive";
  }
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the file outlived its simulator";
}

// A killed simulator's file (nobody holds it locked) is swept away by the next one; a live
// one's, and a file just made whose simulator may not have locked it yet, are kept.
TEST(SimClockShareTest, AStaleFileIsSweptAndLiveOrFreshOnesKept) {
  TempDir dir;
  const std::string base = dir.path() + "/private";
  ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
  const auto make = [&](const std::string& name, time_t age) {
    const std::string path = base + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    ::close(fd);
    const timespec times[2] = {{::time(nullptr) - age, 0}, {::time(nullptr) - age, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  };
  const std::string stale = make("clock-999999991", 3600);
  const std::string fresh = make("clock-999999992", 0);
  const std::string live = make("clock-999999993", 3600);
  const std::string other = make("ports-note", 3600);
  // Held locked, as a running simulator holds its own.
  const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  SimClock clock;
  std::string error;
  ASSERT_EQ(clock.share(base, error), 1) << error;
  EXPECT_NE(::access(stale.c_str(), F_OK), 0) << "a dead simulator's file stayed";
  EXPECT_EQ(::access(fresh.c_str(), F_OK), 0);
  EXPECT_EQ(::access(live.c_str(), F_OK), 0) << "a live simulator's file went";
  EXPECT_EQ(::access(other.c_str(), F_OK), 0) << "only clock files are swept";
  ::close(held);
}

TEST(SimClockShareTest, RefusesAFolderOthersMayWriteTo) {
  TempDir dir;
  const std::string base = dir.path() + "/open";
  ASSERT_EQ(::mkdir(base.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(base.c_str(), 0777), 0);
  SimClock clock;
  std::string error;
  EXPECT_EQ(clock.share(base, error), 0);
  EXPECT_NE(error.find("writable by other users"), std::string::npos) << error;
  EXPECT_EQ(clock.variable_value(), "");
}

}  // namespace
}  // namespace vantle::test
