// The virtual USB-to-BLE bridge and its robot on a pseudo-terminal.
#include "sim/virtual_bridge.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace vantle::sim {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxLine = 256;         // a longer line is logged cut and skipped
// Bounds the lines that may not be dropped (injected bytes and handshake replies); droppable lines
// are skipped in emit as soon as anything waits, so they do not pile up here.
constexpr std::size_t kMaxPending = 1 << 20;  // unwritten bytes kept when nobody reads
constexpr milliseconds kIdleWait{200};        // longest sleep with nothing scheduled
constexpr milliseconds kHungUpWait{2};        // poll interval while the slave is closed
constexpr milliseconds kExclusiveCheck{100};  // how often a left-behind exclusive flag is sought

// Numbers the default announcement names within the process. Just the uniqueness of each value
// matters, so relaxed ordering is enough.
std::atomic<unsigned> g_bridge_serial{0};

// Modes 4 to 7 and 11 to 14 can start the emulated manoeuvre; a toggle flip with another mode,
// such as 3 or 8, ends a running one in apply_motoring.
bool is_manoeuvre(int mode) {
  return (mode >= 4 && mode <= 7) || (mode >= 11 && mode <= 14);
}

// Keeps a period above zero: with 0 or less the next deadline would be due at once on every pass
// and the bridge thread would spin.
milliseconds at_least_1ms(milliseconds period) {
  return std::max(period, milliseconds{1});
}

// Drops the oldest entries first. The running totals are kept apart from the logs, so they stay
// right when entries fall out or a capacity of 0 keeps none.
template <class T>
void push_capped(std::deque<T>& log, T item, std::size_t capacity) {
  if (capacity == 0) return;
  log.push_back(std::move(item));
  while (log.size() > capacity) log.pop_front();
}

// Takes the descriptor by reference and leaves -1 behind, so a second call does nothing and wake()
// can tell that the bridge is stopped.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Opens the master side, raw, non-blocking. Termios requests on a master apply to its slave,
// so whoever opens the slave finds it raw (no echo, no CR translation) from the start.
int open_master(std::string& slave_path) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the process's controlling terminal, and
  // O_CLOEXEC keeps it out of programs the process executes.
  const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  char name[128];
  termios tio{};
  if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0 ||
      ::tcgetattr(fd, &tio) != 0) {
    ::close(fd);
    return -1;
  }
  ::cfmakeraw(&tio);
  ::cfsetispeed(&tio, B115200);
  ::cfsetospeed(&tio, B115200);
  // CLOCAL ignores the modem lines and CREAD enables receiving; HUPCL is cleared so that the last
  // close does not signal a hang-up through them.
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  // Non-blocking mode is essential: read_input reads until EAGAIN with mutex_ held, so a blocking
  // master would stall the thread and every caller waiting for that lock.
  const int flags = ::fcntl(fd, F_GETFL);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0 || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  // The caller's path is written only here, after every step has succeeded; a failure leaves it as
  // it was.
  slave_path = name;
  return fd;
}

// Whether any process holds a flock on the file (device, inode). Programs using the port lock it
// for as long as they have it open, and the kernel drops the lock with the process however it
// ends. Unknown (no /proc/locks) counts as locked, so the flag is then left alone.
bool file_is_flocked(dev_t device, ino_t inode) {
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return true;
  bool locked = false;
  char line[256];
  while (!locked && std::fgets(line, sizeof line, locks) != nullptr) {
    // Other kinds of lock, such as POSIX record locks, do not count.
    if (std::strstr(line, " FLOCK ") == nullptr) continue;
    // "1: FLOCK  ADVISORY  WRITE 4242 00:1b:7 0 EOF", or with "->" for a waiting lock.
    char type[16];
    // The width of 15 in the scan leaves room for the terminating zero in these 16-byte fields.
    char access[16];
    char mode[16];
    long pid = 0;
    unsigned major_no = 0;
    unsigned minor_no = 0;
    unsigned long long ino = 0;
    // Scanning from the word itself skips the number and any "->" before it, so held and waiting
    // locks parse alike and both count as locked.
    const char* fields = std::strstr(line, "FLOCK");
    if (std::sscanf(fields, "%15s %15s %15s %ld %x:%x:%llu", type, access, mode, &pid, &major_no,
                    &minor_no, &ino) == 7) {
      // The device numbers are read as hexadecimal: "00:1b:7" gives major 0, minor 27, inode 7.
      // All three must match, since inode numbers repeat across file systems.
      locked = major_no == major(device) && minor_no == minor(device) &&
               ino == static_cast<unsigned long long>(inode);
    }
  }
  std::fclose(locks);
  return locked;
}

}  // namespace

// Applies the same limits as the setters, so the thread can rely on them from the start. A
// temperature selector of 0 becomes 1, because 0 is what send_sensory uses for light; 300 becomes
// 255.
VirtualBridge::VirtualBridge(BridgeOptions options) : options_(std::move(options)) {
  options_.sensory_period = at_least_1ms(options_.sensory_period);
  options_.no_robot_period = at_least_1ms(options_.no_robot_period);
  options_.temperature_selector = std::clamp(options_.temperature_selector, 1, 255);
}

// The thread works on this object's members, so it has to be joined before they go; destroying a
// std::thread that is still joinable would also terminate the process.
VirtualBridge::~VirtualBridge() {
  stop();
}

// Returns 1 when the bridge runs, also if it already did, and 0 on failure with everything opened
// so far closed again. lifecycle_mutex_ keeps start and stop from overlapping and is taken before
// mutex_ in both.
int VirtualBridge::start() {
  std::lock_guard life(lifecycle_mutex_);
  if (thread_.joinable()) return 1;
  std::string slave;
  int master = open_master(slave);
  if (master < 0) return 0;
  // The bridge holds its own descriptor on the slave; release_if_abandoned queries and clears the
  // exclusive flag through it.
  int slave_fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave_fd < 0) {
    close_fd(master);
    return 0;
  }
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    close_fd(slave_fd);
    close_fd(master);
    return 0;
  }
  // A copy is taken so that the announcement below can be made without holding mutex_, leaving
  // getters and setters usable meanwhile.
  BridgeOptions options = [this] {
    std::lock_guard lock(mutex_);
    return options_;
  }();
  if (options.announce) {
    std::string name = options.announce_name;
    if (name.empty()) {
      // For process 4242 the first such name is "quibbit-sim-4242-0" and the next one ends in
      // "-1", so several bridges in one process do not collide.
      name = "quibbit-sim-" + std::to_string(::getpid()) + "-" +
             std::to_string(g_bridge_serial.fetch_add(1, std::memory_order_relaxed));
    }
    if (announcement_.announce(name, slave, options.announce_base) != 1) {
      close_fd(wake_fd);
      close_fd(slave_fd);
      close_fd(master);
      return 0;
    }
  }
  {
    std::lock_guard lock(mutex_);
    master_fd_ = master;
    slave_fd_ = slave_fd;
    wake_fd_ = wake_fd;
    port_name_ = slave;
    // Half a line or unwritten bytes from an earlier run must not leak into the new terminal.
    // Settings, counters, logs and injections still queued are carried over.
    input_.clear();
    output_.clear();
    discarding_ = false;
    master_hung_up_ = false;
    // All schedules are due at once, so the first line goes out on the thread's first pass rather
    // than a period later.
    next_sensory_ = next_no_robot_ = next_exclusive_check_ = Clock::now();
  }
  // Must come before the thread is created: the true left by an earlier stop() would make run()
  // return immediately.
  stop_requested_.store(false, std::memory_order_release);
  try {
    thread_ = std::thread(&VirtualBridge::run, this);
  } catch (...) {
    // std::thread throws when no thread can be made; the announcement and descriptors are then
    // undone so that a later start() begins afresh.
    announcement_.withdraw();
    std::lock_guard lock(mutex_);
    close_fd(wake_fd_);
    close_fd(slave_fd_);
    close_fd(master_fd_);
    port_name_.clear();
    return 0;
  }
  return 1;
}

// The order matters: set the flag, wake the thread, join it, and only then close the descriptors.
// Closing earlier could leave the thread polling a number the system has already given to another
// file. Without a running thread the call does nothing.
void VirtualBridge::stop() {
  std::lock_guard life(lifecycle_mutex_);
  if (!thread_.joinable()) return;
  stop_requested_.store(true, std::memory_order_release);
  {
    std::lock_guard lock(mutex_);
    wake();
  }
  // Joined without mutex_, because the thread must take that lock again after its poll before it
  // can see the flag and leave.
  thread_.join();
  announcement_.withdraw();
  std::lock_guard lock(mutex_);
  close_fd(wake_fd_);
  close_fd(slave_fd_);
  close_fd(master_fd_);
  port_name_.clear();
  changed_.notify_all();
}

void VirtualBridge::unplug() {
  stop();
}

// Opens a new pseudo-terminal, so the port name may differ from the one before; callers should ask
// port_name() again.
int VirtualBridge::replug() {
  return start();
}

// Takes the lifecycle lock, so the answer waits for a start or stop in progress instead of showing
// it half done.
bool VirtualBridge::running() const {
  std::lock_guard life(lifecycle_mutex_);
  return thread_.joinable();
}

// Empty while the bridge is stopped.
std::string VirtualBridge::port_name() const {
  std::lock_guard lock(mutex_);
  return port_name_;
}

std::string VirtualBridge::announced_link() const {
  std::lock_guard life(lifecycle_mutex_);
  return announcement_.link_path();
}

// Wakes the bridge thread so that a change takes effect at once. Called with mutex_ held.
void VirtualBridge::wake() {
  // Settings may be changed while the bridge is stopped; there is then no thread to wake.
  if (wake_fd_ < 0) return;
  // An eventfd takes an 8-byte number and adds it to its counter, so several wakes before the
  // thread looks merge into one pass. The result can be ignored: a write refused because the
  // counter is full means that it is readable already.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void VirtualBridge::set_mode(BridgeMode mode) {
  std::lock_guard lock(mutex_);
  options_.mode = mode;
  wake();
}

BridgeMode VirtualBridge::mode() const {
  std::lock_guard lock(mutex_);
  return options_.mode;
}

// Pausing holds back the periodic lines and the handshake replies. Input is still read and
// recorded, and injected bytes still go out.
void VirtualBridge::set_paused(bool paused) {
  std::lock_guard lock(mutex_);
  paused_ = paused;
  wake();
}

bool VirtualBridge::paused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

void VirtualBridge::set_sensory_period(milliseconds period) {
  std::lock_guard lock(mutex_);
  options_.sensory_period = at_least_1ms(period);
  // A shorter period takes effect now, while a longer one leaves the packet already scheduled in
  // place. With the next packet due in 500 ms, a period of 20 ms brings it forward to 20 ms; a
  // period of 1000 ms leaves it at 500 ms.
  next_sensory_ = std::min(next_sensory_, Clock::now() + options_.sensory_period);
  wake();
}

void VirtualBridge::set_no_robot_period(milliseconds period) {
  std::lock_guard lock(mutex_);
  options_.no_robot_period = at_least_1ms(period);
  next_no_robot_ = std::min(next_no_robot_, Clock::now() + options_.no_robot_period);
  wake();
}

void VirtualBridge::set_no_robot_char(char c) {
  std::lock_guard lock(mutex_);
  options_.no_robot_char = c;
}

void VirtualBridge::set_address(const std::string& address) {
  std::lock_guard lock(mutex_);
  options_.address = address;
}

std::string VirtualBridge::address() const {
  std::lock_guard lock(mutex_);
  return options_.address;
}

// The count of ignored requests starts again, so the new reply's ignore_first applies in full from
// the next request.
void VirtualBridge::set_handshake_reply(const HandshakeReply& reply) {
  std::lock_guard lock(mutex_);
  options_.reply = reply;
  requests_ignored_ = 0;
}

HandshakeReply VirtualBridge::handshake_reply() const {
  std::lock_guard lock(mutex_);
  return options_.reply;
}

void VirtualBridge::set_selector_mode(SelectorMode mode, int temperature_selector) {
  std::lock_guard lock(mutex_);
  options_.selector_mode = mode;
  options_.temperature_selector = std::clamp(temperature_selector, 1, 255);
}

// Disabling stops a running manoeuvre where it is; the line tracer state last reported stays in
// the sensors.
void VirtualBridge::set_line_tracer_emulation(const LineTracerEmulation& emulation) {
  std::lock_guard lock(mutex_);
  options_.line_tracer = emulation;
  if (!emulation.enabled) manoeuvre_running_ = false;
}

void VirtualBridge::set_packet_callback(PacketCallback callback) {
  std::lock_guard lock(mutex_);
  // An empty function becomes a null pointer, which is what send_sensory tests. Its own copy of
  // the pointer keeps the function alive for the length of the call.
  callback_ = callback ? std::make_shared<const PacketCallback>(std::move(callback)) : nullptr;
}

void VirtualBridge::set_sensors(const SensorState& sensors) {
  std::lock_guard lock(mutex_);
  options_.sensors = sensors;
}

SensorState VirtualBridge::sensors() const {
  std::lock_guard lock(mutex_);
  return options_.sensors;
}

// The change runs under mutex_, so fields set together reach the same packet and none goes out
// half updated. There is no wake: the values wait for the next periodic packet.
void VirtualBridge::update_sensors(const std::function<void(SensorState&)>& change) {
  std::lock_guard lock(mutex_);
  if (change) change(options_.sensors);
}

void VirtualBridge::set_signal_strength(int value) {
  update_sensors([&](SensorState& s) { s.signal_strength = value; });
}

void VirtualBridge::set_proximity(int left, int right) {
  update_sensors([&](SensorState& s) {
    s.left_proximity = left;
    s.right_proximity = right;
  });
}

void VirtualBridge::set_floor(int left, int right) {
  update_sensors([&](SensorState& s) {
    s.left_floor = left;
    s.right_floor = right;
  });
}

void VirtualBridge::set_acceleration(int x, int y, int z) {
  update_sensors([&](SensorState& s) {
    s.acceleration_x = x;
    s.acceleration_y = y;
    s.acceleration_z = z;
  });
}

void VirtualBridge::set_light(int light) {
  update_sensors([&](SensorState& s) { s.light = light; });
}

void VirtualBridge::set_temperature_raw(int raw) {
  update_sensors([&](SensorState& s) { s.temperature_raw = raw; });
}

void VirtualBridge::set_inputs(int a, int b) {
  update_sensors([&](SensorState& s) {
    s.input_a = a;
    s.input_b = b;
  });
}

// A running manoeuvre overwrites this value when the next packet is built.
void VirtualBridge::set_line_tracer_state(int state) {
  update_sensors([&](SensorState& s) { s.line_tracer_state = state; });
}

// Queued bytes go out in order in any mode, even while paused. Periodic lines are held back as
// long as something is queued, so they cannot land inside an injected sequence.
void VirtualBridge::inject(const std::string& bytes) {
  std::lock_guard lock(mutex_);
  chunks_.push_back({bytes, Clock::now()});
  wake();
}

void VirtualBridge::inject_split(const std::string& first, milliseconds pause,
                                 const std::string& second) {
  std::lock_guard lock(mutex_);
  const SteadyTime now = Clock::now();
  chunks_.push_back({first, now});
  // The pause counts from when the first part is written (see send_due).
  chunks_.push_back({second, now + pause});
  wake();
}

// The predicate is checked under mutex_ before any waiting, so a condition already met returns at
// once. The result is false if it still fails at the timeout.
template <class Predicate>
bool VirtualBridge::wait_on(milliseconds timeout, Predicate predicate) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, predicate);
}

// True means that the terminal has taken all the bytes, not that a program has read them.
bool VirtualBridge::wait_for_injections(milliseconds timeout) const {
  return wait_on(timeout, [this] { return chunks_.empty() && output_.empty(); });
}

MotoringState VirtualBridge::motoring() const {
  std::lock_guard lock(mutex_);
  return motoring_;
}

std::vector<MotoringRecord> VirtualBridge::motoring_log() const {
  std::lock_guard lock(mutex_);
  return {motoring_log_.begin(), motoring_log_.end()};
}

// Counts invalid and over-long lines too, and is not lowered by the log's capacity or by
// clear_logs.
std::size_t VirtualBridge::motoring_count() const {
  std::lock_guard lock(mutex_);
  return motoring_count_;
}

std::size_t VirtualBridge::valid_motoring_count() const {
  std::lock_guard lock(mutex_);
  return valid_motoring_count_;
}

// The count is a total, not a number of new packets: to wait for the next one, pass the current
// count plus one.
bool VirtualBridge::wait_for_motoring(std::size_t count, milliseconds timeout) const {
  return wait_on(timeout, [&] { return motoring_count_ >= count; });
}

bool VirtualBridge::wait_for_valid_motoring(std::size_t count, milliseconds timeout) const {
  return wait_on(timeout, [&] { return valid_motoring_count_ >= count; });
}

bool VirtualBridge::wait_for_motoring_state(
    const std::function<bool(const MotoringState&)>& predicate, milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The latest valid state is tried first, then the whole log, then records as they arrive, so a
  // state that held only briefly between two wake-ups is still found.
  if (valid_motoring_count_ > 0 && predicate(motoring_)) return true;
  // Records are numbered by the running total, so the oldest one logged has this index: with 10
  // counted and 4 in the log it is 6, and the log holds 6 to 9.
  std::size_t checked = motoring_count_ - motoring_log_.size();  // the whole log first
  return changed_.wait_for(lock, timeout, [&] {
    const std::size_t first_logged = motoring_count_ - motoring_log_.size();
    for (std::size_t i = std::max(checked, first_logged); i < motoring_count_; ++i) {
      const MotoringRecord& record = motoring_log_[i - first_logged];
      if (record.valid && predicate(record.state)) return true;
    }
    // Records pushed out of the log unseen: the latest state at least is judged.
    const bool missed = checked < first_logged && valid_motoring_count_ > 0;
    // If 10 were checked and 20 are now counted with 4 logged, records 10 to 15 are gone. That is
    // when the latest state is judged as well.
    checked = motoring_count_;
    return missed && predicate(motoring_);
  });
}

std::size_t VirtualBridge::handshake_requests() const {
  std::lock_guard lock(mutex_);
  return handshake_requests_;
}

std::vector<SteadyTime> VirtualBridge::handshake_request_times() const {
  std::lock_guard lock(mutex_);
  return {handshake_times_.begin(), handshake_times_.end()};
}

bool VirtualBridge::wait_for_handshake_requests(std::size_t count, milliseconds timeout) const {
  return wait_on(timeout, [&] { return handshake_requests_ >= count; });
}

std::size_t VirtualBridge::handshake_replies() const {
  std::lock_guard lock(mutex_);
  return handshake_replies_;
}

std::size_t VirtualBridge::line_tracer_manoeuvres() const {
  std::lock_guard lock(mutex_);
  return manoeuvres_;
}

std::size_t VirtualBridge::sensory_sent() const {
  std::lock_guard lock(mutex_);
  return sensory_sent_;
}

std::vector<SteadyTime> VirtualBridge::sensory_send_times() const {
  std::lock_guard lock(mutex_);
  return {sensory_times_.begin(), sensory_times_.end()};
}

bool VirtualBridge::wait_for_sensory(std::size_t count, milliseconds timeout) const {
  return wait_on(timeout, [&] { return sensory_sent_ >= count; });
}

std::size_t VirtualBridge::no_robot_lines_sent() const {
  std::lock_guard lock(mutex_);
  return no_robot_lines_;
}

// The totals stay as they are, so waits on counts are unaffected, and the index arithmetic in
// wait_for_motoring_state then simply finds an empty log.
void VirtualBridge::clear_logs() {
  std::lock_guard lock(mutex_);
  motoring_log_.clear();
  handshake_times_.clear();
  sensory_times_.clear();
}

// ---- bridge thread ----

SteadyTime VirtualBridge::next_deadline(SteadyTime now) const {
  // Takes the earliest of all reasons to wake. Queued chunks replace the periodic deadlines, since
  // send_due sends no periodic line until the queue is empty.
  SteadyTime deadline = now + kIdleWait;
  if (!chunks_.empty()) {
    deadline = std::min(deadline, chunks_.front().not_before);
  } else if (!paused_) {
    if (options_.mode == BridgeMode::Robot) deadline = std::min(deadline, next_sensory_);
    if (options_.mode == BridgeMode::NoRobot) deadline = std::min(deadline, next_no_robot_);
  }
  if (master_hung_up_ || !output_.empty()) deadline = std::min(deadline, now + kHungUpWait);
  return std::min(deadline, next_exclusive_check_);
}

// Holds mutex_ for the whole loop except while sleeping in ppoll, so the steps below and the
// functions they call need no locking of their own.
void VirtualBridge::run() {
  std::unique_lock lock(mutex_);
  while (!stop_requested_.load(std::memory_order_acquire)) {
    const SteadyTime now = Clock::now();
    // A deadline already past gives a zero wait, as a negative timeout would be refused by ppoll.
    const auto wait = std::max(next_deadline(now) - now, Clock::duration::zero());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    const timespec timeout{static_cast<time_t>(ns / 1000000000),
                           static_cast<long>(ns % 1000000000)};
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {master_fd_, POLLIN, 0}};
    if (!output_.empty()) fds[1].events |= POLLOUT;
    // While the slave is closed the master reports a hang-up without pause; leave it out and
    // look again at short intervals instead.
    const nfds_t count = master_hung_up_ ? 1 : 2;
    // Other threads can change settings during the sleep. The descriptors copied into fds stay
    // open, because stop() closes them only after joining this thread.
    lock.unlock();
    const int ready = ::ppoll(fds, count, &timeout, nullptr);
    lock.lock();
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      std::uint64_t value = 0;
      // Reading resets the eventfd's counter; left unread, it would make each following ppoll
      // return at once.
      [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &value, sizeof value);
    }
    if (stop_requested_.load(std::memory_order_acquire)) break;
    // Input comes first so that motoring and handshake lines already take effect in what this same
    // pass sends; older output is then flushed to make room for the new lines.
    read_input();
    flush_output();
    send_due(Clock::now());
    release_if_abandoned(Clock::now());
  }
}

// A program that opened the port exclusively and then died without closing it properly
// (killed, crashed) leaves the flag set; only its lock is gone. Clear the flag then, and the
// bytes queued for nobody, so that the next program can open the port.
void VirtualBridge::release_if_abandoned(SteadyTime now) {
  if (now < next_exclusive_check_ || slave_fd_ < 0) return;
  // Set before the checks, so that each early return below still waits a full interval before
  // looking again.
  next_exclusive_check_ = now + kExclusiveCheck;
  int exclusive = 0;
  if (::ioctl(slave_fd_, TIOCGEXCL, &exclusive) != 0 || exclusive == 0) return;
  struct stat info {};
  if (::fstat(slave_fd_, &info) != 0 || file_is_flocked(info.st_dev, info.st_ino)) return;
  ::ioctl(slave_fd_, TIOCNXCL);
  ::tcflush(slave_fd_, TCIFLUSH);
}

// Reads until the terminal has no more, collecting bytes in input_ so that a line may arrive in
// pieces over several passes.
void VirtualBridge::read_input() {
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(master_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // EIO: no slave is open. EAGAIN: one is, with nothing to say.
      master_hung_up_ = n == 0 || errno != EAGAIN;
      return;
    }
    master_hung_up_ = false;
    const SteadyTime now = Clock::now();
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      // After an over-long line the rest is dropped up to and including its CR, so its tail is not
      // taken for a new line.
      if (discarding_) {
        if (c == kCr) discarding_ = false;
        continue;
      }
      input_ += c;
      if (c == kCr) {
        handle_line(input_, now);
        input_.clear();
      } else if (input_.size() >= kMaxLine) {
        record_motoring(input_, now);
        input_.clear();
        discarding_ = true;
      }
    }
  }
}

void VirtualBridge::handle_line(std::string_view line, SteadyTime now) {
  // Only this exact line is a handshake request; anything else, even a lone CR, is recorded as a
  // motoring line.
  if (line != "FF\r") {
    record_motoring(line, now);
    return;
  }
  // Requests are counted and timed before any decision to answer, so tests can also observe those
  // left unanswered.
  ++handshake_requests_;
  push_capped(handshake_times_, now, options_.log_capacity);
  changed_.notify_all();
  const HandshakeReply& reply = options_.reply;
  if (options_.mode != BridgeMode::Robot || paused_ || !reply.respond) return;
  // With ignore_first at 2, the first two requests are passed over and the third is answered; a
  // negative value counts as 0.
  if (requests_ignored_ < static_cast<std::size_t>(std::max(reply.ignore_first, 0))) {
    ++requests_ignored_;
    return;
  }
  const std::string text = build_handshake_reply(reply, options_.address);
  if (chunks_.empty()) {
    emit(text.data(), text.size(), false);
  } else {
    chunks_.push_back({text, now});  // after the injected bytes still waiting
  }
  ++handshake_replies_;
}

void VirtualBridge::record_motoring(std::string_view raw, SteadyTime now) {
  MotoringRecord record;
  record.time = now;
  record.raw = std::string(raw);
  record.valid = decode_motoring_packet(raw, record.state, &record.error);
  // A line cut at the limit gets this reason in place of the decoder's, which saw only its first
  // part.
  if (raw.size() >= kMaxLine && raw.back() != kCr) {
    record.error = "over-long line: no CR within " + std::to_string(kMaxLine) + " bytes";
  }
  ++motoring_count_;
  // The state is applied before the record is moved into the log, and the waiters are told last,
  // so they find state, totals and log in agreement.
  if (record.valid) apply_motoring(record.state, now);
  push_capped(motoring_log_, std::move(record), options_.log_capacity);
  changed_.notify_all();
}

void VirtualBridge::apply_motoring(const MotoringState& state, SteadyTime now) {
  motoring_ = state;
  ++valid_motoring_count_;
  // A manoeuvre starts on a change of the toggle, not on the mode alone. Repeating a packet with
  // mode 5 and the same toggle lets the manoeuvre run on; flipping the toggle starts it again from
  // its first state, and mode 0 stops it.
  const bool flipped = state.line_tracer_toggle != last_toggle_;
  last_toggle_ = state.line_tracer_toggle;
  if (state.line_tracer_mode == 0) {
    manoeuvre_running_ = false;
  } else if (flipped) {
    manoeuvre_running_ = options_.line_tracer.enabled && is_manoeuvre(state.line_tracer_mode);
    if (manoeuvre_running_) {
      ++manoeuvres_;
      manoeuvre_start_ = now;
      manoeuvre_next_state_ = 0;
    }
  }
}

// Picks the state by elapsed time: with 4 states over 400 ms, 250 ms gives 250 * 4 / 400 = 2. The
// cap by manoeuvre_next_state_ stops it from skipping ahead, so with a duration of 0 the states go
// out one per packet. After the last one, or at once with no states, 0x40 is reported and stays in
// the sensors.
void VirtualBridge::advance_line_tracer(SteadyTime now, SensorState& sensors) {
  if (!manoeuvre_running_) return;
  const LineTracerEmulation& lt = options_.line_tracer;
  const std::size_t n = lt.states.size();
  const auto elapsed = now - manoeuvre_start_;
  std::size_t step = n;
  if (lt.duration.count() > 0 && elapsed < lt.duration) {
    step = static_cast<std::size_t>(elapsed * n / lt.duration);
  }
  // Every state is reported in at least one packet, however short the duration.
  step = std::min(step, manoeuvre_next_state_);
  if (step < n) {
    sensors.line_tracer_state = lt.states[step];
    manoeuvre_next_state_ = std::max(manoeuvre_next_state_, step + 1);
  } else {
    sensors.line_tracer_state = 0x40;
    manoeuvre_running_ = false;
  }
}

// Sends injected chunks first, then whichever periodic line the mode calls for.
void VirtualBridge::send_due(SteadyTime now) {
  while (!chunks_.empty() && chunks_.front().not_before <= now) {
    const Chunk chunk = std::move(chunks_.front());
    chunks_.pop_front();
    emit(chunk.bytes.data(), chunk.bytes.size(), false);
    // A pause that follows counts from this write.
    if (!chunks_.empty() && chunks_.front().not_before > now) {
      // If the first part was queued at 0 ms with a pause of 50 ms and is written at 10 ms, the
      // second becomes due at 60 ms.
      const auto pause = chunks_.front().not_before - chunk.not_before;
      chunks_.front().not_before = now + std::max(pause, Clock::duration::zero());
    }
  }
  if (chunks_.empty()) changed_.notify_all();
  const bool quiet = paused_ || !chunks_.empty();
  // The schedule moves on even while quiet, so ending a pause does not release a burst of overdue
  // packets.
  if (options_.mode == BridgeMode::Robot && now >= next_sensory_) {
    if (!quiet) send_sensory(now);
    // Adding to the old deadline avoids drift: with a period of 20 ms, a packet due at 100 and
    // handled at 103 is followed by one at 120. Handled at 145 instead, the next is due at 165 and
    // the missed ones are skipped.
    next_sensory_ += options_.sensory_period;
    if (next_sensory_ <= now) next_sensory_ = now + options_.sensory_period;
  }
  if (options_.mode == BridgeMode::NoRobot && now >= next_no_robot_) {
    if (!quiet) {
      const char line[2] = {options_.no_robot_char, kCr};
      if (emit(line, sizeof line, true)) ++no_robot_lines_;
    }
    next_no_robot_ += options_.no_robot_period;
    if (next_no_robot_ <= now) next_no_robot_ = now + options_.no_robot_period;
  }
}

void VirtualBridge::send_sensory(SteadyTime now) {
  SensorState& sensors = options_.sensors;
  advance_line_tracer(now, sensors);
  // Called with mutex_ held, so other callers wait until it returns. It runs before the packet is
  // encoded, and the sent count it receives does not include this packet.
  if (const std::shared_ptr<const PacketCallback> callback = callback_) {
    PacketContext context{now, sensory_sent_, motoring_, valid_motoring_count_, sensors};
    (*callback)(context);
  }
  int selector = 0;
  switch (options_.selector_mode) {
    case SelectorMode::Light:
      break;
    case SelectorMode::Temperature:
      selector = options_.temperature_selector;
      break;
    case SelectorMode::Alternate:
      // Even turns carry light and odd ones temperature, beginning with light.
      selector = (selector_turn_++ % 2 == 0) ? 0 : options_.temperature_selector;
      break;
  }
  char packet[kPacketLength];
  encode_sensory_packet(options_.sensors, selector, options_.address, packet);
  if (emit(packet, sizeof packet, true)) {
    ++sensory_sent_;
    push_capped(sensory_times_, now, options_.log_capacity);
    changed_.notify_all();
  }
}

// Writes a line, keeping what the terminal does not take for later. A droppable line is
// skipped while earlier bytes still wait, so packets are never interleaved.
bool VirtualBridge::emit(const char* data, std::size_t size, bool droppable) {
  // Older bytes must leave first; writing the new line directly while some still wait would put it
  // ahead of them.
  flush_output();
  if (!output_.empty()) {
    if (droppable || output_.size() + size > kMaxPending) return false;
    output_.append(data, size);
    return true;
  }
  ssize_t n;
  do {
    n = ::write(master_fd_, data, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno != EAGAIN) return false;
    n = 0;
  }
  // A droppable line of which nothing was taken is given up. Once part of it is written the rest
  // must follow: if 30 of 50 bytes were taken, the other 20 are kept in output_ and the line
  // counts as sent.
  if (n == 0 && droppable) return false;
  output_.append(data + n, size - static_cast<std::size_t>(n));
  return true;
}

void VirtualBridge::flush_output() {
  if (output_.empty()) return;
  while (!output_.empty()) {
    const ssize_t n = ::write(master_fd_, output_.data(), output_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0 && errno != EAGAIN) output_.clear();  // the terminal is gone
      return;
    }
    // The terminal may take just part of the bytes; the rest stays in order for the next attempt.
    output_.erase(0, static_cast<std::size_t>(n));
  }
  // Reached once everything has been written, which wait_for_injections may be waiting for.
  changed_.notify_all();
}

}  // namespace vantle::sim
