// World and challenge files against arbitrary text: each reader either refuses with one line
// that names the file and a line, or gives a world that lays out for every robot count it
// allows, with every robot starting at a finite place, and that steps without leaving its
// numbers finite; a challenge read is judged on that run's record.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "sim/challenge/challenge.hpp"
#include "sim/challenge/challenge_judge.hpp"
#include "sim/world/world.hpp"
#include "sim/world/world_catalog.hpp"
#include "sim/world/world_file.hpp"
#include "sim/world/world_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantle::sim;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Challenge challenge;
  std::string error;
  const bool task = challenge_parse(text, "fuzz.toml", challenge, error) == 1;
  if (!task) {
    check(error.rfind("fuzz.toml", 0) == 0);
    check(error.find('\n') == std::string::npos);
  }
  WorldFile file;
  if (world_file_parse(text, "fuzz.toml", file, error) == 0) {
    check(error.rfind("fuzz.toml:", 0) == 0);
    check(error.find('\n') == std::string::npos);
    return 0;
  }
  for (int robots = 1; robots <= kWorldMaxRobots; ++robots) {
    WorldSetup setup;
    if (world_file_setup(file, robots, setup, error) == 0) continue;
    check(static_cast<int>(setup.robots.size()) == robots);
    check(static_cast<int>(setup.hands.size()) <= World::kMaxHands);
    World world(std::move(setup));
    WorldRecorder recorder;
    world.set_observer(&recorder);
    for (int tick = 0; tick < 5; ++tick) {
      world.step(0.02);
      for (int k = 0; k < robots; ++k) {
        const Vec2 p = world.robot(k)->position();
        check(std::isfinite(p.x) && std::isfinite(p.y));
        world.sensors(k);
      }
    }
    if (task && robots == challenge.robots) {
      const ChallengeVerdict verdict =
          challenge_judge(challenge, world.setup().robots, recorder.entries());
      check(verdict.goals.size() == challenge.goal.goals.size());
      check(verdict.score <= verdict.worth);
    }
  }
  return 0;
}
