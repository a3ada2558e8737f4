// Mixing the robots' sounds and writing them as a RIFF/WAVE file.
#include "sim/wav_writer.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace vantle::sim {
namespace {

constexpr double kTwoPi = 6.283185307179586;

void put_u32(std::ofstream& out, std::uint32_t value) {
  const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                         static_cast<char>((value >> 16) & 0xFF),
                         static_cast<char>((value >> 24) & 0xFF)};
  out.write(bytes, 4);
}

void put_u16(std::ofstream& out, std::uint16_t value) {
  const char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
  out.write(bytes, 2);
}

// Adds one robot's tones to the mix. The phase runs on across changes of frequency, so a
// sweep is smooth, and the level fades in and out instead of jumping.
void add_robot(const std::vector<RobotModelEvent>& timeline, std::vector<double>& mix) {
  if (timeline.empty()) return;
  const double rate = WavWriter::kSampleRate;
  const double fade_step = 1.0 / (WavWriter::kFadeTime * rate);
  std::size_t at = 0;
  double phase = 0.0;
  double level = 0.0;
  for (std::size_t k = 0; k < mix.size(); ++k) {
    const double t = static_cast<double>(k) / rate;
    while (at + 1 < timeline.size() && timeline[at + 1].time <= t) ++at;
    const double frequency = timeline[at].time <= t ? timeline[at].frequency() : 0.0;
    const double wanted = frequency > 0.0 ? 1.0 : 0.0;
    level =
        wanted > level ? std::min(wanted, level + fade_step) : std::max(wanted, level - fade_step);
    if (frequency > 0.0) phase = std::fmod(phase + kTwoPi * frequency / rate, kTwoPi);
    if (level > 0.0) mix[k] += WavWriter::kToneLevel * level * std::sin(phase);
  }
}

}  // namespace

std::vector<std::int16_t> WavWriter::samples() const {
  const double seconds = std::max(world_.time(), 0.0);
  std::vector<double> mix(static_cast<std::size_t>(std::ceil(seconds * kSampleRate)), 0.0);
  for (int r = 0; r < world_.robot_count(); ++r) add_robot(world_.robot(r)->timeline(), mix);
  std::vector<std::int16_t> out(mix.size());
  for (std::size_t k = 0; k < mix.size(); ++k) {
    out[k] = static_cast<std::int16_t>(std::lround(std::clamp(mix[k], -1.0, 1.0) * 32767.0));
  }
  return out;
}

int WavWriter::write(const std::string& path) const {
  const std::vector<std::int16_t> data = samples();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return 0;
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(data.size() * 2);
  out.write("RIFF", 4);
  put_u32(out, 36 + data_bytes);
  out.write("WAVEfmt ", 8);
  put_u32(out, 16);  // format chunk size
  put_u16(out, 1);   // PCM
  put_u16(out, 1);   // mono
  put_u32(out, kSampleRate);
  put_u32(out, kSampleRate * 2);  // bytes per second
  put_u16(out, 2);                // bytes per frame
  put_u16(out, 16);               // bits per sample
  out.write("data", 4);
  put_u32(out, data_bytes);
  for (const std::int16_t sample : data) put_u16(out, static_cast<std::uint16_t>(sample));
  out.close();
  return out ? 1 : 0;
}

}  // namespace vantle::sim
