// quibbit-sim --keys: the time keys typed at the simulator's own terminal pause, step and go on,
// the terminal is given back as it was, and the program reads nothing from it; without a
// terminal the option is refused before anything runs.
#include <termios.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/posix/child_process.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;

TEST(SimKeysTest, DotStepsSpaceGoesOnAndTheTerminalComesBack) {
  ChildOptions options;
  options.output = ChildOptions::Output::kTerminal;
  options.columns = 132;  // room for the whole status line
  options.no_leak_check = true;
  // The program would echo a line it read from the terminal; it gets none.
  ChildProcess sim(
      {program_path("quibbit-sim"), "--keys", "--paused", "--speed", "max", "--", "/bin/sh", "-c",
       "read line; echo \"read:[$line]\"; exec \"$0\" simple_movement",
       program_path("run-example")},
      options);
  ASSERT_TRUE(sim.wait_for_output("read:[]")) << sim.output();
  const termios taken = sim.terminal();
  EXPECT_EQ(taken.c_lflag & (ICANON | ECHO), 0u) << "keys come one at a time, unechoed";
  EXPECT_NE(taken.c_lflag & ISIG, 0u) << "Ctrl+C still interrupts";
  // The status line shows the keys; paused from the start, time stands until a step.
  ASSERT_TRUE(sim.wait_for_output("PAUSED  keys: space pause/go on, . step, + - speed"))
      << sim.output();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sim.output().find("time 0.04 s"), std::string::npos) << sim.output();
  ASSERT_TRUE(sim.type("."));
  EXPECT_TRUE(sim.wait_for_output("time 0.04 s")) << sim.output();
  ASSERT_TRUE(sim.type(" "));
  EXPECT_EQ(sim.finish(60s), 0) << sim.output();
  EXPECT_NE(sim.output().find("Quibbit[0] Disposed"), std::string::npos) << sim.output();
  const termios back = sim.terminal();
  EXPECT_EQ(back.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO))
      << "the terminal is given back";
}

TEST(SimKeysTest, WithoutATerminalTheOptionIsRefusedBeforeAnythingRuns) {
  ChildOptions options;
  options.output = ChildOptions::Output::kPipeWithErrors;
  ChildProcess sim({"/bin/sh", "-c", "exec \"$0\" --keys -- /bin/echo ran </dev/null",
                    program_path("quibbit-sim")},
                   options);
  EXPECT_EQ(sim.finish(20s), 2) << sim.output();
  EXPECT_NE(sim.output().find("quibbit-sim: --keys needs a terminal on standard input"),
            std::string::npos)
      << sim.output();
  EXPECT_EQ(sim.output().find("ran"), std::string::npos) << "the program never started";
}

}  // namespace
}  // namespace vantle::test
