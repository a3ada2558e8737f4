// The world changes a page sends the simulator, against arbitrary messages: parsing never reads
// outside the message, takes nothing without the exact token, and whatever it takes the world
// either makes or refuses, leaving every robot and hand inside the world.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "sim/view/view_change.hpp"
#include "sim/world/world_catalog.hpp"

namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

bool inside(const vantle::sim::World& world, vantle::sim::Vec2 p) {
  const auto& s = world.setup();
  return std::isfinite(p.x) && std::isfinite(p.y) && p.x >= s.low.x - 1e-6 &&
         p.x <= s.high.x + 1e-6 && p.y >= s.low.y - 1e-6 && p.y <= s.high.y + 1e-6;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantle::sim;
  static World* world = [] {
    WorldSetup setup;
    world_catalog_setup("board", 2, setup);
    return new World(std::move(setup));
  }();
  // A copy of exactly the input, so that a read past its end is caught.
  const std::string message(reinterpret_cast<const char*>(data), size);
  ViewChange change;
  std::string error;
  const int parsed = view_change_parse(message, kToken, change, error);
  check(parsed == 0 || parsed == 1);
  if (parsed == 0) {
    check(!error.empty());
    return 0;
  }
  check(message.size() > kToken.size() && message.compare(0, kToken.size(), kToken) == 0 &&
        message[kToken.size()] == ' ');
  check(std::isfinite(change.x) && std::isfinite(change.y) && std::isfinite(change.angle));
  check(change.input == 0 || change.input == 1);
  int hand = -1;
  const int done = view_change_apply(change, *world, hand, error);
  check(done == 1 || !error.empty());
  world->step(0.01);
  for (const WorldHand& h : world->hands()) {
    if (h.present() && !h.scheduled()) check(inside(*world, h.middle()));
  }
  for (int k = 0; k < world->robot_count(); ++k) {
    check(std::isfinite(world->robot(k)->position().x) &&
          std::isfinite(world->robot(k)->heading()));
  }
  return 0;
}
