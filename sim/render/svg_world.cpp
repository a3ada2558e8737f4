// Board lines as black bars, walls as brown strokes, named regions as dashed outlines with
// their names.
#include "sim/render/svg_world.hpp"

#include <string>
#include <vector>

#include "sim/render/svg_text.hpp"

namespace vantle::sim {
namespace {

// Each bar is centred on its line, so half the line width comes off the left and goes on at the
// top. With a width of 20, the line at x = 0 covers -10 to 10.
void draw_board(const Board& board, const SvgCanvas& c, std::string& out) {
  if (!board.has_lines()) return;
  const double w = board.line_width;
  out += "<g class=\"board\" fill=\"#333\">\n";
  for (int i = 0; i <= board.columns; ++i) {
    // SVG places a rectangle by its top-left corner and y is flipped, so the bar hangs from the
    // last row's line. The extra w in its length fills the board's outer corners.
    svg_append(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>\n",
               c.x(board.line_x(i) - w / 2), c.y(board.line_y(board.rows) + w / 2), w,
               board.height() + w);
  }
  for (int j = 0; j <= board.rows; ++j) {
    svg_append(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>\n",
               c.x(board.origin.x - w / 2), c.y(board.line_y(j) + w / 2), board.width() + w, w);
  }
  out += "</g>\n";
}

void draw_walls(const WorldWalls& walls, const SvgCanvas& c, std::string& out) {
  // Square caps run each wall 3 units past its ends, half the stroke, so walls that share an end
  // point leave no notch.
  out += "<g class=\"walls\" stroke=\"#8a6d3b\" stroke-width=\"6\" stroke-linecap=\"square\">\n";
  for (const WallSegment& s : walls.segments()) {
    svg_append(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", c.x(s.a.x),
               c.y(s.a.y), c.x(s.b.x), c.y(s.b.y));
  }
  out += "</g>\n";
}

// Outlines only, so that the lines and paths inside stay plain to see.
void draw_regions(const std::vector<WorldRegion>& regions, const SvgCanvas& c, std::string& out) {
  if (regions.empty()) return;
  out +=
      "<g class=\"regions\" fill=\"none\" stroke=\"#2f6fb0\" stroke-width=\"2\" "
      "stroke-dasharray=\"8 5\" font-family=\"sans-serif\" font-size=\"14\">\n";
  for (const WorldRegion& r : regions) {
    // Escaped because a name holding & or < would otherwise break the markup.
    const std::string name = svg_escape(r.name);
    if (r.circle) {
      svg_append(out, "<circle class=\"region\" cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\"/>\n",
                 c.x(r.centre.x), c.y(r.centre.y), r.radius);
      // The text sets its own fill and stroke, as it would otherwise inherit the group's empty
      // fill and dashed outline. SVG's y is the baseline, so 5 units down roughly centres the
      // name.
      svg_append(out,
                 "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#2f6fb0\" "
                 "stroke=\"none\">%s</text>\n",
                 c.x(r.centre.x), c.y(r.centre.y) + 5.0, name.c_str());
    } else {
      svg_append(out,
                 "<rect class=\"region\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
                 "height=\"%.1f\"/>\n",
                 c.x(r.low.x), c.y(r.high.y), r.high.x - r.low.x, r.high.y - r.low.y);
      svg_append(out, "<text x=\"%.1f\" y=\"%.1f\" fill=\"#2f6fb0\" stroke=\"none\">%s</text>\n",
                 c.x(r.low.x) + 4.0, c.y(r.high.y) + 16.0, name.c_str());
    }
  }
  out += "</g>\n";
}

}  // namespace

void svg_world_draw(const WorldSetup& setup, const SvgCanvas& canvas, std::string& out) {
  // Later elements paint over earlier ones, so walls cover board lines and region outlines stay on
  // top.
  draw_board(setup.board, canvas, out);
  draw_walls(setup.walls, canvas, out);
  draw_regions(setup.regions, canvas, out);
}

}  // namespace vantle::sim
