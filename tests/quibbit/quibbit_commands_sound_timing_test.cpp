// The blocking sound commands (beep and note): which writes happen at which moment of their
// wait, checked step by step against a clock the test moves, and their real durations with
// generous bounds. Also: an empty slot does not wait, and a robot disposed during the sound is
// not touched after the wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "support/bare_quibbit.hpp"
#include "vantle/platform/clock.hpp"
#include "vantle/quibbit/quibbit_commands.hpp"
#include "vantle/robots/robot_group_operations.hpp"

namespace vantle::test {
namespace {

// Steps the blocking sound commands through their waits on a fake clock and compares the write
// journal after each step. The command runs on a CommandThread while the test thread moves the
// clock, and poll_until lets the two meet. A case is set up in a fixed order: robot, tempo,
// journal, clock at zero, and only then the thread, since the command starts writing at once. The
// last test leaves the fake clock out and measures real time.
constexpr int32_t BZ = QUIBBIT_INDEX_BUZZER;
constexpr int32_t NT = QUIBBIT_INDEX_NOTE;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

std::atomic<double> fake_now{0.0};
double fake_clock() {
  return fake_now.load(std::memory_order_acquire);
}
void set_fake_seconds(double seconds) {
  fake_now.store(seconds, std::memory_order_release);
}

WriteRecord i(int32_t index, double value) {
  return WriteRecord{index, false, value};
}

// At `at_ms` on the test's clock, `writes` writes have been made and the command has returned
// or not.
struct Phase {
  int32_t at_ms;
  // A running total since recording began, not the writes made in this step: 2 at 399 ms and 3 at
  // 400 ms means the third write falls at 400 ms.
  int32_t writes;
  bool done;
};

struct SoundCase {
  const char* name;
  double tempo;
  std::function<void(int32_t)> action;
  std::vector<WriteRecord> writes;
  std::vector<Phase> phases;
};

// Runs the command on its own thread and owns that thread: the clock is moved far ahead before
// joining, so that a failed expectation cannot leave the command waiting forever.
class CommandThread {
 public:
  explicit CommandThread(std::function<void()> command)
      : thread_([this, command] {
          command();
          done_.store(true, std::memory_order_release);
        }) {}
  ~CommandThread() { finish(); }
  bool done() const { return done_.load(std::memory_order_acquire); }
  void finish() {
    if (!thread_.joinable()) return;
    // Leaves the shared clock at 1e9 seconds, which is why each case sets it back to zero before
    // starting its own thread.
    set_fake_seconds(1e9);
    thread_.join();
  }

 private:
  // Declared before thread_ because members are built in this order: the new thread may store to
  // done_ at once, so it must already exist.
  std::atomic<bool> done_{false};
  std::thread thread_;
};

void expect_writes(const std::vector<WriteRecord>& expected) {
  // On a wrong count ASSERT leaves this helper only, before the loop could index past the writes;
  // the calling test goes on.
  ASSERT_EQ(write_journal().count(), static_cast<int32_t>(expected.size()));
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(write_journal().records[k].index, expected[k].index);
    EXPECT_EQ(write_journal().records[k].is_float, expected[k].is_float);
    EXPECT_EQ(write_journal().records[k].value, expected[k].value);
  }
}

class QuibbitSound : public ::testing::Test {
 protected:
  void SetUp() override {
    set_fake_seconds(0.0);
    _clock_set_monotonic_source(fake_clock);
  }
  void TearDown() override {
    _clock_set_monotonic_source(nullptr);
    dispose_all();
  }
};

TEST_F(QuibbitSound, WritesHappenAtTheirMomentsOfTheWait) {
  const std::vector<WriteRecord> note_40 = {i(BZ, 0), i(NT, 40), i(NT, 0)};
  const std::vector<WriteRecord> rest = {i(BZ, 0), i(NT, 0)};
  // A note lasts beats * 60000 / tempo ms, here 0.5 * 60000 / 60 = 500. Above 100 ms the last 100
  // are a silent gap inside that length: note off at 400, return at 500. At 100 ms or less the
  // note sounds to the end.
  const std::vector<Phase> sound_400_gap_100 = {
      {0, 2, false}, {399, 2, false}, {400, 3, false}, {499, 3, false}, {500, 3, true}};
  const std::vector<Phase> rest_1000 = {{0, 2, false}, {999, 2, false}, {1000, 2, true}};
  const std::vector<Phase> at_once_silent = {{0, 0, true}};
  const SoundCase cases[] = {
      {"beep",
       60,
       [](int32_t s) { _quibbit_beep(s); },
       {i(NT, 0), i(BZ, 440), i(BZ, 0)},
       {{0, 2, false}, {199, 2, false}, {200, 3, true}}},
      {"half a beat at 60: 400 ms of sound, 100 ms gap", 60,
       [](int32_t s) { _quibbit_note(s, 40, 0.5); }, note_40, sound_400_gap_100},
      {"one beat at 120 lasts as half a beat at 60", 120,
       [](int32_t s) { _quibbit_note(s, 40, 1); }, note_40, sound_400_gap_100},
      {"100 ms: no gap",
       60,
       [](int32_t s) { _quibbit_note(s, 40, 0.1); },
       note_40,
       {{0, 2, false}, {99, 2, false}, {100, 3, true}}},
      {"101 ms: 1 ms of sound, 100 ms gap",
       60,
       [](int32_t s) { _quibbit_note(s, 40, 0.101); },
       note_40,
       {{0, 2, false}, {1, 3, false}, {100, 3, false}, {101, 3, true}}},
      {"under a millisecond: sound and silence at once",
       240,
       [](int32_t s) { _quibbit_note(s, 40, 0.001); },
       note_40,
       {{0, 3, true}}},
      {"note number is given to the device unclamped",
       60,
       [](int32_t s) { _quibbit_note(s, 100, 0.05); },
       {i(BZ, 0), i(NT, 100), i(NT, 0)},
       {{0, 2, false}, {49, 2, false}, {50, 3, true}}},
      {"rest", 60, [](int32_t s) { _quibbit_note(s, 0, 1); }, rest, rest_1000},
      {"-0.5 truncates to a rest", 60, [](int32_t s) { _quibbit_note(s, -0.5, 1); }, rest,
       rest_1000},
      {"NaN note number is a rest", 60, [](int32_t s) { _quibbit_note(s, NaN, 1); }, rest,
       rest_1000},
      {"negative note number", 60, [](int32_t s) { _quibbit_note(s, -1, 1); }, {}, at_once_silent},
      {"zero beats", 60, [](int32_t s) { _quibbit_note(s, 40, 0); }, {}, at_once_silent},
      {"negative beats", 60, [](int32_t s) { _quibbit_note(s, 40, -1); }, {}, at_once_silent},
      {"NaN beats", 60, [](int32_t s) { _quibbit_note(s, 40, NaN); }, {}, at_once_silent},
  };
  for (const SoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    BareQuibbit* robot = bare_quibbit_create();
    const int32_t slot = robot->index;
    _quibbit_tempo(slot, c.tempo);
    bare_record_writes(robot);
    set_fake_seconds(0.0);
    CommandThread command([&c, slot] { c.action(slot); });
    for (size_t k = 0; k < c.phases.size(); ++k) {
      // The offset added below must stay under 1 ms in total: at k = 3 it is 0.3 ms, so the 499 ms
      // step becomes 499.3 and still falls before 500.
      const Phase& phase = c.phases[k];
      SCOPED_TRACE(phase.at_ms);
      // A growing offset keeps each moment clearly past the deadlines the earlier ones set.
      set_fake_seconds(phase.at_ms / 1000.0 + static_cast<double>(k) * 1e-4);
      if (phase.done) {
        EXPECT_TRUE(poll_until([&] { return command.done(); }));
      } else {
        // Waits for at least the expected number; the 20 ms pause then gives a command that runs
        // ahead time to write more or return, which the checks after it would catch.
        EXPECT_TRUE(poll_until([&] { return write_journal().count() >= phase.writes; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(command.done());
      }
      EXPECT_EQ(write_journal().count(), phase.writes);
    }
    // Joining first means the records are compared when nothing can add to them, and a write made
    // after the last phase shows up as a wrong count.
    command.finish();
    expect_writes(c.writes);
  }
}

// The clock stays at zero while polling, so a command that waited at all would not return before
// the poll gives up. Slot 5 is empty since one robot was created.
TEST_F(QuibbitSound, EmptySlotDoesNotWait) {
  bare_quibbit_create();
  CommandThread command([] {
    _quibbit_beep(5);
    _quibbit_note(5, 40, 1);
    _quibbit_note(5, 0, 1);
  });
  EXPECT_TRUE(poll_until([&] { return command.done(); }));
}

TEST_F(QuibbitSound, RobotDisposedDuringTheSoundIsNotTouchedAfterwards) {
  const struct {
    const char* name;
    void (*command)(int32_t slot);
  } cases[] = {{"beep", [](int32_t s) { _quibbit_beep(s); }},
               {"note", [](int32_t s) { _quibbit_note(s, 40, 1); }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BareQuibbit* robot = bare_quibbit_create();
    // Copied out because the robot pointer must not be used once the dispose below has released
    // the record.
    const int32_t slot = robot->index;
    bare_record_writes(robot);
    set_fake_seconds(0.0);
    CommandThread command([&c, slot] { c.command(slot); });
    ASSERT_TRUE(poll_until([] { return write_journal().count() == 2; }));
    _robot_group_dispose(0, slot);  // releases the record
    // Ten seconds is past the end of both sounds (200 ms and 1000 ms), so the command's wait ends
    // with its robot gone, and it must return without the silencing third write.
    set_fake_seconds(10.0);
    EXPECT_TRUE(poll_until([&] { return command.done(); }));
    EXPECT_EQ(write_journal().count(), 2);
  }
}

TEST(QuibbitSoundDuration, BlocksForTheSoundsLength) {
  BareQuibbit* robot = bare_quibbit_create();
  const int32_t slot = robot->index;
  const struct {
    const char* name;
    double tempo;
    std::function<void()> command;
    int32_t nominal_ms;
  } cases[] = {
      {"beep", 60, [slot] { _quibbit_beep(slot); }, 200},
      {"note of half a beat at 60", 60, [slot] { _quibbit_note(slot, 40, 0.5); }, 500},
      {"note of a beat at 120", 120, [slot] { _quibbit_note(slot, 40, 1); }, 500},
      {"rest of a beat at 60", 60, [slot] { _quibbit_note(slot, 0, 1); }, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    _quibbit_tempo(slot, c.tempo);
    const auto start = std::chrono::steady_clock::now();
    c.command();
    // The cast drops the fraction, so 199.9 ms counts as 199 and fails the lower bound: a command
    // may not return even slightly early. The extra 1000 ms allows for a busy machine.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    EXPECT_GE(elapsed, c.nominal_ms);
    EXPECT_LT(elapsed, c.nominal_ms + 1000);
    EXPECT_EQ(bare_read(robot, NT), 0);
    EXPECT_EQ(bare_read_float(robot, BZ), 0.0f);
  }
  dispose_all();
}

}  // namespace
}  // namespace vantle::test
