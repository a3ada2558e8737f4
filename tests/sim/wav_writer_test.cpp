// The sound of a run: a known sequence of notes and buzzer tones from two robots comes out of
// the WAV file at those frequencies at those times, found by a Goertzel filter on the samples
// read back from the file.
#include "sim/render/wav_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/world_test_worlds.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

constexpr double kPi = 3.141592653589793;

struct Wav {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  std::vector<std::int16_t> samples;
};

std::uint32_t le(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int k = size - 1; k >= 0; --k) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
  }
  return value;
}

// Reads a plain 44-byte-header PCM file; false if it is not one.
bool read_wav(const std::string& path, Wav& wav) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 8, "WAVEfmt ") ||
      bytes.compare(36, 4, "data") != 0 || le(bytes, 20, 2) != 1) {
    return false;
  }
  if (le(bytes, 4, 4) != bytes.size() - 8 || le(bytes, 40, 4) != bytes.size() - 44) return false;
  wav.channels = static_cast<std::uint16_t>(le(bytes, 22, 2));
  wav.rate = le(bytes, 24, 4);
  wav.bits = static_cast<std::uint16_t>(le(bytes, 34, 2));
  for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) {
    wav.samples.push_back(static_cast<std::int16_t>(le(bytes, at, 2)));
  }
  return true;
}

// Amplitude (of full scale) of the tone at `frequency` between the times `from` and `to`.
double tone_level(const Wav& wav, double frequency, double from, double to) {
  const std::size_t first = static_cast<std::size_t>(from * wav.rate);
  const std::size_t last = std::min(wav.samples.size(), static_cast<std::size_t>(to * wav.rate));
  if (last <= first) return 0.0;
  const double coefficient = 2.0 * std::cos(2.0 * kPi * frequency / wav.rate);
  double s1 = 0.0;
  double s2 = 0.0;
  for (std::size_t k = first; k < last; ++k) {
    const double s = wav.samples[k] / 32768.0 + coefficient * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(last - first);
}

RobotModelCommand sound(int note, double buzzer = 0.0) {
  RobotModelCommand c;
  c.note = note;
  c.buzzer = buzzer;
  return c;
}

class WavWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = (std::filesystem::temp_directory_path() /
             (std::string("wav-writer-test-") + info->name() + ".wav"))
                .string();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  std::string path_;
};

TEST_F(WavWriterTest, NotesAndBuzzerSoundAtTheirFrequenciesAtTheirTimes) {
  WorldSetup setup = empty_world();
  setup.robots.push_back({{300.0, 0.0}, 0.0});
  World world(std::move(setup));
  // Robot 0 plays C4, rests, plays A4, then the buzzer at 1000 Hz, then falls silent; robot 1
  // joins with a 660 Hz buzzer while robot 0 plays A4.
  struct Step {
    int robot;
    RobotModelCommand command;
    double until;  // s of world time
  };
  const Step steps[] = {
      {0, sound(0), 0.2},  {0, sound(40), 0.6},        {0, sound(0), 0.8},
      {0, sound(49), 1.0}, {1, sound(0, 660.0), 1.2},  {0, sound(49), 1.2},
      {1, sound(0), 1.2},  {0, sound(0, 1000.0), 1.6}, {0, sound(0), 2.0},
  };
  for (const Step& step : steps) {
    world.command(step.robot, step.command);
    while (world.time() + kPacket / 2 < step.until) {
      world.step(kPacket);
      world.command(step.robot, step.command);
    }
  }
  ASSERT_EQ(WavWriter(world).write(path_), 1);
  Wav wav;
  ASSERT_TRUE(read_wav(path_, wav));
  EXPECT_EQ(wav.rate, static_cast<std::uint32_t>(WavWriter::kSampleRate));
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.bits, 16);
  EXPECT_NEAR(static_cast<double>(wav.samples.size()) / wav.rate, 2.0, 0.01);

  const double c4 = 440.0 * std::pow(2.0, -9.0 / 12.0);
  const double tones[] = {c4, 440.0, 660.0, 1000.0};
  struct Window {
    double from;
    double to;
    std::vector<double> sounding;
  };
  const Window windows[] = {
      {0.02, 0.18, {}},      {0.22, 0.58, {c4}},           {0.62, 0.78, {}},
      {0.82, 0.98, {440.0}}, {1.02, 1.18, {440.0, 660.0}}, {1.22, 1.58, {1000.0}},
      {1.62, 1.98, {}},
  };
  for (const Window& w : windows) {
    for (const double tone : tones) {
      SCOPED_TRACE(std::to_string(tone) + " Hz from " + std::to_string(w.from) + " s");
      const bool expected =
          std::find(w.sounding.begin(), w.sounding.end(), tone) != w.sounding.end();
      const double level = tone_level(wav, tone, w.from, w.to);
      if (expected) {
        EXPECT_NEAR(level, WavWriter::kToneLevel, 0.05);
      } else {
        EXPECT_LT(level, 0.01);
      }
    }
  }
}

TEST_F(WavWriterTest, UnwritablePathFails) {
  World world(empty_world());
  EXPECT_EQ(WavWriter(world).write("/nonexistent-folder/run.wav"), 0);
}

}  // namespace
}  // namespace vantle::test
