// The port list: hardware ports, then the pseudo-terminals announced in a private announcement
// directory, with every rule that decides whether an announced entry can be trusted, the ports
// of the simulator that started the program listed first, and scan's console output.
#include "vantle/transport/serial_port.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/poll.hpp"
#include "support/posix/pty_pair.hpp"
#include "support/posix/temp_dir.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

constexpr char kOwnPortsVariable[] = "VANTLE_SIM_PORTS";
constexpr uid_t kOtherUser = 65534;

// A user other than the one running the test.
uid_t other_user() {
  return getuid() == kOtherUser ? kOtherUser - 1 : kOtherUser;
}

std::vector<std::string> list_ports(const char* filter) {
  int32_t count = -1;
  char** names = _serial_window_get_serial_port_names(filter, &count);
  std::vector<std::string> out;
  for (int32_t i = 0; names != nullptr && i < count; ++i) out.emplace_back(names[i]);
  if (names == nullptr) {
    EXPECT_EQ(count, 0);
  }
  _serial_window_free_serial_port_names(names, count);
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool exists_no_follow(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Sets or clears an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A private announcement directory whose entries the test makes by hand, as an announcer would
// (or would not).
class PortList : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.ok());
    ASSERT_TRUE(first.ok() && second.ok() && third.ok());
    use_fresh_base("base");
  }
  // A new, empty and trusted announcement directory tmp/<name>, given to the lister.
  void use_fresh_base(const std::string& name) {
    base = tmp.path() + "/" + name;
    ports = base + "/ports";
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(chmod(base.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(ports.c_str(), 0700), 0);
    ASSERT_EQ(chmod(ports.c_str(), 0700), 0);
    _serial_port_set_announcement_base(base.c_str());
  }
  void TearDown() override {
    _serial_port_set_announcement_base(nullptr);
    for (const int fd : held_) close(fd);
  }

  // A live announcement: the link, and its lock held by this process.
  void announce(const std::string& name, const std::string& target) {
    hold_lock(name + ".lock");
    link(name, target);
  }
  void link(const std::string& name, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), (ports + "/" + name).c_str()), 0) << name;
  }
  // Creates (if need be) and exclusively locks the file `lock_name` in the ports directory.
  void hold_lock(const std::string& lock_name) { hold_lock_at(ports + "/" + lock_name); }
  void hold_lock_at(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << path;
    held_.push_back(fd);
  }

  // The ports listed when nothing is announced: the machine's hardware ports.
  std::vector<std::string> hardware_ports() {
    _serial_port_set_announcement_base((tmp.path() + "/none").c_str());
    ScopedVariable no_own(kOwnPortsVariable, nullptr);
    std::vector<std::string> found = list_ports(nullptr);
    _serial_port_set_announcement_base(base.c_str());
    return found;
  }

  TempDir tmp;
  PtyPair first;
  PtyPair second;
  PtyPair third;
  std::string base;
  std::string ports;
  ScopedVariable no_own_{kOwnPortsVariable, nullptr};

 private:
  std::vector<int> held_;
};

TEST_F(PortList, AnnouncedPortsFollowHardwareInLinkNameOrder) {
  announce("vantletest-b", first.slave_path());
  announce("vantletest-a", second.slave_path());
  EXPECT_EQ(list_ports("vantletest"),
            (std::vector<std::string>{second.slave_path(), first.slave_path()}));
  std::vector<std::string> expected = hardware_ports();
  expected.push_back(second.slave_path());
  expected.push_back(first.slave_path());
  EXPECT_EQ(list_ports(nullptr), expected);
}

TEST_F(PortList, FilterMatchesDeviceNamesNotPortNames) {
  announce("vantletest-bridge", first.slave_path());
  announce("vantletest-other", second.slave_path());
  EXPECT_EQ(list_ports("-bridge"), std::vector<std::string>{first.slave_path()});
  EXPECT_TRUE(list_ports("vantletest-none").empty());
  for (const std::string& port : list_ports(first.slave_path().c_str())) {
    EXPECT_NE(port, first.slave_path());
  }
  int32_t count = 7;
  EXPECT_EQ(_serial_window_get_serial_port_names("vantletest-none", &count), nullptr);
  EXPECT_EQ(count, 0);
}

// Every way an entry can fail to be a live announcement of one of the user's pseudo-terminals.
// Each case makes the entry "vantletest-entry" beside a good one; only the good one is listed,
// and nothing is deleted.
struct EntryCase {
  const char* what;
  std::function<void()> make;  // runs inside the test, with its helpers
  bool needs_root;
};

TEST_F(PortList, EntriesThatCannotBeTrustedAreSkippedAndKept) {
  const std::string entry = "vantletest-entry";
  const EntryCase cases[] = {
      {"link to the controlling terminal", [&] { announce(entry, "/dev/tty"); }, false},
      {"link to /dev/null", [&] { announce(entry, "/dev/null"); }, false},
      {"link to /dev/zero", [&] { announce(entry, "/dev/zero"); }, false},
      {"link to the pseudo-terminal multiplexer", [&] { announce(entry, "/dev/ptmx"); }, false},
      {"announcer gone: lock file nobody holds",
       [&] {
         link(entry, second.slave_path());
         std::ofstream(ports + "/" + entry + ".lock") << "";
       },
       false},
      {"no lock file", [&] { link(entry, second.slave_path()); }, false},
      {"lock is a directory",
       [&] {
         link(entry, second.slave_path());
         ASSERT_EQ(mkdir((ports + "/" + entry + ".lock").c_str(), 0700), 0);
       },
       false},
      {"lock is a link to a held lock",
       [&] {
         hold_lock_at(tmp.path() + "/elsewhere.lock");
         link(entry, second.slave_path());
         link(entry + ".lock", tmp.path() + "/elsewhere.lock");
       },
       false},
      {"lock is a pipe",
       [&] {
         link(entry, second.slave_path());
         ASSERT_EQ(mkfifo((ports + "/" + entry + ".lock").c_str(), 0600), 0);
       },
       false},
      {"lock owned by another user",
       [&] {
         announce(entry, second.slave_path());
         ASSERT_EQ(chown((ports + "/" + entry + ".lock").c_str(), kOtherUser, kOtherUser), 0);
       },
       true},
      {"link owned by another user",
       [&] {
         announce(entry, second.slave_path());
         ASSERT_EQ(lchown((ports + "/" + entry).c_str(), kOtherUser, kOtherUser), 0);
       },
       true},
      {"target missing", [&] { announce(entry, tmp.path() + "/gone"); }, false},
      {"target a regular file",
       [&] {
         std::ofstream(tmp.path() + "/plain-file") << "x";
         announce(entry, tmp.path() + "/plain-file");
       },
       false},
      {"target a directory", [&] { announce(entry, tmp.path()); }, false},
      {"relative target", [&] { announce(entry, second.slave_path().substr(1)); }, false},
      {"not a link",
       [&] {
         hold_lock(entry + ".lock");
         std::ofstream(ports + "/" + entry) << second.slave_path();
       },
       false},
  };
  const bool root = getuid() == 0;
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root) continue;  // only root can give a file away
    use_fresh_base("case-" + std::to_string(&c - cases));
    announce("vantletest-good", first.slave_path());
    c.make();
    if (HasFatalFailure()) return;
    EXPECT_EQ(list_ports("vantletest"), std::vector<std::string>{first.slave_path()});
    EXPECT_TRUE(exists_no_follow(ports + "/" + entry)) << "the lister never deletes";
  }
}

TEST_F(PortList, HiddenAndLockNamesAreNoPorts) {
  announce(".vantletest-hidden", first.slave_path());
  // A link named like a lock file, even with a held lock of its own.
  announce("vantletest-x.lock", second.slave_path());
  announce("vantletest-live", third.slave_path());
  EXPECT_EQ(list_ports("vantletest"), std::vector<std::string>{third.slave_path()});
}

TEST_F(PortList, AnnouncementEndsWhenTheLockIsReleased) {
  link("vantletest-port", first.slave_path());
  const int fd =
      open((ports + "/vantletest-port.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_EQ(list_ports("vantletest"), std::vector<std::string>{first.slave_path()});
  // Listing takes no lock that outlives it: the announcer's own lock is untouched by it.
  ASSERT_EQ(close(fd), 0);
  EXPECT_TRUE(list_ports("vantletest").empty());
  const int again = open((ports + "/vantletest-port.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(again, 0);
  EXPECT_EQ(flock(again, LOCK_EX | LOCK_NB), 0) << "the lister left a lock behind";
  close(again);
}

TEST_F(PortList, UntrustedDirectoryIsIgnored) {
  announce("vantletest-port", first.slave_path());
  ASSERT_EQ(list_ports("vantletest").size(), 1u);
  const std::string link_to_base = tmp.path() + "/link-to-base";
  ASSERT_EQ(symlink(base.c_str(), link_to_base.c_str()), 0);
  const std::string real_ports = tmp.path() + "/real-ports";
  struct Case {
    const char* what;
    std::string base;    // given to the lister
    std::string target;  // the directory changed
    mode_t mode;
    uid_t owner;
  };
  const Case cases[] = {
      {"base is a symbolic link to a trusted directory", link_to_base, base, 0700, getuid()},
      {"base group-writable", base, base, 0770, getuid()},
      {"base writable by others", base, base, 0703, getuid()},
      {"base owned by someone else", base, base, 0700, other_user()},
      {"base missing", tmp.path() + "/missing", base, 0700, getuid()},
      {"ports writable by everyone", base, ports, 0777, getuid()},
      {"ports group-writable", base, ports, 0770, getuid()},
      {"ports owned by someone else", base, ports, 0700, other_user()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chmod(c.target.c_str(), c.mode), 0);
    if (c.owner != getuid() && chown(c.target.c_str(), c.owner, static_cast<gid_t>(-1)) != 0) {
      continue;  // only root can give the directory away
    }
    _serial_port_set_announcement_base(c.base.c_str());
    EXPECT_TRUE(list_ports("vantletest").empty());
    ASSERT_EQ(chown(c.target.c_str(), getuid(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(c.target.c_str(), 0700), 0);
  }
  _serial_port_set_announcement_base(base.c_str());
  EXPECT_EQ(list_ports("vantletest").size(), 1u);

  // A ports directory that is a link to a private directory of the user's is refused as well.
  ASSERT_EQ(rename(ports.c_str(), real_ports.c_str()), 0);
  ASSERT_EQ(symlink(real_ports.c_str(), ports.c_str()), 0);
  EXPECT_TRUE(list_ports("vantletest").empty());
}

// The simulator that started this program names its own entries; they come first, in its order,
// still under every rule above; everything else keeps its place.
TEST_F(PortList, OwnPortsOfTheStartingSimulatorComeFirst) {
  announce("vantletest-a", first.slave_path());
  announce("vantletest-b", second.slave_path());
  announce("vantletest-c", third.slave_path());
  link("vantletest-dead", first.slave_path());
  std::ofstream(ports + "/vantletest-dead.lock") << "";
  const std::vector<std::string> hardware = hardware_ports();
  struct Case {
    const char* variable;
    std::vector<std::string> own;     // listed before the hardware ports
    std::vector<std::string> others;  // listed after them
  };
  const Case cases[] = {
      {"vantletest-c:vantletest-a",
       {third.slave_path(), first.slave_path()},
       {second.slave_path()}},
      {"vantletest-b", {second.slave_path()}, {first.slave_path(), third.slave_path()}},
      // Untrusted or unknown names are no ports of anybody's.
      {"vantletest-dead:vantletest-missing:../base/ports/vantletest-a:vantletest-a.lock::",
       {},
       {first.slave_path(), second.slave_path(), third.slave_path()}},
      {"vantletest-b:vantletest-b",
       {second.slave_path()},
       {first.slave_path(), third.slave_path()}},
      {"", {}, {first.slave_path(), second.slave_path(), third.slave_path()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    ScopedVariable own(kOwnPortsVariable, c.variable);
    std::vector<std::string> expected = c.own;
    expected.insert(expected.end(), hardware.begin(), hardware.end());
    expected.insert(expected.end(), c.others.begin(), c.others.end());
    EXPECT_EQ(list_ports(nullptr), expected);
  }
  // The filter still applies to them.
  ScopedVariable own(kOwnPortsVariable, "vantletest-c:vantletest-a");
  EXPECT_EQ(list_ports("-a"), std::vector<std::string>{first.slave_path()});
}

TEST_F(PortList, ScanPrintsEachPortOnALine) {
  announce("vantletest-scan", first.slave_path());
  announce("vantletest-own", second.slave_path());
  ScopedVariable own(kOwnPortsVariable, "vantletest-own");
  std::vector<std::string> expected = {"Serial ports:", second.slave_path()};
  for (const std::string& port : hardware_ports()) expected.push_back(port);
  expected.push_back(first.slave_path());
  ::testing::internal::CaptureStdout();
  scan();
  EXPECT_EQ(split_lines(::testing::internal::GetCapturedStdout()), expected);
}

TEST_F(PortList, ScanWithoutPorts) {
  const std::vector<std::string> hardware = hardware_ports();
  std::vector<std::string> expected = {"Serial ports:"};
  if (hardware.empty()) expected.push_back("No available serial port");
  for (const std::string& port : hardware) expected.push_back(port);
  ::testing::internal::CaptureStdout();
  scan();
  EXPECT_EQ(split_lines(::testing::internal::GetCapturedStdout()), expected);
}

// Root owns every file it makes and passes every permission check, which hides mistakes in the
// ownership rules: run this suite again as an ordinary user.
TEST(PortListUnprivileged, SuitePassesAsAnOrdinaryUser) {
  if (getuid() != 0) GTEST_SKIP() << "already unprivileged";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const char* argv[] = {"setpriv",
                          "--reuid=65534",
                          "--regid=65534",
                          "--clear-groups",
                          self,
                          "--gtest_filter=PortList.*",
                          nullptr};
    execv("/usr/bin/setpriv", const_cast<char* const*>(argv));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 127) GTEST_SKIP() << "this test binary is out of reach of user 65534";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "PortList failed as user 65534 (output above)";
}

}  // namespace
}  // namespace vantle::test
