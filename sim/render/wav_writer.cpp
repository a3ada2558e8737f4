// Mixing the robots' sounds and writing them as a RIFF/WAVE file, block by block so that a long
// run needs little memory.
#include "sim/render/wav_writer.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace vantle::sim {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr std::size_t kBlock = 4096;  // samples mixed at a time
// A WAV file counts its bytes in 32 bits; a longer run keeps its first part (about 27 hours).
constexpr std::uint64_t kMaxSamples = (0xFFFFFFFFull - 44) / 2;

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void put_u16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

// The 44 bytes before the samples, for `samples` of them.
std::string header(std::uint64_t samples) {
  const auto data_bytes = static_cast<std::uint32_t>(samples * 2);
  std::string out = "RIFF";
  put_u32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put_u32(out, 16);  // format chunk size
  put_u16(out, 1);   // PCM
  put_u16(out, 1);   // mono
  put_u32(out, WavWriter::kSampleRate);
  put_u32(out, WavWriter::kSampleRate * 2);  // bytes per second
  put_u16(out, 2);                           // bytes per frame
  put_u16(out, 16);                          // bits per sample
  out += "data";
  put_u32(out, data_bytes);
  return out;
}

void put_block(std::string& out, const std::vector<std::int16_t>& block) {
  for (const std::int16_t sample : block) put_u16(out, static_cast<std::uint16_t>(sample));
}

// One robot's tone generator. The phase runs on across changes of frequency, so a sweep is
// smooth, and the level fades in and out instead of jumping.
class Voice {
 public:
  explicit Voice(const std::vector<RobotModelEvent>& timeline) : timeline_(timeline) {}

  // Adds the samples from `first` on to `mix`.
  void add(std::uint64_t first, std::vector<double>& mix) {
    if (timeline_.empty()) return;
    const double rate = WavWriter::kSampleRate;
    const double fade_step = 1.0 / (WavWriter::kFadeTime * rate);
    for (std::size_t k = 0; k < mix.size(); ++k) {
      const double t = static_cast<double>(first + k) / rate;
      while (at_ + 1 < timeline_.size() && timeline_[at_ + 1].time <= t) ++at_;
      const double frequency = timeline_[at_].time <= t ? timeline_[at_].frequency() : 0.0;
      const double wanted = frequency > 0.0 ? 1.0 : 0.0;
      level_ = wanted > level_ ? std::min(wanted, level_ + fade_step)
                               : std::max(wanted, level_ - fade_step);
      if (frequency > 0.0) phase_ = std::fmod(phase_ + kTwoPi * frequency / rate, kTwoPi);
      if (level_ > 0.0) mix[k] += WavWriter::kToneLevel * level_ * std::sin(phase_);
    }
  }

 private:
  const std::vector<RobotModelEvent>& timeline_;
  std::size_t at_ = 0;
  double phase_ = 0.0;
  double level_ = 0.0;
};

// Calls `take` with each block of finished samples, in order.
template <class Take>
void render(const World& world, Take take) {
  const double seconds = std::max(world.time(), 0.0);
  const std::uint64_t total = std::min<std::uint64_t>(
      static_cast<std::uint64_t>(std::ceil(seconds * WavWriter::kSampleRate)), kMaxSamples);
  std::vector<Voice> voices;
  for (int r = 0; r < world.robot_count(); ++r) voices.emplace_back(world.robot(r)->timeline());
  std::vector<double> mix;
  std::vector<std::int16_t> block;
  for (std::uint64_t first = 0; first < total; first += kBlock) {
    mix.assign(static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, total - first)), 0.0);
    for (Voice& voice : voices) voice.add(first, mix);
    block.resize(mix.size());
    for (std::size_t k = 0; k < mix.size(); ++k) {
      block[k] = static_cast<std::int16_t>(std::lround(std::clamp(mix[k], -1.0, 1.0) * 32767.0));
    }
    take(block);
  }
}

}  // namespace

std::vector<std::int16_t> WavWriter::samples() const {
  std::vector<std::int16_t> out;
  render(world_, [&](const std::vector<std::int16_t>& block) {
    out.insert(out.end(), block.begin(), block.end());
  });
  return out;
}

std::string WavWriter::bytes() const {
  std::string body;
  std::uint64_t count = 0;
  render(world_, [&](const std::vector<std::int16_t>& block) {
    put_block(body, block);
    count += block.size();
  });
  return header(count) + body;
}

int WavWriter::write(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return 0;
  // The sizes are filled in once the samples are written.
  const std::string empty = header(0);
  out.write(empty.data(), static_cast<std::streamsize>(empty.size()));
  std::uint64_t count = 0;
  std::string bytes;
  render(world_, [&](const std::vector<std::int16_t>& block) {
    bytes.clear();
    put_block(bytes, block);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    count += block.size();
  });
  const std::string full = header(count);
  out.seekp(0);
  out.write(full.data(), static_cast<std::streamsize>(full.size()));
  out.close();
  return out ? 1 : 0;
}

}  // namespace vantle::sim
