// quibbit-sim as users run it: its command line, the ports it announces and withdraws, a robot
// driven over its pseudo-terminal, the picture it draws, and how it runs a program, passes
// signals on and exits with the program's status.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/bridge_test_port.hpp"
#include "sim/sim_program_options.hpp"
#include "sim/sim_program_status.hpp"

namespace vantle::sim {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Upper bound for the polling waits below; they return as soon as the condition holds, so a long
// limit costs time only when a test fails.
constexpr milliseconds kDeadline = 10000ms;

// Swaps the last component of the running test's own path, so /build/bin/some_test gives
// /build/bin/quibbit-sim. The simulator must therefore sit in the same directory as the test
// binary.
std::string program_path() {
  char self[PATH_MAX];
  // readlink() writes no terminating null, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "quibbit-sim";
  std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "quibbit-sim";
}

// A private announcement directory, removed with what is left in it.
class TempBase {
 public:
  // mkdtemp() replaces the X's in place, so the pattern has to be a writable array and not a
  // string literal.
  TempBase() {
    char pattern[] = "/tmp/quibbit-sim-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made != nullptr) path_ = made;
  }
  // rmdir() removes only empty directories, hence the order: entries, then ports, then the base. A
  // file a test puts directly under path() must be unlinked by that test, or the base stays
  // behind.
  ~TempBase() {
    for (const std::string& name : entries()) ::unlink((ports() + "/" + name).c_str());
    ::rmdir(ports().c_str());
    ::rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // The constructor does not create this directory; until something does, entries() finds nothing.
  std::string ports() const { return path_ + "/ports"; }
  // Everything in the ports directory: the links and their lock files.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    // A directory that cannot be opened yields an empty list, the same as an empty one. A test
    // that cares about the difference has to check the directory itself.
    if (DIR* dir = ::opendir(ports().c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(dir);
    }
    return names;
  }
  std::vector<std::string> links() const {
    std::vector<std::string> names;
    for (const std::string& name : entries()) {
      // The length test comes first because size() - 5 would wrap round for a shorter name and
      // make compare() throw.
      if (name.size() < 5 || name.compare(name.size() - 5, 5, ".lock") != 0) names.push_back(name);
    }
    return names;
  }

 private:
  std::string path_;
};

// A child program whose output a reader thread collects, and its exit status.
class CollectedChild {
 public:
  // Returns a copy made under the lock, since the reader thread may be appending at the same
  // moment.
  std::string output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }

  // Searches everything collected since the start on each pass, so text that arrived before the
  // call, or was split over two reads, is found too.
  bool wait_for_output(const std::string& text, milliseconds timeout = kDeadline) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The exit status (128 + signal if killed), or nothing if it is still running.
  std::optional<int> wait_exit(milliseconds timeout = kDeadline) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A child can be reaped only once, so its status is kept and later calls return the stored
    // value.
    while (!status_) {
      int status = 0;
      // With WNOHANG the call returns 0 while the child runs and its pid once it has been reaped.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      // Checked after waitpid(), so even a zero timeout looks at the child once.
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(10ms);
    }
    return status_;
  }

 protected:
  // Stays -1 until a fork succeeds. The destructors test for a positive value because kill() with
  // -1 would signal every process the user may signal.
  pid_t pid_ = -1;
  std::mutex mutex_;
  std::string output_;
  // Empty until the child is reaped. The destructors kill and wait only while it is empty, as the
  // pid may belong to another process afterwards.
  std::optional<int> status_;
};

// quibbit-sim started with the given arguments; its standard output is collected.
class SimProcess : public CollectedChild {
 public:
  explicit SimProcess(const std::vector<std::string>& args) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of programs started later; the copy dup2() puts on
    // standard output does not carry the flag. A stray write end would keep the reader from ever
    // seeing end of file.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> all = {program_path()};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers refer to the strings in the finished list, which must not grow from here on.
    // Everything is prepared before fork() because reader threads may be running, and the child
    // should then make only simple system calls before exec.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    // If exec fails, _exit() ends the child at once, so it neither runs destructors nor carries on
    // with the tests; 126 marks that case.
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(126);
    }
    ::close(out[1]);
    // The descriptor is captured by value because the array is gone once the constructor returns.
    // The lock is taken only after read() returns, so a blocked read never holds up output().
    reader_ = std::thread([this, fd = out[0]] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(fd);
    });
  }

  // The kill must precede the join: the reader stops only when the write end of the pipe closes.
  // The join must happen here, before the base class destroys the mutex and the text the thread
  // uses.
  ~SimProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  pid_t pid() const { return pid_; }

 private:
  std::thread reader_;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

TEST(QuibbitSimOptionsTest, ReadsTheCommandLine) {
  SimProgramOptions options;
  std::string error;
  // Covers both ways of giving a value, "--world=hands" and "--svg run.svg". What follows "--"
  // belongs to the program, so the second "--robots" must leave the count at 4.
  ASSERT_EQ(sim_program_parse({"--robots", "4", "--world=hands", "--svg", "run.svg", "--log", "--",
                               "prog", "--robots", "x"},
                              options, error),
            1)
      << error;
  EXPECT_EQ(options.robots, 4);
  EXPECT_EQ(options.world, "hands");
  EXPECT_EQ(options.svg, "run.svg");
  EXPECT_EQ(options.output, SimProgramOutput::kLog);
  EXPECT_EQ(options.program, (std::vector<std::string>{"prog", "--robots", "x"}));

  // The same options object is passed again, still filled from the first parse, so this also
  // checks that parsing starts from the defaults.
  ASSERT_EQ(sim_program_parse({}, options, error), 1);
  EXPECT_EQ(options.robots, 1);
  EXPECT_EQ(options.world, "board");
  EXPECT_TRUE(options.program.empty());
}

TEST(QuibbitSimOptionsTest, RefusesBadCommandLines) {
  const std::vector<std::vector<std::string>> bad = {{"--robots", "0"},
                                                     {"--robots", "11"},
                                                     {"--robots", "2x"},
                                                     {"--robots"},
                                                     {"--world", "moon"},
                                                     {"--svg", ""},
                                                     {"--"},
                                                     {"--fast"},
                                                     {"program"},
                                                     {"--quiet=yes"}};
  for (const auto& args : bad) {
    SCOPED_TRACE(args.empty() ? "" : args[0]);
    // Fresh for each case, so a message left by the previous one cannot satisfy the check below.
    SimProgramOptions options;
    std::string error;
    EXPECT_EQ(sim_program_parse(args, options, error), 0);
    EXPECT_FALSE(error.empty());
  }
}

TEST(QuibbitSimStatusTest, NamesNotesAndColours) {
  // Notes count semitones from 1 for A0, and the octave number changes at C: 40 is 39 semitones
  // up, three octaves and three semitones, which is C4. 49 is four whole octaves up, A4.
  const std::pair<int, const char*> notes[] = {{0, "-"},    {1, "A0"},  {40, "C4"},
                                               {41, "C#4"}, {49, "A4"}, {88, "C8"}};
  for (const auto& [note, name] : notes) EXPECT_EQ(sim_program_note_name(note), name);
  EXPECT_STREQ(sim_program_led_name(0), "off");
  EXPECT_STREQ(sim_program_led_name(4), "red");
  EXPECT_STREQ(sim_program_led_name(7), "white");
  EXPECT_STREQ(sim_program_led_name(8), "?");
}

TEST(QuibbitSimStatusTest, LogLineShowsWhatTheRobotDoesAndChangesOnlyWithIt) {
  SimProgramStatus a;
  a.time = 1.5;
  a.left_wheel = 50;
  a.right_wheel = -50;
  a.left_led = 4;
  a.right_led = 2;
  a.note = 49;
  a.tracer_mode = 6;
  // Printed in hexadecimal, so 0x41 appears as 41 after the mode in "tracer 6/41".
  a.tracer_state = 0x41;
  EXPECT_EQ(a.log_line(3),
            "[   1.500] robot 3: wheels 50 -50, leds red green, note A4, tracer 6/41, port A 0:0, "
            "port B 0:0, bumps 0, at 0 0 heading 0");
  SimProgramStatus moved = a;
  moved.position = {100.0, 20.0};
  moved.time = 2.0;
  EXPECT_TRUE(a.same_doing(moved)) << "moving alone is no change";
  SimProgramStatus beeping = a;
  beeping.buzzer = 440.0;
  EXPECT_FALSE(a.same_doing(beeping));
  EXPECT_NE(beeping.log_line(0).find("buzzer 440 Hz"), std::string::npos);
  EXPECT_LE(a.status_line(0, 40).size(), 40u);
}

TEST(QuibbitSimTest, UsageErrorsExitWithTwoAndHelpWithZero) {
  SimProcess bad({"--robots", "11"});
  EXPECT_EQ(bad.wait_exit(), 2);
  SimProcess help({"--help"});
  EXPECT_EQ(help.wait_exit(), 0);
  // The reader thread may still be collecting after the process has ended, so the text is waited
  // for and not looked up at once.
  EXPECT_TRUE(help.wait_for_output("--robots N"));
}

struct StatusCase {
  const char* name;
  std::vector<std::string> program;
  int status;
};

TEST(QuibbitSimTest, ExitsWithTheProgramsStatusAndWithdrawsItsPorts) {
  // wait_exit() reports 128 + signal both for a simulator that exits with that number and for one
  // killed by the signal, so the last case, 130, accepts either.
  const StatusCase cases[] = {
      {"success", {"true"}, 0},
      {"failure", {"sh", "-c", "exit 3"}, 3},
      {"missing", {"/nonexistent/program"}, 127},
      {"interrupted", {"sh", "-c", "kill -INT $$"}, 128 + SIGINT},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempBase base;
    std::vector<std::string> args = {"--quiet",         "--robots",  "2",
                                     "--announce-base", base.path(), "--"};
    args.insert(args.end(), c.program.begin(), c.program.end());
    SimProcess sim(args);
    EXPECT_EQ(sim.wait_exit(), c.status);
    EXPECT_TRUE(base.entries().empty()) << "links and their locks are removed";
    // entries() is also empty when the directory is missing, so its existence needs a check of its
    // own.
    struct stat st {};
    EXPECT_EQ(::stat(base.ports().c_str(), &st), 0) << "the directory itself stays";
  }
}

TEST(QuibbitSimTest, PortsAreAnnouncedWhileTheProgramRuns) {
  TempBase base;
  // The shell receives the ports directory as $0. The pattern demands a digit at the end, which
  // leaves out the .lock files, and the result of test comes back as the simulator's exit status.
  SimProcess sim({"--quiet", "--robots", "3", "--announce-base", base.path(), "--", "sh", "-c",
                  "test \"$(ls \"$0\" | grep -c '^quibbit-sim-.*[0-9]$')\" = 3", base.ports()});
  EXPECT_EQ(sim.wait_exit(), 0);
  EXPECT_TRUE(base.links().empty());
}

TEST(QuibbitSimTest, InterruptSentToTheSimulatorReachesTheProgram) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    TempBase base;
    // Each trap exits with its own status, so 1 or 5 tells which signal arrived. "ready" is
    // printed after the traps are set, and the short sleeps matter because a shell runs a trap
    // only once its foreground command has ended.
    SimProcess sim({"--quiet", "--announce-base", base.path(), "--", "sh", "-c",
                    "trap 'exit 1' INT; trap 'exit 5' TERM; echo ready; "
                    "while :; do sleep 0.05; done"});
    ASSERT_TRUE(sim.wait_for_output("ready"));
    ::kill(sim.pid(), sig);
    EXPECT_EQ(sim.wait_exit(), sig == SIGINT ? 1 : 5);
    EXPECT_TRUE(base.links().empty());
  }
}

// quibbit-sim on a terminal of its own (a pseudo-terminal whose master the test holds), as
// when a user starts it from a shell.
class TerminalSim : public CollectedChild {
 public:
  explicit TerminalSim(const std::vector<std::string>& args) {
    // O_NOCTTY keeps this terminal from becoming the controlling terminal of the test itself.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) return;
    const winsize size{30, 120, 0, 0};
    std::vector<std::string> all = {program_path()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    // setsid() must come before the open: only a session leader without a controlling terminal
    // acquires one that way, and Ctrl+C typed at the master becomes SIGINT only for processes on
    // that terminal. The size is set before exec so that the simulator finds 30 rows from the
    // start.
    if (pid_ == 0) {
      ::setsid();
      const int slave = ::open(name, O_RDWR);  // becomes the controlling terminal
      if (slave < 0) ::_exit(126);
      ::ioctl(slave, TIOCSWINSZ, &size);
      ::dup2(slave, STDIN_FILENO);
      ::dup2(slave, STDOUT_FILENO);
      ::dup2(slave, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(126);
    }
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        // The 100 ms limit lets the thread notice done_ while the terminal is silent. The flag is
        // looked at only when nothing is readable, so output already waiting is still collected.
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 100) < 0) break;
        if ((p.revents & POLLIN) == 0) {
          if (done_.load()) break;
          continue;
        }
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the terminal has no process left
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }

  // The master is closed only after the join, because the reader polls and reads it until then.
  ~TerminalSim() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    done_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) ::close(master_);
  }

  void type(const std::string& keys) const {
    const ssize_t n = ::write(master_, keys.data(), keys.size());
    EXPECT_EQ(n, static_cast<ssize_t>(keys.size()));
  }

 private:
  int master_ = -1;
  std::thread reader_;
  // Written by the destructor and read by the reader thread, hence atomic. The thread starts in
  // the constructor body, when this member is already initialised although it is declared after
  // reader_.
  std::atomic<bool> done_{false};
};

TEST(QuibbitSimTest, CtrlCAtTheTerminalReachesTheProgramOnce) {
  TempBase base;
  // The terminal itself sends SIGINT to its whole foreground process group, so a simulator that
  // also passed it on would make the trap run twice. The second sleep leaves time for such a
  // repeat to show before "done".
  TerminalSim sim({"--announce-base", base.path(), "--", "sh", "-c",
                   "trap 'echo got-int' INT; echo ready; sleep 0.5; sleep 0.5; echo done"});
  ASSERT_TRUE(sim.wait_for_output("ready"));
  sim.type("\x03");
  EXPECT_EQ(sim.wait_exit(), 0);
  ASSERT_TRUE(sim.wait_for_output("done"));
  const std::string output = sim.output();
  EXPECT_EQ(count_of(output, "got-int"), 1) << "the terminal's interrupt is not sent twice";
  // The live status line was drawn at the bottom (row 30) of the 30-row terminal.
  EXPECT_NE(output.find("\x1b[30;1Hrobot 0  x "), std::string::npos);
  // Limits scrolling to rows 1 to 29, which keeps row 30 for the status line; the sequence without
  // numbers, checked next, lifts the limit.
  EXPECT_NE(output.find("\x1b[1;29r"), std::string::npos) << "scrolling above the status line";
  EXPECT_NE(output.find("\x1b[r"), std::string::npos) << "the whole screen given back";
  EXPECT_TRUE(base.links().empty());
}

TEST(QuibbitSimTest, RobotIsDrivenOverItsPortAndDrawnOnExit) {
  // Declared before the simulator so that it is destroyed after it, when nothing can add entries
  // to the directory any more.
  TempBase base;
  const std::string svg = base.path() + "/run.svg";
  SimProcess sim({"--robots", "2", "--announce-base", base.path(), "--svg", svg});
  ASSERT_TRUE(sim.wait_for_output("robot 1: "));

  // One line per bridge, naming the port and the announcement, which links to it.
  std::vector<std::string> ports;
  for (int k = 0; k < 2; ++k) {
    const std::string output = sim.output();
    const std::string head = "robot " + std::to_string(k) + ": ";
    const std::size_t at = output.find(head);
    ASSERT_NE(at, std::string::npos);
    // The port is the text up to the next space: "robot 0: /dev/pts/5 (announced as ...)" gives
    // "/dev/pts/5".
    const std::size_t start = at + head.size();
    ports.push_back(output.substr(start, output.find(' ', start) - start));
    // 13 is the length of "announced as "; the link then runs up to the closing bracket.
    const std::size_t link_at = output.find("announced as ", start) + 13;
    const std::string link = output.substr(link_at, output.find(')', link_at) - link_at);
    // Zero-filled and read with one byte to spare, so the target is null-terminated although
    // readlink() does not do that.
    char target[PATH_MAX] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(ports.back(), target);
    struct stat st {};
    ASSERT_EQ(::stat(target, &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  EXPECT_EQ(base.links().size(), 2u);

  {
    testing::SlavePort port(ports[0]);
    ASSERT_TRUE(port.is_open());
    port.write("FF\r");
    const auto reply =
        port.read_line_where([](const std::string& line) { return line.rfind("FF,", 0) == 0; });
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rfind("FF,Quibbit,04,", 0), 0u);
    testing::HandPacket forward;
    forward.left_wheel = 50;
    forward.right_wheel = 50;
    // In hundredths of a hertz: 44000 is the 440 Hz expected in the log line below.
    forward.buzzer_hundredths = 44000;
    const auto end = std::chrono::steady_clock::now() + 600ms;
    while (std::chrono::steady_clock::now() < end) {
      // One packet is sent for each 54-character line received, so the robot's own output sets the
      // pace of the driving.
      ASSERT_TRUE(port.read_line_where([](const std::string& l) { return l.size() == 54; }));
      port.write(forward.text());
    }
    EXPECT_TRUE(sim.wait_for_output("robot 0: wheels 50 50, leds off off, buzzer 440 Hz"));
  }

  ::kill(sim.pid(), SIGINT);
  EXPECT_EQ(sim.wait_exit(), 0);
  EXPECT_TRUE(base.links().empty());
  // Read only after the exit has been seen, since the picture is drawn on exit.
  const std::string picture = read_file(svg);
  EXPECT_EQ(picture.rfind("<?xml", 0), 0u);
  EXPECT_NE(picture.find("</svg>"), std::string::npos);
  // Robot 1 was never driven and still gets a path. Only robot 0 sounded, and its repeated packets
  // with one pitch count as a single sound.
  EXPECT_EQ(count_of(picture, "class=\"robot-path\""), 2);
  EXPECT_EQ(count_of(picture, "class=\"sound\""), 1);
  ::unlink(svg.c_str());
}

}  // namespace
}  // namespace vantle::sim
