// A pseudo-terminal pair whose master end a test holds: the slave path is what the code under
// test opens (or what a child process gets as its terminal).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace vantle::test {

class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0; }
  int master() const { return master_; }
  const std::string& slave_path() const { return slave_path_; }

  // Raw mode on the master end: bytes pass unchanged both ways.
  bool set_raw() const;
  // Reads on the master end return at once when nothing is waiting.
  bool set_nonblocking() const;

  // Writes every byte to the master end (the slave reads them).
  bool write_all(const std::string& bytes) const;

  // Reads what the slave wrote until `expected` bytes came or `timeout` passed.
  std::string read_master(std::size_t expected,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  int master_ = -1;
  std::string slave_path_;
};

}  // namespace vantle::test
