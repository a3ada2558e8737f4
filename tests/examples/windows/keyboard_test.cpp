// The Windows key reader: key presses put into the console's input must reach the keyboard
// examples as _getch codes, an arrow key as the prefix 224 followed by its key code, and Ctrl+C,
// which _getch reads as key code 3 without any console event, must end the program the way
// Ctrl+C does (robots reset and released, status 1). It needs
// the console the program was started with (under wine: started from a terminal), since the
// runtime's _getch reads that one; without a console it is skipped, unless
// VANTLE_TEST_REQUIRE_CONSOLE is set, as in the run that gives it a terminal.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "examples/key_decoder.hpp"
#include "examples/keyboard.hpp"
#include "support/fake_robot.hpp"
#include "vantle/runtime/runner.hpp"

namespace vantle::test {
namespace {

using namespace examples;

struct Key {
  WORD virtual_key;
  char character;  // 0 for keys without one
  DWORD control_keys = 0;
};

HANDLE open_console_input() {
  return CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

// One press and release of each key, as the console would queue them.
bool press(const std::vector<Key>& keys) {
  std::vector<INPUT_RECORD> records;
  for (const Key& key : keys) {
    for (const BOOL down : {TRUE, FALSE}) {
      INPUT_RECORD record{};
      record.EventType = KEY_EVENT;
      record.Event.KeyEvent.bKeyDown = down;
      record.Event.KeyEvent.wRepeatCount = 1;
      record.Event.KeyEvent.wVirtualKeyCode = key.virtual_key;
      record.Event.KeyEvent.wVirtualScanCode =
          static_cast<WORD>(MapVirtualKeyA(key.virtual_key, MAPVK_VK_TO_VSC));
      record.Event.KeyEvent.uChar.AsciiChar = key.character;
      record.Event.KeyEvent.dwControlKeyState = key.control_keys;
      if (key.character == 0) record.Event.KeyEvent.dwControlKeyState |= ENHANCED_KEY;
      records.push_back(record);
    }
  }
  const HANDLE input = open_console_input();
  if (input == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteConsoleInputA(input, records.data(), static_cast<DWORD>(records.size()),
                                     &written) != 0 &&
                  written == records.size();
  CloseHandle(input);
  return ok;
}

class GetchKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const HANDLE input = open_console_input();
    DWORD mode = 0;
    const bool console = input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode) != 0;
    if (console) {
      FlushConsoleInputBuffer(input);
      CloseHandle(input);
      return;
    }
    if (std::getenv("VANTLE_TEST_REQUIRE_CONSOLE") != nullptr) {
      FAIL() << "this run was to have a console";
    }
    GTEST_SKIP() << "no console: run from a terminal";
  }
};

TEST_F(GetchKeyTest, KeysGiveTheCodesTheExamplesUse) {
  const struct Case {
    const char* what;
    std::vector<Key> keys;
    std::vector<int> codes;
  } cases[] = {
      {"space", {{VK_SPACE, ' '}}, {32}},
      {"lower-case letters", {{'A', 'a'}, {'W', 'w'}}, {97, 119}},
      {"capital H, which drives forward like the up arrow", {{'H', 'H'}}, {72}},
      {"semicolon and apostrophe", {{VK_OEM_1, ';'}, {VK_OEM_7, '\''}}, {59, 39}},
      {"up arrow", {{VK_UP, 0}}, {KEY_PREFIX, KEY_UP}},
      {"left, right and down arrows",
       {{VK_LEFT, 0}, {VK_RIGHT, 0}, {VK_DOWN, 0}},
       {KEY_PREFIX, KEY_LEFT, KEY_PREFIX, KEY_RIGHT, KEY_PREFIX, KEY_DOWN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(press(c.keys));
    std::vector<int> got;
    for (std::size_t i = 0; i < c.codes.size(); ++i) got.push_back(getch_key());
    EXPECT_EQ(got, c.codes);
  }
}

// Exit codes of the child when it ends some other way than through the interrupt.
constexpr int kNoCycle = 2;
constexpr int kNotInterrupted = 3;
constexpr int kNoKey = 4;

void read_ctrl_c_with_robots_running() {
  // The robots' lines go where the death test reads them, fully buffered as in a pipe.
  _dup2(_fileno(stderr), _fileno(stdout));
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  auto* robots = new FakeRobot[2];
  for (int32_t i = 0; i < 2; ++i) {
    fake_robot_init(&robots[i], i);
    robots[i].print = 1;
    fake_robot_join(&robots[i]);
  }
  _runner_start();
  if (!poll_until([&] { return robots[1].count(EVENT_SENSORY) >= 2; })) std::_Exit(kNoCycle);
  // The key comes while the console does not turn Ctrl+C into an event, as while _getch waits:
  // written with input processing on, it would raise the event for every process on the console.
  const HANDLE input = open_console_input();
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE || GetConsoleMode(input, &mode) == 0 ||
      SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT)) == 0) {
    std::_Exit(kNoKey);
  }
  if (!press({{'C', 3, LEFT_CTRL_PRESSED}})) std::_Exit(kNoKey);
  getch_key();
  std::_Exit(kNotInterrupted);
}

TEST_F(GetchKeyTest, CtrlCReadAsAKeyReleasesTheRobotsAndExitsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child shares this console and leaves its mode changed.
  const HANDLE input = open_console_input();
  DWORD mode = 0;
  ASSERT_NE(GetConsoleMode(input, &mode), 0);
  EXPECT_EXIT(read_ctrl_c_with_robots_running(), ::testing::ExitedWithCode(1),
              "reset 0\nreset 1\ndisposed 0\ndisposed 1\n");
  SetConsoleMode(input, mode);
  CloseHandle(input);
}

}  // namespace
}  // namespace vantle::test
