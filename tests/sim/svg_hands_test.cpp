// The hands in the picture: the track of each, a faint palm where it came down each time, and
// the palm where it was at the end.
#include "sim/render/svg_hands.hpp"

#include <gtest/gtest.h>

#include <string>

#include "sim/render/svg_canvas.hpp"
#include "world_test_worlds.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

std::string draw(const World& world) {
  const SvgCanvas canvas(world.setup().low, world.setup().high, 0.0, 0.0);
  std::string out;
  svg_hands_draw(world, canvas, out);
  return out;
}

TEST(SvgHandsTest, TrackAndWhereItCameDownEachTime) {
  World world(catalog_world("board", 1));
  EXPECT_EQ(count(draw(world), "hand-down"), 0u) << "not yet come";
  const WorldHandSchedule& s = world.hands()[0].schedule();
  world.advance_to(s.period + s.absent + s.approach);  // the second approach has come near
  std::string svg = draw(world);
  EXPECT_EQ(count(svg, "class=\"hand-down\""), 2u);
  EXPECT_EQ(count(svg, "class=\"hand-track\""), 1u);
  EXPECT_EQ(count(svg, "class=\"hand-end\""), 1u) << "present at the end";
  // The user takes it and puts it down far away, then takes it away.
  world.move_hand(0, {400.0, 250.0}, 0.0);
  svg = draw(world);
  EXPECT_EQ(count(svg, "class=\"hand-down\""), 2u) << "moved while down: the same run";
  const SvgCanvas canvas(world.setup().low, world.setup().high, 0.0, 0.0);
  char end[64];
  std::snprintf(end, sizeof end, "L%.1f %.1f", canvas.x(400.0), canvas.y(250.0));
  EXPECT_NE(svg.find(end), std::string::npos) << "the track runs to where it was put";
  world.remove_hand(0);
  svg = draw(world);
  EXPECT_EQ(count(svg, "class=\"hand-end\""), 0u);
  EXPECT_EQ(count(svg, "class=\"hand-track\""), 1u) << "where it went stays drawn";
}

TEST(SvgHandsTest, WorldWithoutHandsDrawsNone) {
  EXPECT_TRUE(draw(World(catalog_world("open", 2))).empty());
}

}  // namespace
}  // namespace vantle::test
