// The kit's record on POSIX: a 0600 file in a private folder of its own, mapped shared, locked
// as a live simulator locks it; woken through its own mapping, as another process would.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/sim_clock_kit.hpp"

namespace vantle::test {

void SimClockKit::create() {
  char folder[] = "/tmp/vantle-clock-test-XXXXXX";
  if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp");
  folder_ = folder;
  name_ = folder_ + "/clock";
  const int fd = open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || ftruncate(fd, sizeof(SimClockRecord)) != 0) throw std::runtime_error("record");
  void* mapped = mmap(nullptr, sizeof(SimClockRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) throw std::runtime_error("mmap");
  flock(fd, LOCK_EX);
  record_ = static_cast<SimClockRecord*>(mapped);
  file_ = fd;
}

void SimClockKit::destroy() {
  // The library keeps what it mapped; the file and folder go.
  release_hold();
  munmap(record_, sizeof(SimClockRecord));
  unlink(name_.c_str());
  rmdir(folder_.c_str());
}

// The lock goes only with the last reference to the locked file, the mapping's included: the
// kit maps the record again from a descriptor that holds no lock.
void SimClockKit::release_hold() {
  if (file_ < 0) return;
  munmap(record_, sizeof(SimClockRecord));
  close(static_cast<int>(file_));
  file_ = -1;
  const int fd = open(name_.c_str(), O_RDWR | O_CLOEXEC);
  void* mapped =
      fd >= 0 ? mmap(nullptr, sizeof(SimClockRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
              : MAP_FAILED;
  if (fd >= 0) close(fd);
  if (mapped == MAP_FAILED) throw std::runtime_error("mmap");
  record_ = static_cast<SimClockRecord*>(mapped);
}

void SimClockKit::platform_wake() {
  SimClock through_own_mapping;
  through_own_mapping.record = record_;
  _sim_clock_platform_wake(&through_own_mapping);
}

}  // namespace vantle::test
