// SVG of a run. World millimetres map to SVG user units; y is flipped so that north is up.
#include "sim/svg_writer.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string_view>

#include "sim/robot_model_geometry.hpp"

namespace vantle::sim {
namespace {

// Draws a finished or running world as one SVG text and can write it to a file. The text is built
// by appending to a single string, and since SVG paints in document order, the order of the calls
// decides what covers what: board, walls, then the robots by index. World coordinates pass through
// one Canvas, which moves them into the frame and turns y over. Formatted pieces go through a
// helper with a fixed buffer, while the world's name is escaped before it is put in.
constexpr double kFrame = 20.0;  // mm around the world's extent

class Canvas {
 public:
  Canvas(Vec2 low, Vec2 high) : low_(low), high_(high) {}
  // With a low x of -100, world x -100 lands at 20, just inside the frame.
  double x(double world_x) const { return world_x - low_.x + kFrame; }
  // SVG's y grows downward, so the distance is measured from the top edge: with a high y of 300,
  // world y 300 lands at 20 and world y 0 at 320.
  double y(double world_y) const { return high_.y - world_y + kFrame; }
  double width() const { return high_.x - low_.x + 2.0 * kFrame; }
  double height() const { return high_.y - low_.y + 2.0 * kFrame; }

 private:
  Vec2 low_;
  Vec2 high_;
};

// One call adds at most 511 bytes and cuts off the rest, so long output such as a path has to be
// added in several calls. Strings must be passed as C strings, because the values go straight to
// snprintf.
void append(std::string& out, const char* format, auto... values) {
  char buffer[512];
  const int n = std::snprintf(buffer, sizeof buffer, format, values...);
  // snprintf returns the length the whole text would have had, which can exceed the buffer, or a
  // negative number on an error, when nothing is added.
  if (n > 0) out.append(buffer, static_cast<std::size_t>(std::min<int>(n, sizeof buffer - 1)));
}

// Each character is looked at once, so the ampersand of an entity just added is not escaped again.
// Bytes of UTF-8 text pass unchanged.
std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void draw_board(const Board& board, const Canvas& c, std::string& out) {
  if (!board.has_lines()) return;
  const double w = board.line_width;
  out += "<g class=\"board\" fill=\"#333\">\n";
  // There is one more line than there are columns, hence the inclusive end; the same holds for the
  // rows below.
  for (int i = 0; i <= board.columns; ++i) {
    // A rect is placed by its top left corner, which after the flip lies at the highest world y,
    // so half the line width is added to y but taken from x. The extra width in the length fills
    // the outer corners.
    append(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>\n",
           c.x(board.line_x(i) - w / 2), c.y(board.line_y(board.rows) + w / 2), w,
           board.height() + w);
  }
  for (int j = 0; j <= board.rows; ++j) {
    append(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>\n",
           c.x(board.origin.x - w / 2), c.y(board.line_y(j) + w / 2), board.width() + w, w);
  }
  out += "</g>\n";
}

void draw_walls(const WorldWalls& walls, const Canvas& c, std::string& out) {
  out += "<g class=\"walls\" stroke=\"#8a6d3b\" stroke-width=\"6\" stroke-linecap=\"square\">\n";
  for (const WallSegment& s : walls.segments()) {
    append(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", c.x(s.a.x), c.y(s.a.y),
           c.x(s.b.x), c.y(s.b.y));
  }
  out += "</g>\n";
}

// Gives a move to the first point and a line to each later one, as in "M20.0 320.0 L25.0 320.0".
// An empty path adds nothing, which leaves an empty d attribute that draws no line.
void append_path_data(const RobotModel& robot, const Canvas& c, std::string& out) {
  const auto& path = robot.path();
  for (std::size_t k = 0; k < path.size(); ++k) {
    append(out, "%s%.1f %.1f", k == 0 ? "M" : " L", c.x(path[k].position.x),
           c.y(path[k].position.y));
  }
}

void draw_robot(const RobotModel& robot, int index, const Canvas& c, std::string& out) {
  const char* colour = SvgWriter::colour(index);
  append(out, "<g class=\"robot\" id=\"robot-%d\">\n", index);
  // A white halo keeps the path visible where it runs along a black line.
  out +=
      "<path class=\"robot-path-halo\" fill=\"none\" stroke=\"white\" stroke-width=\"5\" "
      "stroke-linejoin=\"round\" stroke-linecap=\"round\" d=\"";
  append_path_data(robot, c, out);
  out += "\"/>\n";
  append(out,
         "<path class=\"robot-path\" fill=\"none\" stroke=\"%s\" stroke-width=\"2.5\" "
         "stroke-linejoin=\"round\" stroke-linecap=\"round\" d=\"",
         colour);
  append_path_data(robot, c, out);
  out += "\"/>\n";
  // The robot where it ended: its body, a nose toward its heading and its number.
  const Vec2 end = robot.position();
  // The nose runs from the centre to the rim, as its end lies one body radius ahead in the robot's
  // own frame.
  const Vec2 nose = robot.to_world({robot_geometry::kBodyRadius, 0.0});
  append(out,
         "<g class=\"end\"><circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" fill=\"%s\" "
         "fill-opacity=\"0.25\" stroke=\"%s\" stroke-width=\"2\"/>\n",
         c.x(end.x), c.y(end.y), robot_geometry::kBodyRadius, colour, colour);
  append(out,
         "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
         "stroke-width=\"3\"/>\n",
         c.x(end.x), c.y(end.y), c.x(nose.x), c.y(nose.y), colour);
  const Vec2 label = robot.to_world({-robot_geometry::kBodyRadius / 2.0, 0.0});
  // The label sits half a radius behind the centre, away from the nose. SVG places text by its
  // baseline, so 4.5 is added to y to centre the digits on that point.
  append(out,
         "<text x=\"%.1f\" y=\"%.1f\" font-family=\"sans-serif\" font-size=\"13\" "
         "font-weight=\"bold\" text-anchor=\"middle\" fill=\"%s\" stroke=\"white\" "
         "stroke-width=\"0.6\">%d</text></g>\n",
         c.x(label.x), c.y(label.y) + 4.5, colour, index);
  if (!robot.path().empty()) {
    const Vec2 start = robot.path().front().position;
    append(out,
           "<circle class=\"start\" cx=\"%.1f\" cy=\"%.1f\" r=\"5\" fill=\"white\" "
           "stroke=\"%s\" stroke-width=\"2.5\"/>\n",
           c.x(start.x), c.y(start.y), colour);
  }
  for (const RobotModelSound& s : robot.sounds()) {
    append(out,
           "<circle class=\"sound\" cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"%s\" "
           "stroke=\"white\" stroke-width=\"1.2\"><title>%.0f Hz at %.2f s</title></circle>\n",
           c.x(s.position.x), c.y(s.position.y), colour, s.frequency, s.time);
  }
  out += "</g>\n";
}

}  // namespace

const char* SvgWriter::colour(int robot) {
  static const char* const kColours[] = {"#e6194b", "#3cb44b", "#4363d8", "#f58231", "#911eb4",
                                         "#42d4f4", "#f032e6", "#9a6324", "#469990", "#808000"};
  constexpr int kCount = static_cast<int>(sizeof kColours / sizeof kColours[0]);
  // The remainder of a negative number is negative in C++, so the count is added and the remainder
  // taken again: -1 gives 9, and 12 gives 2.
  return kColours[((robot % kCount) + kCount) % kCount];
}

std::string SvgWriter::text() const {
  const WorldSetup& setup = world_.setup();
  const Canvas c(setup.low, setup.high);
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // Width and height in millimetres match the viewBox up to rounding, so the picture has the
  // world's true size. The extra 30 units make room for the caption under the frame.
  append(out,
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0fmm\" height=\"%.0fmm\" "
         "viewBox=\"0 0 %.1f %.1f\">\n",
         c.width(), c.height() + 30.0, c.width(), c.height() + 30.0);
  out += "<title>quibbit-sim: " + escape(setup.name) + "</title>\n";
  append(out, "<rect width=\"%.1f\" height=\"%.1f\" fill=\"white\"/>\n", c.width(),
         c.height() + 30.0);
  draw_board(world_.board(), c, out);
  draw_walls(world_.walls(), c, out);
  for (int k = 0; k < world_.robot_count(); ++k) draw_robot(*world_.robot(k), k, c, out);
  append(out,
         "<text x=\"%.1f\" y=\"%.1f\" font-family=\"sans-serif\" font-size=\"13\" "
         "fill=\"#333\">world %s, %d robot%s, %.1f s; open circle: start, dot: sound</text>\n",
         kFrame, c.height() + 18.0, escape(setup.name).c_str(), world_.robot_count(),
         world_.robot_count() == 1 ? "" : "s", world_.time());
  out += "</svg>\n";
  return out;
}

int SvgWriter::write(const std::string& file) const {
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  if (!stream) return 0;
  stream << text();
  // Flushing first brings out errors in the buffered data, so that the stream's state below covers
  // the whole write. After a failure, a partly written file can remain.
  stream.flush();
  return stream ? 1 : 0;
}

}  // namespace vantle::sim
