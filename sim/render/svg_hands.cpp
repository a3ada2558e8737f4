// Drawing the hands from their records.
#include "sim/render/svg_hands.hpp"

#include "sim/render/svg_text.hpp"

namespace vantle::sim {
namespace {

// Turns the recorded places of each hand into SVG: a dashed track along the palm's middle, a faint
// palm at each landing and a full one, labelled, if the hand is present at the end. One pass over
// the history writes the faint palms straight to the output while the track gathers in its own
// string, so the track and the final palm come out on top.
void palm(const SvgCanvas& c, Vec2 a, Vec2 b, const char* cls, double opacity, std::string& out) {
  svg_append(out,
             "<line class=\"%s\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
             "stroke-width=\"8\" stroke-linecap=\"round\" stroke-opacity=\"%.2f\"/>\n",
             cls, c.x(a.x), c.y(a.y), c.x(b.x), c.y(b.y), kSvgHandColour, opacity);
}

}  // namespace

void svg_hands_draw(const World& world, const SvgCanvas& c, std::string& out) {
  const auto& hands = world.hands();
  if (hands.empty()) return;
  out += "<g class=\"hands\">\n";
  for (std::size_t h = 0; h < hands.size(); ++h) {
    const auto& history = hands[h].history();
    svg_append(out, "<g class=\"hand\" id=\"hand-%zu\">\n", h);
    std::string track;
    // False means the next present place starts a new piece of track. Present, present, absent,
    // present gives M, L, M and two faint palms, with no line across the gap.
    bool pen = false;
    for (std::size_t k = 0; k < history.size(); ++k) {
      const WorldHandPlace& p = history[k];
      if (!p.present) {
        pen = false;
        continue;
      }
      const Vec2 m = (p.a + p.b) * 0.5;
      svg_append(track, "%s%.1f %.1f ", pen ? "L" : "M", c.x(m.x), c.y(m.y));
      // Where it came down.
      if (!pen) palm(c, p.a, p.b, "hand-down", 0.25, out);
      pen = true;
    }
    // A hand that was never present has no track, and gets an empty group.
    if (!track.empty()) {
      svg_append(out,
                 "<path class=\"hand-track\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" "
                 "stroke-dasharray=\"4 3\" d=\"%s\"/>\n",
                 kSvgHandColour, track.c_str());
    }
    const WorldHand& hand = hands[h];
    if (hand.present()) {
      palm(c, hand.a(), hand.b(), "hand-end", 1.0, out);
      const Vec2 m = hand.middle();
      svg_append(out,
                 "<text x=\"%.1f\" y=\"%.1f\" font-family=\"sans-serif\" font-size=\"10\" "
                 "fill=\"#8a5a2b\" text-anchor=\"middle\">hand</text>\n",
                 c.x(m.x), c.y(m.y) - 8.0);
    }
    out += "</g>\n";
  }
  out += "</g>\n";
}

}  // namespace vantle::sim
