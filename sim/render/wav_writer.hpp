// The sound of a run as a WAV file: every robot's buzzer and notes as they sounded, each a
// sine tone at its frequency, mixed into one 16-bit mono track from the start of the run to
// the world's present time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/world/world.hpp"

namespace vantle::sim {

class WavWriter {
 public:
  static constexpr int kSampleRate = 22050;
  static constexpr double kToneLevel = 0.25;  // of full scale, per robot
  static constexpr double kFadeTime = 0.004;  // s to fade a tone in or out, against clicks

  explicit WavWriter(const World& world) : world_(world) {}

  // The mixed track, for inspection; write() streams it instead.
  std::vector<std::int16_t> samples() const;
  // The whole file, for a download of the run so far.
  std::string bytes() const;
  // Writes the file. 1 done, 0 failed.
  int write(const std::string& path) const;

 private:
  const World& world_;
};

}  // namespace vantle::sim
