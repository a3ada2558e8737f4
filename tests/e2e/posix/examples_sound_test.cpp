// The sound examples as users run them: the siren's rising buzzer sweeps and the melody's notes,
// played twice, the second time at double tempo, read from the motoring packets.
#include "e2e/posix/e2e_support.hpp"

namespace vantle::test {
namespace {

TEST(ExamplesSoundTest, SirenSweepsFiveHundredToSevenHundredHertzTenTimesThenFallsSilent) {
  Bridges bridges(1, quick_bridge());
  ASSERT_TRUE(bridges.start());
  Program program({"run-example", "siren"});
  const std::optional<int> status = program.finish(30s);
  E2E_SKIP_IF_DISTURBED(bridges, program.output());
  ASSERT_EQ(status, 0) << program.output();
  note_duration("example_siren", program.run_time());
  EXPECT_EQ(program.output(), connected_and_disposed(bridges[0].port_name()));

  const std::vector<Packet> packets = packets_of(bridges[0]);
  for (const Packet& packet : packets) ASSERT_EQ(packet.state.note, 0);
  const auto tones = after_leading(
      runs_of(packets, [](const sim::MotoringState& m) { return m.buzzer_hundredths; }), 0);
  ASSERT_FALSE(tones.empty());
  EXPECT_EQ(tones.back().value, 0) << "silent at the end";

  // Sweeps: rising runs, a new one wherever the frequency falls back.
  std::vector<std::vector<Stretch<int>>> sweeps;
  for (std::size_t k = 0; k + 1 < tones.size(); ++k) {
    if (sweeps.empty() || tones[k].value < sweeps.back().back().value) sweeps.emplace_back();
    sweeps.back().push_back(tones[k]);
  }
  ASSERT_EQ(sweeps.size(), 10u);
  // Every 10 Hz step is sent; one that a late cycle never took may be missing, even the first
  // or the last of a sweep, but not often.
  int seen = 0;
  int from_500 = 0;
  int to_700 = 0;
  for (std::size_t s = 0; s < sweeps.size(); ++s) {
    SCOPED_TRACE(s);
    const std::vector<Stretch<int>>& sweep = sweeps[s];
    EXPECT_LE(sweep.front().value, 51000);
    EXPECT_GE(sweep.back().value, 69000);
    from_500 += sweep.front().value == 50000 ? 1 : 0;
    to_700 += sweep.back().value == 70000 ? 1 : 0;
    for (const Stretch<int>& tone : sweep) {
      EXPECT_TRUE(tone.value % 1000 == 0 && tone.value >= 50000 && tone.value <= 70000)
          << tone.value;
    }
    EXPECT_GE(sweep.size(), 17u);
    seen += static_cast<int>(sweep.size());
    if (s + 1 < sweeps.size()) {
      EXPECT_TRUE(lasts_about(ms_between(sweep.front().start, sweeps[s + 1].front().start), 420));
    }
  }
  EXPECT_GE(from_500, 8);
  EXPECT_GE(to_700, 8);
  EXPECT_GE(seen, 200) << "of 210 frequencies";
}

TEST(ExamplesSoundTest, MelodyPlaysItsTuneTwiceTheSecondTimeTwiceAsFast) {
  Bridges bridges(1, quick_bridge());
  ASSERT_TRUE(bridges.start());
  Program program({"run-example", "melody"});
  const std::optional<int> status = program.finish(60s);
  E2E_SKIP_IF_DISTURBED(bridges, program.output());
  ASSERT_EQ(status, 0) << program.output();
  note_duration("example_melody", program.run_time());
  EXPECT_EQ(program.output(), connected_and_disposed(bridges[0].port_name()));

  const std::vector<Packet> packets = packets_of(bridges[0]);
  for (const Packet& packet : packets) ASSERT_EQ(packet.state.buzzer_hundredths, 0);
  std::vector<Stretch<int>> notes;
  for (const Stretch<int>& run :
       runs_of(packets, [](const sim::MotoringState& m) { return m.note; })) {
    if (run.value != 0) notes.push_back(run);
  }
  const std::vector<int> tune = {40, 44, 47, 40, 44, 47, 49, 49, 49, 47,
                                 45, 45, 45, 44, 44, 44, 42, 42, 42, 40};
  std::vector<int> twice = tune;
  twice.insert(twice.end(), tune.begin(), tune.end());
  ASSERT_EQ(values_of(notes), twice);
  EXPECT_EQ(packets.back().state.note, 0);

  // Each note sounds for its length less 100 ms of silence: half a beat is 500 ms at 60 beats
  // per minute and 250 ms at 120; the last note of the tune is a whole beat.
  const std::size_t n = tune.size();
  for (std::size_t k = 0; k < 2 * n; ++k) {
    SCOPED_TRACE(k);
    const long long beat = k < n ? 1000 : 500;
    const long long length = (k % n == n - 1 || k % n == 9) ? beat : beat / 2;
    EXPECT_TRUE(lasts_about(notes[k].ms(), length - 100));
  }
  // From the first note to the last of each pass: ten and a half beats.
  const long long first = ms_between(notes[0].start, notes[n - 1].start);
  const long long second = ms_between(notes[n].start, notes[2 * n - 1].start);
  EXPECT_TRUE(lasts_about(first, 10500));
  EXPECT_TRUE(lasts_about(second, 5250));
  EXPECT_NEAR(static_cast<double>(second) / static_cast<double>(first), 0.5, 0.03);
}

}  // namespace
}  // namespace vantle::test
