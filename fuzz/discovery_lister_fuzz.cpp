// Fuzzes the port list over announcement trees built from the input: the base and ports
// directories' kinds and modes, entries of every kind with their lock files (held, abandoned,
// missing, not a plain file, not the user's), targets that are or are not pseudo-terminals, and
// the variable naming the starting simulator's own entries. The list must hold exactly the live
// announcements of pseudo-terminals, the own ones first in their order, and nothing may crash.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vantle/transport/serial_port.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantle;

// Holds entry names joined by colons. It stays in the process environment between inputs, so build
// either sets or removes it every time.
constexpr char kOwnPortsVariable[] = "VANTLE_SIM_PORTS";
// Ownership is only changed when the fuzzer runs as root, as other users may not give files away.
constexpr uid_t kOtherUser = 65534;

// Reads the input a byte at a time; zeros once it is used up.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  unsigned next() { return at_ < size_ ? data_[at_++] : 0; }
  // Takes one byte whatever the range, so a byte of 13 with 8 choices gives 5. The argument must
  // not be zero.
  unsigned pick(unsigned choices) { return next() % choices; }
  bool more() const { return at_ < size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// What stays for the whole run: a private directory and two pseudo-terminals whose master ends
// stay open.
struct Fixture {
  std::string root;
  // Slave names only: the master descriptors are deliberately never closed, because a slave stops
  // being usable once its master is gone.
  std::string ptys[2];
  bool ok = false;

  // Any failing step returns with ok still false, and every input is then skipped. The root is
  // stored first, so the destructor can remove a half-built fixture.
  Fixture() {
    char pattern[] = "/tmp/vantle-lister-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    root = pattern;
    for (std::string& pty : ptys) {
      const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
      const char* name = ptsname(master);
      if (name == nullptr) return;
      pty = name;
    }
    std::FILE* plain = std::fopen((root + "/plain").c_str(), "w");
    if (plain == nullptr) return;
    std::fclose(plain);
    ok = true;
  }
  ~Fixture() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The names clash on purpose: "fz-a.lock" is also the lock path of "fz-a", so an entry can stand
// where a lock belongs. The names with a leading dot or a ".lock" ending must never be listed.
const char* const kNames[] = {"fz-a",      "fz-b",  "fz-c",      "fz-d",
                              "fz-a.lock", ".fz-e", "fz-f.lock", "fz-b.lock.lock"};

// Follows links, then tests the device number: Linux gives pseudo-terminal slaves the majors 136
// to 143, so /dev/null and /dev/ptmx fail.
bool is_pty(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
         major(st.st_rdev) <= 143;
}

// Device and inode together identify a file whatever its path; the ordering is there for std::set.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileId& other) const {
    return std::pair(dev, ino) < std::pair(other.dev, other.ino);
  }
};

// One tree, built and then listed.
class Run {
 public:
  explicit Run(const Fixture& f) : f_(f), work_(f.root + "/tree") {}
  // Closing the descriptors drops their locks. The tree must go too, since the next input builds
  // at the same path.
  ~Run() {
    for (const int fd : held_) close(fd);
    std::error_code ec;
    fs::permissions(work_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(work_, ec);
  }

  // The order of the picks is the input format, so moving one changes what a saved input means. An
  // empty input reads as zeros: both directories are links with mode 0700, there are no entries
  // and the variable is unset.
  void build(Bytes& in) {
    fs::create_directory(work_);
    chmod(work_.c_str(), 0700);
    base_ = work_ + "/base";
    const std::string real_base = work_ + "/real-base";
    const bool base_is_link = in.pick(8) == 0;
    const mode_t base_mode = pick_mode(in);
    make_dir(base_is_link ? real_base : base_, base_mode, base_is_link);
    const bool ports_is_link = in.pick(8) == 0;
    const mode_t ports_mode = pick_mode(in);
    ports_ = (base_is_link ? real_base : base_) + "/ports";
    const std::string real_ports = work_ + "/real-ports";
    make_dir(ports_is_link ? real_ports : ports_, ports_mode, ports_is_link);
    // Either directory being a link, or writable by group or others, empties the expected list:
    // 0755 passes, 0720 and 0702 do not.
    trusted_ = !base_is_link && !ports_is_link && (base_mode & 022) == 0 && (ports_mode & 022) == 0;
    // Entries are made in the real directory, whichever way it is reached.
    if (ports_is_link) ports_ = real_ports;

    const unsigned entries = in.pick(10);
    // Without the check for more input, the trailing zeros would go on making entries under the
    // first name.
    for (unsigned k = 0; k < entries && in.more(); ++k) make_entry(in);

    own_.clear();
    if (in.pick(2) == 1) {
      std::string value;
      const unsigned count = in.pick(5);
      for (unsigned k = 0; k < count; ++k) {
        const unsigned choice = in.pick(10);
        // Choices 0, 8 and 9 in a row give "fz-a::../x": an empty name and one that leaves the
        // directory, both of which live refuses.
        const std::string name = choice < 8 ? kNames[choice] : (choice == 8 ? "" : "../x");
        value += (k > 0 ? ":" : "") + name;
        own_.push_back(name);
      }
      setenv(kOwnPortsVariable, value.c_str(), 1);
    } else {
      unsetenv(kOwnPortsVariable);
    }
  }

  // The list the rules give for this tree.
  std::vector<std::string> expected() const {
    std::vector<std::string> out;
    if (!trusted_) return out;
    std::vector<std::string> own_seen;
    for (const std::string& name : own_) {
      // A repeated name counts once, at its first place. With a, b and c live, "fz-c:fz-a:fz-c"
      // gives the targets of c, a, b.
      if (std::find(own_seen.begin(), own_seen.end(), name) != own_seen.end()) continue;
      own_seen.push_back(name);
      if (live(name)) out.push_back(target_of(name));
    }
    std::vector<std::string> others;
    // These names cover the whole directory: the only other files made there are locks, whose
    // ".lock" ending live refuses.
    for (const char* name : kNames) {
      if (std::find(own_seen.begin(), own_seen.end(), name) == own_seen.end() && live(name)) {
        others.push_back(name);
      }
    }
    std::sort(others.begin(), others.end());
    for (const std::string& name : others) out.push_back(target_of(name));
    return out;
  }

  void list_and_check() {
    _serial_port_set_announcement_base(base_.c_str());
    int32_t count = 0;
    char** names = _serial_window_get_serial_port_names("fz-", &count);
    std::vector<std::string> listed;
    for (int32_t k = 0; names != nullptr && k < count; ++k) listed.emplace_back(names[k]);
    _serial_window_free_serial_port_names(names, count);
    _serial_port_set_announcement_base(nullptr);
    // Checked against the system itself, apart from the model, so a mistake in expected cannot
    // hide a wrong device.
    for (const std::string& port : listed) {
      if (!is_pty(port)) {
        std::fprintf(stderr, "listed %s, which is no pseudo-terminal\n", port.c_str());
        std::abort();
      }
    }
    const std::vector<std::string> want = expected();
    if (listed != want) {
      std::fprintf(stderr, "listed:\n");
      for (const std::string& port : listed) std::fprintf(stderr, "  %s\n", port.c_str());
      std::fprintf(stderr, "expected:\n");
      for (const std::string& port : want) std::fprintf(stderr, "  %s\n", port.c_str());
      std::abort();
    }
  }

 private:
  // Three of the eight picks, 0700 twice and 0755, leave the directory acceptable.
  static mode_t pick_mode(Bytes& in) {
    static constexpr mode_t kModes[] = {0700, 0700, 0755, 0770, 0707, 0777, 0720, 0702};
    return kModes[in.pick(8)];
  }

  void make_dir(const std::string& real, mode_t mode, bool reached_by_link) {
    mkdir(real.c_str(), 0700);
    // The umask may strip bits from mkdir's mode (022 turns 0777 into 0755), so the exact mode is
    // set afterwards.
    chmod(real.c_str(), mode);
    if (reached_by_link) {
      const std::string link = real == work_ + "/real-base" ? base_ : base_ + "/ports";
      symlink(real.c_str(), link.c_str());
    }
  }

  // Failed calls are ignored, as when a name comes up twice and the first entry stays. That is
  // harmless to the comparison, because live reads the tree back from disk.
  void make_entry(Bytes& in) {
    const std::string name = kNames[in.pick(8)];
    const std::string path = ports_ + "/" + name;
    const bool root = getuid() == 0;
    switch (in.pick(5)) {
      case 0:
      case 1: {
        static const char* const kTargets[] = {"/dev/tty",  "/dev/null",        "/dev/zero",
                                               "/dev/ptmx", "/nonexistent/pty", "dev/pts/0"};
        const unsigned t = in.pick(9);
        std::string target;
        if (t < 2) {
          target = f_.ptys[t];
        } else if (t == 2) {
          target = f_.root + "/plain";
        } else {
          target = kTargets[t - 3];
        }
        symlink(target.c_str(), path.c_str());
        // lchown changes the link itself, where chown would reach the device behind it. The pick
        // is made only as root, so the same input can build another tree for another user.
        if (root && in.pick(6) == 0) lchown(path.c_str(), kOtherUser, kOtherUser);
        make_lock(in, path + ".lock");
        break;
      }
      case 2: {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) close(fd);
        break;
      }
      case 3:
        mkdir(path.c_str(), 0700);
        break;
      default:
        make_lock(in, path + ".lock");
        break;
    }
  }

  void make_lock(Bytes& in, const std::string& lock) {
    const bool root = getuid() == 0;
    switch (in.pick(7)) {
      case 0:
        break;  // none
      case 1:
      case 2:
      case 3: {
        // O_NOFOLLOW makes the open fail where a link already stands, instead of locking its
        // target. An existing plain file is reopened.
        const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) break;
        const bool hold = in.pick(4) != 0;
        // A flock belongs to one open of the file, so a second open of a lock already held fails
        // here, and closing that descriptor leaves the first lock in place.
        if (hold && flock(fd, LOCK_EX | LOCK_NB) == 0) {
          held_.push_back(fd);
          struct stat st {};
          if (fstat(fd, &st) == 0) held_ids_.insert({st.st_dev, st.st_ino});
        } else {
          close(fd);
        }
        if (root && in.pick(6) == 0) chown(lock.c_str(), kOtherUser, kOtherUser);
        break;
      }
      case 4:
        mkdir(lock.c_str(), 0700);
        break;
      // A link to a lock that really is held. Its identity is not recorded, and live refuses it
      // anyway because lstat sees the link.
      case 5: {
        const std::string elsewhere = work_ + "/elsewhere-" + std::to_string(held_.size());
        const int fd = open(elsewhere.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
          held_.push_back(fd);
        } else if (fd >= 0) {
          close(fd);
        }
        symlink(elsewhere.c_str(), lock.c_str());
        break;
      }
      default:
        // Opening a FIFO just for reading blocks until a writer comes, so a lister that did so
        // would hang here.
        mkfifo(lock.c_str(), 0600);
        break;
    }
  }

  std::string target_of(const std::string& name) const {
    char buffer[4096];
    const ssize_t n = readlink((ports_ + "/" + name).c_str(), buffer, sizeof buffer);
    // readlink adds no terminator, so the length comes from its result; a missing entry or one
    // that is no link gives an empty string.
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

  // A live announcement of one of our pseudo-terminals, by the rules.
  bool live(const std::string& name) const {
    if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos ||
        (name.size() >= 5 && name.compare(name.size() - 5, 5, ".lock") == 0)) {
      return false;
    }
    struct stat link_stat {};
    if (lstat((ports_ + "/" + name).c_str(), &link_stat) != 0 || !S_ISLNK(link_stat.st_mode) ||
        link_stat.st_uid != getuid()) {
      return false;
    }
    const std::string target = target_of(name);
    if (target != f_.ptys[0] && target != f_.ptys[1]) return false;
    struct stat lock_stat {};
    if (lstat((ports_ + "/" + name + ".lock").c_str(), &lock_stat) != 0 ||
        !S_ISREG(lock_stat.st_mode) || lock_stat.st_uid != getuid()) {
      return false;
    }
    // Compares the file itself, not its path: a lock file left unlocked has no recorded identity
    // and so is not live.
    return held_ids_.count({lock_stat.st_dev, lock_stat.st_ino}) == 1;
  }

  const Fixture& f_;
  std::string work_;
  std::string base_;
  std::string ports_;
  bool trusted_ = false;
  std::vector<std::string> own_;
  // Open descriptors that keep the locks held; they must stay open until the listing is done.
  std::vector<int> held_;
  std::set<FileId> held_ids_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = fixture();
  if (!f.ok) return 0;
  Bytes in(data, size);
  Run run(f);
  run.build(in);
  run.list_and_check();
  return 0;
}
