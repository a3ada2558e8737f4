/*
 * Opens the master end of a pseudo-terminal and moves bytes through it. Construction ends with
 * either an open master and a slave path or master_ at -1, which callers must check through ok()
 * before using the rest.
 */
#include "support/posix/pty_pair.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace vantle::test {

PtyPair::PtyPair() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return;
  char name[128] = {};
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, name, sizeof(name)) != 0) {
    ::close(master_);
    // Back to -1, so that ok() reports the failure and the destructor does not close the
    // descriptor again.
    master_ = -1;
    return;
  }
  slave_path_ = name;
}

PtyPair::~PtyPair() {
  if (master_ >= 0) ::close(master_);
}

bool PtyPair::set_raw() const {
  termios tio{};
  if (::tcgetattr(master_, &tio) != 0) return false;
  ::cfmakeraw(&tio);
  return ::tcsetattr(master_, TCSANOW, &tio) == 0;
}

bool PtyPair::set_nonblocking() const {
  const int flags = ::fcntl(master_, F_GETFL);
  return flags >= 0 && ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool PtyPair::write_all(const std::string& bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    // A non-blocking master whose buffer is full also ends up here, with part of the bytes
    // possibly written.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string PtyPair::read_master(std::size_t expected, std::chrono::milliseconds timeout) const {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out.size() < expected) {
    // Recomputed on each round, so many small reads share one time limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[512];
    const ssize_t n = ::read(master_, chunk, sizeof(chunk));
    if (n <= 0) break;
    // A chunk is taken whole, so the result can be longer than expected.
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace vantle::test
