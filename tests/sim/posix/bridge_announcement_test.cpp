// Port announcement for discovery: the link, its lock and their directories, the refusals that
// keep the announcement directory trustworthy, withdrawal of only our own entries, and a lock
// that dies with its process.
#include "sim/bridge/posix/announcement.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/bridge/virtual_bridge.hpp"
#include "vantle/transport/serial_port.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

namespace fs = std::filesystem;

class AnnouncementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vantle-announce-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    base_ = root_ + "/vantle";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // True when a shared lock on the file can be taken: nobody holds it exclusively.
  static bool lock_is_free(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return free;
  }

  static std::vector<std::string> listed(const char* filter) {
    int32_t count = 0;
    char** names = _serial_window_get_serial_port_names(filter, &count);
    std::vector<std::string> out;
    for (int32_t i = 0; names != nullptr && i < count; ++i) out.emplace_back(names[i]);
    _serial_window_free_serial_port_names(names, count);
    return out;
  }

  static unsigned mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  std::string root_;
  std::string base_;
};

TEST_F(AnnouncementTest, BridgeAnnouncesItsSlaveAndWithdrawsOnStop) {
  BridgeOptions options;
  options.announce = true;
  options.announce_base = base_;
  options.announce_name = "quibbit-sim-test";
  VirtualBridge bridge(options);
  ASSERT_EQ(bridge.start(), 1);
  const std::string link = base_ + "/ports/quibbit-sim-test";
  EXPECT_EQ(bridge.announced_link(), link);
  EXPECT_EQ(mode_of(base_), 0700u);
  EXPECT_TRUE(fs::is_directory(base_ + "/ports"));
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link).string(), bridge.port_name());
  EXPECT_TRUE(fs::is_character_file(link));
  // Its lock beside it, private and held: a lister's shared lock cannot be taken.
  const std::string lock = link + ".lock";
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
  EXPECT_EQ(mode_of(lock), 0600u);
  EXPECT_FALSE(lock_is_free(lock));
  // The library's port list shows it.
  _serial_port_set_announcement_base(base_.c_str());
  EXPECT_EQ(listed("quibbit-sim-test"), std::vector<std::string>{bridge.port_name()});
  bridge.stop();
  EXPECT_TRUE(listed("quibbit-sim-test").empty());
  _serial_port_set_announcement_base(nullptr);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));
  EXPECT_EQ(bridge.announced_link(), "");
  EXPECT_TRUE(fs::is_directory(base_ + "/ports"));  // directories stay for others
}

TEST_F(AnnouncementTest, DefaultNamesAreUniquePerBridge) {
  BridgeOptions options;
  options.announce = true;
  options.announce_base = base_;
  VirtualBridge a(options);
  VirtualBridge b(options);
  ASSERT_EQ(a.start(), 1);
  ASSERT_EQ(b.start(), 1);
  const std::string prefix = base_ + "/ports/quibbit-sim-" + std::to_string(::getpid()) + "-";
  EXPECT_EQ(a.announced_link().rfind(prefix, 0), 0u) << a.announced_link();
  EXPECT_EQ(b.announced_link().rfind(prefix, 0), 0u) << b.announced_link();
  EXPECT_NE(a.announced_link(), b.announced_link());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(base_ + "/ports")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  const std::string a_name = fs::path(a.announced_link()).filename().string();
  const std::string b_name = fs::path(b.announced_link()).filename().string();
  std::vector<std::string> expected = {a_name, a_name + ".lock", b_name, b_name + ".lock"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST_F(AnnouncementTest, NotAnnouncedUnlessAsked) {
  VirtualBridge bridge;
  ASSERT_EQ(bridge.start(), 1);
  EXPECT_EQ(bridge.announced_link(), "");
}

TEST_F(AnnouncementTest, DefaultBaseIsPerUser) {
  EXPECT_EQ(Announcement::default_base_dir(), "/tmp/vantle-" + std::to_string(::getuid()));
}

TEST_F(AnnouncementTest, RefusesAnUntrustworthyBase) {
  struct Case {
    const char* name;
    void (*prepare)(const std::string& root, const std::string& base);
  };
  const Case cases[] = {
      {"symlink to a private directory",
       [](const std::string& root, const std::string& base) {
         fs::create_directory(root + "/real");
         fs::permissions(root + "/real", fs::perms::owner_all, fs::perm_options::replace);
         fs::create_directory_symlink(root + "/real", base);
       }},
      {"group-writable",
       [](const std::string&, const std::string& base) {
         fs::create_directory(base);
         ::chmod(base.c_str(), 0770);
       }},
      {"other-writable",
       [](const std::string&, const std::string& base) {
         fs::create_directory(base);
         ::chmod(base.c_str(), 0703);
       }},
      {"a plain file",
       [](const std::string&, const std::string& base) { std::ofstream(base) << "x"; }},
      {"ports is a symlink",
       [](const std::string& root, const std::string& base) {
         fs::create_directory(base);
         ::chmod(base.c_str(), 0700);
         fs::create_directory(root + "/elsewhere");
         fs::create_directory_symlink(root + "/elsewhere", base + "/ports");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(base_, ec);
    fs::remove_all(root_ + "/real", ec);
    fs::remove_all(root_ + "/elsewhere", ec);
    c.prepare(root_, base_);
    Announcement announcement;
    EXPECT_EQ(announcement.announce("port", "/dev/null", base_), 0);
    EXPECT_FALSE(announcement.announced());
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "/real/ports/port")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "/elsewhere/port")));
  }
}

TEST_F(AnnouncementTest, RefusesABaseOwnedBySomeoneElse) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to give the directory away";
  fs::create_directory(base_);
  ::chmod(base_.c_str(), 0700);
  ASSERT_EQ(::chown(base_.c_str(), 65534, 65534), 0);
  Announcement announcement;
  EXPECT_EQ(announcement.announce("port", "/dev/null", base_), 0);
}

TEST_F(AnnouncementTest, FailedAnnouncementFailsTheStart) {
  std::ofstream(base_) << "not a directory";
  BridgeOptions options;
  options.announce = true;
  options.announce_base = base_;
  VirtualBridge bridge(options);
  EXPECT_EQ(bridge.start(), 0);
  EXPECT_FALSE(bridge.running());
  EXPECT_EQ(bridge.port_name(), "");
}

TEST_F(AnnouncementTest, RefusesBadNames) {
  // Names a lister would not list are refused too: hidden names, lock names, and names whose
  // lock file's name would be too long.
  for (const std::string& name : {std::string(), std::string("."), std::string(".."),
                                  std::string("a/b"), std::string(256, 'n'), std::string(251, 'n'),
                                  std::string(".hidden"), std::string("port.lock")}) {
    SCOPED_TRACE(name);
    Announcement announcement;
    EXPECT_EQ(announcement.announce(name, "/dev/null", base_), 0);
  }
  Announcement announcement;
  EXPECT_EQ(announcement.announce("port", "", base_), 0);
}

TEST_F(AnnouncementTest, ReplacesWhatADeadAnnouncerLeftButNotALiveOne) {
  // A killed run leaves its link and its lock file, which nobody holds any more.
  fs::create_directories(base_ + "/ports");
  ::chmod(base_.c_str(), 0700);
  ::chmod((base_ + "/ports").c_str(), 0700);
  const std::string link = base_ + "/ports/port";
  fs::create_symlink("/dev/zero", link);
  std::ofstream(link + ".lock") << "";
  Announcement next;
  ASSERT_EQ(next.announce("port", "/dev/null", base_), 1);
  EXPECT_EQ(fs::read_symlink(link).string(), "/dev/null");
  EXPECT_FALSE(lock_is_free(link + ".lock"));

  // While it lives, nobody takes its name.
  Announcement rival;
  EXPECT_EQ(rival.announce("port", "/dev/zero", base_), 0);
  EXPECT_EQ(fs::read_symlink(link).string(), "/dev/null");
  EXPECT_FALSE(lock_is_free(link + ".lock"));
  next.withdraw();
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link + ".lock")));

  // An entry that is no link is nobody's announcement: left alone, and the name refused.
  std::ofstream(base_ + "/ports/file") << "x";
  Announcement third;
  EXPECT_EQ(third.announce("file", "/dev/null", base_), 0);
  EXPECT_TRUE(fs::is_regular_file(base_ + "/ports/file"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(base_ + "/ports/file.lock")));
}

// Killed announcers cannot withdraw; the next announcement tidies up after them, and only
// after them.
TEST_F(AnnouncementTest, AnnouncingRemovesWhatDeadAnnouncersLeft) {
  const std::string ports = base_ + "/ports";
  fs::create_directories(ports);
  ::chmod(base_.c_str(), 0700);
  ::chmod(ports.c_str(), 0700);
  fs::create_symlink("/dev/null", ports + "/dead");
  std::ofstream(ports + "/dead.lock") << "";
  std::ofstream(ports + "/lone.lock") << "";
  fs::create_symlink("/dev/null", ports + "/alive");
  const int held = ::open((ports + "/alive.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  fs::create_symlink("/dev/null", ports + "/no-lock");
  fs::create_directory(ports + "/odd.lock");

  Announcement announcement;
  ASSERT_EQ(announcement.announce("new", "/dev/zero", base_), 1);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(ports)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"alive", "alive.lock", "new", "new.lock", "no-lock",
                                             "odd.lock"}));
  ::close(held);
}

TEST_F(AnnouncementTest, RefusesALockFileThatIsNoPlainFileOfOurs) {
  struct Case {
    const char* name;
    void (*prepare)(const std::string& ports, const std::string& root);
  };
  const Case cases[] = {
      {"lock is a directory",
       [](const std::string& ports, const std::string&) {
         fs::create_directory(ports + "/port.lock");
       }},
      {"lock is a link elsewhere",
       [](const std::string& ports, const std::string& root) {
         std::ofstream(root + "/elsewhere") << "";
         fs::create_symlink(root + "/elsewhere", ports + "/port.lock");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(base_, ec);
    fs::create_directories(base_ + "/ports");
    ::chmod(base_.c_str(), 0700);
    ::chmod((base_ + "/ports").c_str(), 0700);
    c.prepare(base_ + "/ports", root_);
    Announcement announcement;
    EXPECT_EQ(announcement.announce("port", "/dev/null", base_), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(base_ + "/ports/port")));
  }
}

// The lock lives in the announcing process only: killed, it frees the lock at once, even while a
// program it started runs on.
TEST_F(AnnouncementTest, LockGoesWithTheProcessHoweverItEnds) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t announcer = ::fork();
  ASSERT_GE(announcer, 0);
  if (announcer == 0) {
    ::close(ready[0]);
    Announcement announcement;
    if (announcement.announce("port", "/dev/null", base_) != 1) ::_exit(1);
    // The program has been executed once the exec closes its copy of this pipe.
    int executed[2];
    if (::pipe2(executed, O_CLOEXEC) != 0) ::_exit(1);
    const pid_t program = ::fork();
    if (program == 0) {
      ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(executed[1]);
    char byte = 0;
    while (::read(executed[0], &byte, 1) > 0) {
    }
    const ssize_t ignored = ::write(ready[1], &program, sizeof program);
    (void)ignored;
    for (;;) ::pause();
  }
  ::close(ready[1]);
  pid_t program = -1;
  const ssize_t n = ::read(ready[0], &program, sizeof program);
  ::close(ready[0]);
  const std::string lock = base_ + "/ports/port.lock";
  if (n == sizeof program) {
    EXPECT_FALSE(lock_is_free(lock)) << "held while the announcer lives";
  } else {
    ADD_FAILURE() << "the announcer did not announce";
  }
  ::kill(announcer, SIGKILL);
  ::waitpid(announcer, nullptr, 0);
  EXPECT_TRUE(lock_is_free(lock)) << "the program the announcer started keeps the lock";
  EXPECT_TRUE(fs::is_symlink(base_ + "/ports/port")) << "a killed announcer leaves its link";
  if (program > 0) {
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
  }
}

TEST_F(AnnouncementTest, AnnouncingAgainMovesTheLink) {
  Announcement announcement;
  ASSERT_EQ(announcement.announce("one", "/dev/null", base_), 1);
  ASSERT_EQ(announcement.announce("two", "/dev/null", base_), 1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(base_ + "/ports/one")));
  EXPECT_TRUE(fs::is_symlink(base_ + "/ports/two"));
}

}  // namespace
}  // namespace vantle::test
