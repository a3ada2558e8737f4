// A beginner's program that Ctrl+C must still end: it drives forward with lights and sound, then
// its per-cycle function (argument "executable") or the condition it waits for (argument
// "evaluator") never returns. Prints "stuck" once the cycle is caught.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <vantle/vantle.hpp>

namespace {

std::atomic<int> announced{0};

void announce() {
  if (announced.exchange(1) == 0) {
    std::puts("stuck");
    std::fflush(stdout);
  }
}

// Waits in a busy loop for a proximity the robot can never report, reading the robot all along.
void wait_for_an_impossible_reading(void*) {
  announce();
  while (vantle::quibbit_left_proximity() < 1000) {
  }
}

// A condition that blocks instead of answering.
int32_t block(void*) {
  announce();
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

int main(int argc, char** argv) {
  const bool in_executable = argc > 1 && std::strcmp(argv[1], "executable") == 0;
  vantle::quibbit_create();
  vantle::quibbit_wheels(40, 40);
  vantle::quibbit_leds(2, 5);
  vantle::quibbit_buzzer(330);
  // Long enough for a cycle to take the wheels to the robot before the cycle is caught.
  vantle::wait(200);
  if (in_executable) {
    vantle::set_executable(&wait_for_an_impossible_reading, nullptr);
    vantle::wait(600000);
  } else {
    vantle::wait_until(&block, nullptr);
  }
  vantle::dispose_all();
  return 0;
}
