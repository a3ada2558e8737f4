// The keyboard examples as users run them from a terminal: keys typed at the program's
// pseudo-terminal (arrow keys as the escape sequences a terminal sends) drive the wheels or play
// notes, nothing typed is echoed, and Ctrl+C ends the program with status 1 after releasing the
// robot, with the terminal's own settings given back.
#include "e2e/posix/e2e_support.hpp"

namespace vantle::test {
namespace {

// A keyboard example on one bridge, ready for keys once it has connected and switched the
// terminal to single key presses without echo.
class KeyboardRun {
 public:
  explicit KeyboardRun(const std::string& example) : bridges_(1, quick_bridge()) {
    if (!bridges_.start()) return;
    program_ = std::make_unique<Program>(std::vector<std::string>{"run-example", example});
    ready_ =
        program_->wait_for_output("Connected: ") &&
        poll_until([this] { return (program_->terminal().c_lflag & (ICANON | ECHO)) == 0; }, 10s);
  }

  bool ready() const { return ready_; }
  std::string output() { return program_ ? program_->output() : std::string(); }
  Bridges& bridges() { return bridges_; }
  Program& program() { return *program_; }

  // Types `keys` and waits until the packets sent after them show the values `expected`, in
  // order, of the field `project` picks. With nothing expected, gives the program a moment in
  // which a wrong action would show.
  template <class T, class Project>
  bool press(std::string_view keys, const std::vector<T>& expected, Project project) {
    const std::size_t before = packets_of(bridges_[0]).size();
    program_->type(keys);
    if (expected.empty()) {
      std::this_thread::sleep_for(200ms);
      return true;
    }
    return poll_until(
        [&] {
          const std::vector<Packet> packets = packets_of(bridges_[0]);
          std::size_t found = 0;
          for (std::size_t k = before; k < packets.size() && found < expected.size(); ++k) {
            if (project(packets[k].state) == expected[found]) ++found;
          }
          return found == expected.size();
        },
        10s);
  }

  // Ctrl+C at the terminal: the exit status.
  std::optional<int> interrupt() {
    program_->type("\x03");
    return program_->finish(20s);
  }

 private:
  Bridges bridges_;
  std::unique_ptr<Program> program_;
  bool ready_ = false;
};

// What every keyboard run ends with: status 1, only the connection and release printed (no key
// echoed) and the robot left at rest.
void expect_interrupted_cleanly(KeyboardRun& run, std::optional<int> status,
                                const std::string& name) {
  E2E_SKIP_IF_DISTURBED(run.bridges(), run.program().output());
  ASSERT_TRUE(status) << "Ctrl+C did not end the program within 20 s\n" << run.program().output();
  ASSERT_EQ(status, 1) << run.program().output();
  note_duration(name, run.program().run_time());
  EXPECT_EQ(run.program().output(), connected_and_disposed(run.bridges()[0].port_name()));
  const std::vector<Packet> packets = packets_of(run.bridges()[0]);
  ASSERT_FALSE(packets.empty());
  EXPECT_TRUE(at_rest(packets.back().state));
}

TEST(ExamplesKeyboardTest, ControllerDrivesWithArrowsAndCapitalsStopsWithSpaceEndsOnCtrlC) {
  KeyboardRun run("example_keyboard_controller");
  ASSERT_TRUE(run.ready()) << run.output();
  struct Key {
    const char* name;
    std::string keys;
    std::vector<Wheels> expected;  // empty: the key does nothing
  };
  const Key keys[] = {
      {"up arrow", "\x1b[A", {{30, 30}}},
      {"left arrow", "\x1b[D", {{-30, 30}}},
      {"h", "h", {}},
      {"down arrow (application mode)", "\x1bOB", {{-30, -30}}},
      {"H", "H", {{30, 30}}},
      {"space", " ", {{0, 0}}},
      {"K", "K", {{-30, 30}}},
      {"right arrow", "\x1b[C", {{30, -30}}},
      {"P", "P", {{-30, -30}}},
  };
  for (const Key& key : keys) {
    SCOPED_TRACE(key.name);
    ASSERT_TRUE(run.press(key.keys, key.expected, wheels_of));
  }
  expect_interrupted_cleanly(run, run.interrupt(), "example_keyboard_controller");
  if (HasFatalFailure() || IsSkipped()) return;

  const std::vector<Packet> packets = packets_of(run.bridges()[0]);
  for (const Packet& packet : packets) ASSERT_EQ(packet.state.line_tracer_mode, 0);
  EXPECT_EQ(values_of(after_leading(runs_of(packets, wheels_of), Wheels{0, 0})),
            (std::vector<Wheels>{{30, 30},
                                 {-30, 30},
                                 {-30, -30},
                                 {30, 30},
                                 {0, 0},
                                 {-30, 30},
                                 {30, -30},
                                 {-30, -30},
                                 {0, 0}}));
}

int note_of(const sim::MotoringState& m) {
  return m.note;
}

TEST(ExamplesKeyboardTest, PianoPlaysEachKeysNoteAfterABriefSilenceEndsOnCtrlC) {
  KeyboardRun run("example_keyboard_piano");
  ASSERT_TRUE(run.ready()) << run.output();
  struct Key {
    const char* name;
    std::string keys;
    std::vector<int> expected;  // notes after the key, in order; empty: nothing changes
  };
  const Key keys[] = {
      {"a", "a", {40}},    {"a again", "a", {0, 40}}, {"w", "w", {0, 41}},
      {"A", "A", {}},      {"k", "k", {0, 52}},       {";", ";", {0, 56}},
      {"'", "'", {0, 57}}, {"space", " ", {0}},       {"h", "h", {49}},
  };
  for (const Key& key : keys) {
    SCOPED_TRACE(key.name);
    ASSERT_TRUE(run.press(key.keys, key.expected, note_of));
  }
  expect_interrupted_cleanly(run, run.interrupt(), "example_keyboard_piano");
  if (HasFatalFailure() || IsSkipped()) return;

  const std::vector<Packet> packets = packets_of(run.bridges()[0]);
  for (const Packet& packet : packets) ASSERT_EQ(packet.state.buzzer_hundredths, 0);
  const auto notes = after_leading(runs_of(packets, note_of), 0);
  ASSERT_EQ(values_of(notes), (std::vector<int>{40, 0, 40, 0, 41, 0, 52, 0, 56, 0, 57, 0, 49, 0}));
  // Every key press, a repeated one too, starts with 50 ms of silence.
  for (std::size_t k = 1; k < 10; k += 2) {
    EXPECT_GE(notes[k].ms(), 30) << k;
    EXPECT_LE(notes[k].ms(), 400) << k;
  }
}

// However the program is ended, the terminal gets its line mode and echo back: a user's shell
// would otherwise be left without them.
TEST(ExamplesKeyboardTest, TerminalSettingsComeBackWhenTheProgramIsEnded) {
  struct Ending {
    const char* name;
    std::function<void(Program&)> end;
    int status;
  };
  const Ending endings[] = {
      {"Ctrl+C typed", [](Program& p) { p.type("\x03"); }, 1},
      {"SIGINT sent", [](Program& p) { p.signal(SIGINT); }, 1},
      {"SIGTERM sent", [](Program& p) { p.signal(SIGTERM); }, 128 + SIGTERM},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    KeyboardRun run("example_keyboard_piano");
    ASSERT_TRUE(run.ready()) << run.output();
    const tcflag_t raw = run.program().terminal().c_lflag;
    EXPECT_EQ(raw & (ICANON | ECHO), 0u);
    EXPECT_NE(raw & ISIG, 0u) << "Ctrl+C must still interrupt";
    ending.end(run.program());
    const std::optional<int> status = run.program().finish(20s);
    E2E_SKIP_IF_DISTURBED(run.bridges(), run.program().output());
    EXPECT_TRUE(status) << "the program did not end within 20 s";
    EXPECT_EQ(status, ending.status) << run.output();
    const tcflag_t modes = run.program().terminal().c_lflag;
    EXPECT_EQ(modes & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO))
        << "the terminal was left without line mode and echo: whatever ends the process on an "
           "interrupt must let the program's exit-time clean-up run";
  }
}

}  // namespace
}  // namespace vantle::test
