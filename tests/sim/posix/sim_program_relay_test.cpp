// The relay that copies a program's terminal output on to quibbit-sim's own: what the program
// writes comes out while it keeps writing, even when no newline ever comes (a status line
// redrawn with a carriage return, a long run of text), and everything comes out in order.
#include "sim/program/posix/sim_program_relay.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/poll.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;
using sim::SimProgramRelay;

// What is waiting in the non-blocking read end `fd`, appended to `out`.
void drain(int fd, std::string* out) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    out->append(buffer, static_cast<std::size_t>(n));
  }
}

TEST(SimProgramRelay, TextWithoutNewlinePassesWhileTheProgramKeepsWriting) {
  const struct {
    const char* what;
    std::string (*piece)(int);
  } cases[] = {
      {"status line redrawn with a carriage return",
       [](int i) { return "\rspeed " + std::to_string(i % 100) + " %  "; }},
      {"a long run with no line end", [](int) { return std::string(700, 'x'); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(out[0], F_SETFL, O_NONBLOCK), 0);
    std::string written;
    std::string received;
    {
      SimProgramRelay relay(out[1]);
      ASSERT_EQ(relay.open(), 1);
      const int program = dup(relay.program_fd());  // the program's own copy of its terminal
      ASSERT_GE(program, 0);
      relay.start(0);
      // Writes every 5 ms, never pausing long enough for the terminal to fall quiet, until
      // something has come out or a generous limit has passed.
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      for (int i = 0; received.empty() && std::chrono::steady_clock::now() < deadline; ++i) {
        const std::string piece = c.piece(i);
        ASSERT_EQ(write(program, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        written += piece;
        std::this_thread::sleep_for(5ms);
        drain(out[0], &received);
      }
      EXPECT_FALSE(received.empty()) << "nothing came out while the program kept writing";
      const std::string last = "\rdone\n";
      ASSERT_EQ(write(program, last.data(), last.size()), static_cast<ssize_t>(last.size()));
      written += last;
      close(program);
      relay.finish();
    }
    close(out[1]);
    drain(out[0], &received);
    close(out[0]);
    EXPECT_EQ(received.size(), written.size());
    EXPECT_TRUE(received == written) << "every byte, in order";
  }
}

}  // namespace
}  // namespace vantle::test
