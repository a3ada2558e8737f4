// Board lines as black bars, walls as brown strokes.
#include "sim/render/svg_world.hpp"

#include "sim/render/svg_text.hpp"

namespace vantle::sim {
namespace {

void draw_board(const Board& board, const SvgCanvas& c, std::string& out) {
  if (!board.has_lines()) return;
  const double w = board.line_width;
  out += "<g class=\"board\" fill=\"#333\">\n";
  for (int i = 0; i <= board.columns; ++i) {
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
  out += "<g class=\"walls\" stroke=\"#8a6d3b\" stroke-width=\"6\" stroke-linecap=\"square\">\n";
  for (const WallSegment& s : walls.segments()) {
    svg_append(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", c.x(s.a.x),
               c.y(s.a.y), c.x(s.b.x), c.y(s.b.y));
  }
  out += "</g>\n";
}

}  // namespace

void svg_world_draw(const WorldSetup& setup, const SvgCanvas& canvas, std::string& out) {
  draw_board(setup.board, canvas, out);
  draw_walls(setup.walls, canvas, out);
}

}  // namespace vantle::sim
