// SVG of a run. World millimetres map to SVG user units; y is flipped so that north is up, and
// the axes are labelled in world millimetres, as the status and log lines give positions.
#include "sim/render/svg_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

#include "sim/render/sim_program_status.hpp"
#include "sim/render/svg_canvas.hpp"
#include "sim/render/svg_hands.hpp"
#include "sim/render/svg_text.hpp"
#include "sim/render/svg_timeline.hpp"
#include "sim/render/svg_world.hpp"
#include "sim/world/robot_model_geometry.hpp"

namespace vantle::sim {
namespace {

constexpr double kAxisRoom = 34.0;       // left of and below the map, for the axis labels
constexpr double kTitleHeight = 26.0;    // above the map
constexpr double kMinWidth = 720.0;      // the timelines need room even for a small world
constexpr double kLedOffset = 6.0;       // mm beside the path's centre where LED colours run
constexpr double kSoundMerge = 25.0;     // mm within which successive sounds share one mark
constexpr std::size_t kNamesShown = 10;  // notes named in one mark's label

// Time marks along the paths.
constexpr double kTimeMarkSpacing = 18.0;  // mm; marks nearer the last one are left out
constexpr double kTimeMarkTick = 4.5;      // mm either side of the path
constexpr double kTimeLabelOffset = 13.0;  // mm beside the path, beyond the LED colours

using Canvas = SvgCanvas;
constexpr double kFrame = SvgCanvas::kFrame;

// Where the robot was at `time`, from its recorded path.
Vec2 position_at(const RobotModel& robot, double time) {
  const auto& path = robot.path();
  if (path.empty()) return robot.position();
  const auto it =
      std::upper_bound(path.begin(), path.end(), time,
                       [](double t, const RobotModelPathPoint& p) { return t < p.time; });
  if (it == path.begin()) return path.front().position;
  return (it - 1)->position;
}

// The timeline entry in force at `time`, or null before the first.
const RobotModelEvent* event_at(const std::vector<RobotModelEvent>& events, double time) {
  const auto it = std::upper_bound(events.begin(), events.end(), time,
                                   [](double t, const RobotModelEvent& e) { return t < e.time; });
  return it == events.begin() ? nullptr : &*(it - 1);
}

// The part of the plane the map shows: the world's extent, grown to take in whatever is drawn
// beyond it (a hand before a robot that faces a wall, a robot in a world without walls), so
// that nothing runs over the axes, the legend or the timelines.
void picture_extent(const World& world, Vec2& low, Vec2& high) {
  low = world.setup().low;
  high = world.setup().high;
  // Grown in whole millimetres, and only by what lies clearly beyond: a robot pressed against
  // a wall at the extent's edge leaves it as it is.
  constexpr double kSlack = 0.5;
  const auto take = [&](Vec2 p, double reach_x, double reach_below, double reach_above) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    if (p.x - reach_x < low.x - kSlack) low.x = std::floor(p.x - reach_x);
    if (p.x + reach_x > high.x + kSlack) high.x = std::ceil(p.x + reach_x);
    if (p.y - reach_below < low.y - kSlack) low.y = std::floor(p.y - reach_below);
    if (p.y + reach_above > high.y + kSlack) high.y = std::ceil(p.y + reach_above);
  };
  // A palm is a stroke 8 wide; the word "hand" stands above the middle of the one left at the end.
  constexpr double kPalm = 4.0;
  constexpr double kHandLabel = 18.0;
  for (const WorldHand& hand : world.hands()) {
    for (const WorldHandPlace& p : hand.history()) {
      if (!p.present) continue;
      take(p.a, kPalm, kPalm, kPalm);
      take(p.b, kPalm, kPalm, kPalm);
    }
    if (hand.present()) {
      take(hand.a(), kPalm, kPalm, kPalm);
      take(hand.b(), kPalm, kPalm, kPalm);
      take(hand.middle(), kHandLabel, 0.0, kHandLabel);
    }
  }
  // The body where a robot ends, and the colours, ticks and times beside its path.
  constexpr double kBeside = robot_geometry::kBodyRadius;
  for (int k = 0; k < world.robot_count(); ++k) {
    for (const RobotModelPathPoint& p : world.robot(k)->path()) {
      take(p.position, kBeside, kBeside, kBeside);
    }
    take(world.robot(k)->position(), kBeside, kBeside, kBeside);
  }
}

void draw_axes(const Canvas& c, std::string& out) {
  const double step = 100.0;
  const double bottom = c.y(c.low().y) + kFrame;
  const double left = c.x(c.low().x) - kFrame;
  out += "<g class=\"axes\" font-family=\"sans-serif\" font-size=\"10\" fill=\"#777\">\n";
  for (double wx = std::ceil(c.low().x / step) * step; wx <= c.high().x + 1e-9; wx += step) {
    svg_append(out,
               "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#999\"/>"
               "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n",
               c.x(wx), bottom, c.x(wx), bottom + 4.0, c.x(wx), bottom + 14.0,
               sim_program_number(wx).c_str());
  }
  for (double wy = std::ceil(c.low().y / step) * step; wy <= c.high().y + 1e-9; wy += step) {
    svg_append(out,
               "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#999\"/>"
               "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n",
               left - 4.0, c.y(wy), left, c.y(wy), left - 6.0, c.y(wy) + 3.5,
               sim_program_number(wy).c_str());
  }
  svg_append(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">x and y in mm</text>\n",
             c.x(c.high().x) + kFrame, bottom + 26.0);
  out += "</g>\n";
}

void append_path_data(const RobotModel& robot, const Canvas& c, std::string& out) {
  const auto& path = robot.path();
  for (std::size_t k = 0; k < path.size(); ++k) {
    svg_append(out, "%s%.1f %.1f",
               k == 0             ? "M"
               : path[k].put_down ? " M"
                                  : " L",
               c.x(path[k].position.x), c.y(path[k].position.y));
  }
}

// The LED colours beside the path where the robot drove with them lit: the left LED's on its
// left, the right one's on its right.
void draw_led_trails(const RobotModel& robot, const Canvas& c, std::string& out) {
  const auto& path = robot.path();
  const auto& events = robot.timeline();
  if (path.size() < 2 || events.empty()) return;
  for (int side = 0; side < 2; ++side) {
    const double offset = side == 0 ? kLedOffset : -kLedOffset;
    int code = 0;
    std::string points;
    auto flush = [&] {
      const char* colour = svg_led_colour(code);
      if (colour != nullptr && !points.empty()) {
        svg_append(out,
                   "<polyline class=\"led-trail\" fill=\"none\" stroke=\"%s\" "
                   "stroke-width=\"3.5\" stroke-linecap=\"round\" stroke-linejoin=\"round\" "
                   "points=\"%s\"><title>%s LED %s</title></polyline>\n",
                   colour, points.c_str(), side == 0 ? "left" : "right",
                   sim_program_led_name(code));
      }
      points.clear();
    };
    for (std::size_t k = 0; k < path.size(); ++k) {
      const RobotModelEvent* e = event_at(events, path[k].time);
      const int now = e == nullptr ? 0 : (side == 0 ? e->left_led : e->right_led);
      const Vec2 ahead = path[std::min(k + 1, path.size() - 1)].position;
      const Vec2 behind = path[k == 0 ? 0 : k - 1].position;
      const Vec2 along = ahead - behind;
      const double len = length(along);
      if (len < 1e-9) continue;
      const Vec2 left_normal{-along.y / len, along.x / len};
      const Vec2 p = path[k].position + left_normal * offset;
      char point[48];
      std::snprintf(point, sizeof point, "%.1f,%.1f ", c.x(p.x), c.y(p.y));
      if (now != code) {
        if (!points.empty()) points += point;  // join the runs without a gap
        flush();
        code = now;
      }
      points += point;
    }
    flush();
  }
}

struct SoundMark {
  Vec2 position{};
  double start = 0.0;
  double last_end = 0.0;
  std::vector<std::string> names;  // notes in the order played, repeats in a row once
  int notes = 0;
  double low = 0.0;  // buzzer range, Hz; 0 without buzzer
  double high = 0.0;
};

// Groups what a robot sounded into marks: successive sounds close in place share one, so that
// a tune played standing still is one mark naming its notes.
std::vector<SoundMark> sound_marks(const RobotModel& robot, double end) {
  std::vector<SoundMark> marks;
  const auto& events = robot.timeline();
  for (std::size_t k = 0; k < events.size(); ++k) {
    const RobotModelEvent& e = events[k];
    if (e.frequency() <= 0.0) continue;
    const double until = k + 1 < events.size() ? events[k + 1].time : end;
    const Vec2 at = position_at(robot, e.time);
    const bool joins = !marks.empty() && length(at - marks.back().position) <= kSoundMerge;
    if (!joins) {
      marks.push_back({});
      marks.back().position = at;
      marks.back().start = e.time;
    }
    SoundMark& m = marks.back();
    const bool continues = k > 0 && events[k - 1].frequency() > 0.0 &&
                           events[k - 1].note == e.note && events[k - 1].buzzer == e.buzzer;
    if (e.buzzer > 0.0) {
      m.low = m.low == 0.0 ? e.buzzer : std::min(m.low, e.buzzer);
      m.high = std::max(m.high, e.buzzer);
    } else if (!continues) {
      ++m.notes;
      const std::string name = sim_program_note_name(e.note);
      if (m.names.empty() || m.names.back() != name) m.names.push_back(name);
    }
    m.last_end = until;
  }
  return marks;
}

std::string mark_label(const SoundMark& m) {
  std::string label;
  for (std::size_t k = 0; k < m.names.size() && k < kNamesShown; ++k) {
    label += (k == 0 ? "" : " ") + m.names[k];
  }
  if (m.names.size() > kNamesShown) label += " ...";
  if (m.notes > 1) label += " (" + std::to_string(m.notes) + " notes)";
  if (m.high > 0.0) {
    if (!label.empty()) label += ", ";
    label += m.low == m.high ? sim_program_number(m.low) + " Hz"
                             : sim_program_number(m.low) + "-" + sim_program_number(m.high) + " Hz";
  }
  return label;
}

void draw_sounds(const RobotModel& robot, int index, const Canvas& c, double end,
                 std::string& out) {
  const char* colour = SvgWriter::colour(index);
  int placed = 0;
  for (const SoundMark& m : sound_marks(robot, end)) {
    const double x = c.x(m.position.x);
    const double y = c.y(m.position.y);
    const std::string label = svg_escape(mark_label(m));
    svg_append(out,
               "<circle class=\"sound\" cx=\"%.1f\" cy=\"%.1f\" r=\"5\" fill=\"%s\" "
               "stroke=\"white\" stroke-width=\"1.5\"><title>%s from %.2f s</title></circle>\n",
               x, y, colour, label.c_str(), m.start);
    // Labels of marks near each other are stepped down so that they do not cover each other,
    // and start beside the robot's end disc when the mark is under it.
    const double label_y = y - 8.0 + 12.0 * (placed % 3);
    const Vec2 to_end = robot.position() - m.position;
    const bool under_end = length(to_end) < robot_geometry::kBodyRadius + 2.0;
    const double past_end = to_end.x + robot_geometry::kBodyRadius + 4.0;  // to the disc's edge
    const double label_x = x + (under_end ? std::max(8.0, past_end) : 8.0);
    svg_append(out,
               "<text class=\"sound-label\" x=\"%.1f\" y=\"%.1f\" font-family=\"sans-serif\" "
               "font-size=\"11\" fill=\"%s\" stroke=\"white\" stroke-width=\"3\" "
               "paint-order=\"stroke\">\xe2\x99\xaa %s</text>\n",
               label_x, label_y, colour, label.c_str());
    ++placed;
  }
}

// Where a label was put, in picture units, so that later ones keep clear of it.
struct LabelBox {
  double left;
  double top;
  double right;
  double bottom;
  bool overlaps(const LabelBox& o) const {
    return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
  }
};

// Marks along the path at the timeline's time step, so that paths that cross or run over each
// other read in order: a tick across the path and the time on its left, else on its right, else
// (both sides taken by earlier labels) the tick alone. Where the robot stood, the marks would
// pile up; only the first of those is drawn.
void draw_time_marks(const RobotModel& robot, int index, const Canvas& c, double end,
                     std::vector<LabelBox>& taken, std::string& out) {
  const auto& path = robot.path();
  if (path.size() < 2) return;
  const char* colour = SvgWriter::colour(index);
  const double step = svg_time_step(std::max(end, 0.1));
  svg_append(out,
             "<g class=\"time-marks\" stroke=\"%s\" fill=\"%s\" font-family=\"sans-serif\" "
             "font-size=\"9\" text-anchor=\"middle\">\n",
             colour, colour);
  Vec2 last_mark = path.front().position;  // the start's circle marks 0 s
  for (int k = 1; k * step <= end + 1e-9; ++k) {
    const double time = k * step;
    const auto it =
        std::upper_bound(path.begin(), path.end(), time,
                         [](double t, const RobotModelPathPoint& p) { return t < p.time; });
    const std::size_t i = it == path.begin() ? 0 : static_cast<std::size_t>(it - path.begin()) - 1;
    const Vec2 at = path[i].position;
    if (length(at - last_mark) < kTimeMarkSpacing) continue;
    const Vec2 along =
        path[std::min(i + 1, path.size() - 1)].position - path[i == 0 ? 0 : i - 1].position;
    const double len = length(along);
    if (len < 1e-9) continue;
    const Vec2 left{-along.y / len, along.x / len};
    const Vec2 a = at + left * kTimeMarkTick;
    const Vec2 b = at - left * kTimeMarkTick;
    svg_append(out,
               "<line class=\"time-mark\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
               "stroke-width=\"1.6\"/>\n",
               c.x(a.x), c.y(a.y), c.x(b.x), c.y(b.y));
    last_mark = at;
    const std::string text = sim_program_number(time, step < 1.0 ? 1 : 0) + " s";
    const double half_width = svg_text_width(text, 9.0) / 2.0 + 1.0;
    for (const double side : {1.0, -1.0}) {
      const Vec2 p = at + left * (side * kTimeLabelOffset);
      const LabelBox box{c.x(p.x) - half_width, c.y(p.y) - 5.0, c.x(p.x) + half_width,
                         c.y(p.y) + 5.0};
      if (std::any_of(taken.begin(), taken.end(),
                      [&](const LabelBox& t) { return t.overlaps(box); })) {
        continue;
      }
      svg_append(out,
                 "<text class=\"time-label\" x=\"%.1f\" y=\"%.1f\" stroke=\"white\" "
                 "stroke-width=\"2.5\" paint-order=\"stroke\">%s</text>\n",
                 c.x(p.x), c.y(p.y) + 3.0, text.c_str());
      taken.push_back(box);
      break;
    }
  }
  out += "</g>\n";
}

// A burst where the robot's centre was at each bump it counted.
void draw_bumps(const RobotModel& robot, const Canvas& c, std::string& out) {
  for (const RobotModelBump& bump : robot.bump_marks()) {
    char title[64];
    std::snprintf(title, sizeof title, "bump at %.2f s", bump.time);
    svg_bump_mark(out, "bump", c.x(bump.position.x), c.y(bump.position.y), 7.0, title);
  }
}

void draw_robot(const RobotModel& robot, int index, const Canvas& c, double end, std::string& out) {
  const char* colour = SvgWriter::colour(index);
  svg_append(out, "<g class=\"robot\" id=\"robot-%d\">\n", index);
  // A white halo keeps the path visible where it runs along a black line.
  out +=
      "<path class=\"robot-path-halo\" fill=\"none\" stroke=\"white\" stroke-width=\"5\" "
      "stroke-linejoin=\"round\" stroke-linecap=\"round\" d=\"";
  append_path_data(robot, c, out);
  out += "\"/>\n";
  draw_led_trails(robot, c, out);
  svg_append(out,
             "<path class=\"robot-path\" fill=\"none\" stroke=\"%s\" stroke-width=\"2.5\" "
             "stroke-linejoin=\"round\" stroke-linecap=\"round\" d=\"",
             colour);
  append_path_data(robot, c, out);
  out += "\"/>\n";
  if (!robot.path().empty()) {
    const Vec2 start = robot.path().front().position;
    svg_append(out,
               "<circle class=\"start\" cx=\"%.1f\" cy=\"%.1f\" r=\"5\" fill=\"white\" "
               "stroke=\"%s\" stroke-width=\"2.5\"/>\n",
               c.x(start.x), c.y(start.y), colour);
  }
  // The robot where it ended: its body, a nose toward its heading, its LEDs as they were
  // last lit, and its number.
  const Vec2 e = robot.position();
  const Vec2 nose = robot.to_world({robot_geometry::kBodyRadius, 0.0});
  svg_append(out,
             "<g class=\"end\"><circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" fill=\"%s\" "
             "fill-opacity=\"0.25\" stroke=\"%s\" stroke-width=\"2\"/>\n",
             c.x(e.x), c.y(e.y), robot_geometry::kBodyRadius, colour, colour);
  svg_append(out,
             "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
             "stroke-width=\"3\"/>\n",
             c.x(e.x), c.y(e.y), c.x(nose.x), c.y(nose.y), colour);
  const RobotModelCommand& last = robot.last_command();
  for (int side = 0; side < 2; ++side) {
    const char* led = svg_led_colour(side == 0 ? last.left_led : last.right_led);
    if (led == nullptr) continue;
    const double r = robot_geometry::kBodyRadius;
    const Vec2 at = robot.to_world({0.45 * r, (side == 0 ? 0.55 : -0.55) * r});
    svg_append(out,
               "<circle class=\"end-led\" cx=\"%.1f\" cy=\"%.1f\" r=\"5\" fill=\"%s\" "
               "stroke=\"#333\" stroke-width=\"0.8\"/>\n",
               c.x(at.x), c.y(at.y), led);
  }
  const Vec2 label = robot.to_world({-robot_geometry::kBodyRadius / 2.0, 0.0});
  svg_append(out,
             "<text x=\"%.1f\" y=\"%.1f\" font-family=\"sans-serif\" font-size=\"13\" "
             "font-weight=\"bold\" text-anchor=\"middle\" fill=\"%s\" stroke=\"white\" "
             "stroke-width=\"0.6\">%d</text></g>\n",
             c.x(label.x), c.y(label.y) + 4.5, colour, index);
  draw_bumps(robot, c, out);
  draw_sounds(robot, index, c, end, out);
  out += "</g>\n";
}

// A row of legend entries, wrapped to the width; returns the height used.
double draw_legend(double left, double top, double width, double time_step, std::string& out) {
  struct Entry {
    const char* mark;  // SVG drawn with its centre at (0, 0)
    const char* text;
  };
  std::string bump;
  svg_bump_mark(bump, "bump-key", 0.0, 0.0, 7.0, nullptr);
  const std::string time_text =
      "time along the path, every " + sim_program_number(time_step, time_step < 1.0 ? 1 : 0) + " s";
  const Entry entries[] = {
      {"<rect x=\"-9\" y=\"-3\" width=\"18\" height=\"6\" fill=\"#333\"/>", "board line"},
      {"<line x1=\"-9\" y1=\"0\" x2=\"9\" y2=\"0\" stroke=\"#8a6d3b\" stroke-width=\"5\"/>",
       "wall"},
      {"<line x1=\"-9\" y1=\"0\" x2=\"9\" y2=\"0\" stroke=\"#e6194b\" stroke-width=\"2.5\"/>",
       "path, in the robot's colour"},
      {"<line x1=\"-9\" y1=\"-3\" x2=\"9\" y2=\"-3\" stroke=\"#ff1f1f\" stroke-width=\"3\"/>"
       "<line x1=\"-9\" y1=\"3\" x2=\"9\" y2=\"3\" stroke=\"#14b83c\" stroke-width=\"3\"/>",
       "LED colours left and right of the path"},
      {"<circle r=\"5\" fill=\"white\" stroke=\"#e6194b\" stroke-width=\"2.5\"/>", "start"},
      {"<circle r=\"8\" fill=\"#e6194b\" fill-opacity=\"0.25\" stroke=\"#e6194b\" "
       "stroke-width=\"2\"/><line x1=\"0\" y1=\"0\" x2=\"8\" y2=\"0\" stroke=\"#e6194b\" "
       "stroke-width=\"2\"/>",
       "end: the robot, its number, nose ahead, lit LEDs"},
      {"<line x1=\"-9\" y1=\"0\" x2=\"9\" y2=\"0\" stroke=\"#e6194b\" stroke-width=\"2.5\"/>"
       "<line x1=\"0\" y1=\"-5\" x2=\"0\" y2=\"5\" stroke=\"#e6194b\" stroke-width=\"1.6\"/>",
       time_text.c_str()},
      {"<circle r=\"5\" fill=\"#e6194b\" stroke=\"white\" stroke-width=\"1.5\"/>",
       "sound: notes or Hz"},
      {bump.c_str(), "bump, also on the timeline"},
      {"<line x1=\"-8\" y1=\"0\" x2=\"8\" y2=\"0\" stroke=\"#c0803f\" stroke-width=\"6\" "
       "stroke-linecap=\"round\"/>",
       "hand; its track dashed, faint where it came down"},
  };
  out += "<g class=\"legend\" font-family=\"sans-serif\" font-size=\"11\" fill=\"#333\">\n";
  double x = left;
  double y = top + 10.0;
  for (const Entry& e : entries) {
    const double w = 26.0 + svg_text_width(e.text, 11.0) + 14.0;
    if (x > left && x + w > left + width) {
      x = left;
      y += 20.0;
    }
    svg_append(out,
               "<g class=\"legend-entry\"><g transform=\"translate(%.1f %.1f)\">%s</g>"
               "<text x=\"%.1f\" y=\"%.1f\">%s</text></g>\n",
               x + 10.0, y, e.mark, x + 24.0, y + 4.0, e.text);
    x += w;
  }
  out += "</g>\n";
  return y - top + 14.0;
}

}  // namespace

const char* SvgWriter::colour(int robot) {
  static const char* const kColours[] = {"#e6194b", "#3cb44b", "#4363d8", "#f58231", "#911eb4",
                                         "#42d4f4", "#f032e6", "#9a6324", "#469990", "#808000"};
  constexpr int kCount = static_cast<int>(sizeof kColours / sizeof kColours[0]);
  return kColours[((robot % kCount) + kCount) % kCount];
}

std::string SvgWriter::text() const {
  const WorldSetup& setup = world_.setup();
  Vec2 low;
  Vec2 high;
  picture_extent(world_, low, high);
  const Canvas c(low, high, kAxisRoom, kTitleHeight);
  const double width = std::max(kAxisRoom + c.width() + 10.0, kMinWidth);
  const double map_bottom = kTitleHeight + c.height() + kAxisRoom;
  std::string body;
  draw_axes(c, body);
  svg_world_draw(setup, c, body);
  svg_hands_draw(world_, c, body);
  for (int k = 0; k < world_.robot_count(); ++k) {
    draw_robot(*world_.robot(k), k, c, world_.time(), body);
  }
  // Over every path, so that no robot's path hides another's times; clear of the numbers on
  // the robots where they ended.
  std::vector<LabelBox> labels;
  for (int k = 0; k < world_.robot_count(); ++k) {
    const Vec2 n = world_.robot(k)->to_world({-robot_geometry::kBodyRadius / 2.0, 0.0});
    labels.push_back({c.x(n.x) - 7.0, c.y(n.y) - 8.0, c.x(n.x) + 7.0, c.y(n.y) + 8.0});
  }
  for (int k = 0; k < world_.robot_count(); ++k) {
    draw_time_marks(*world_.robot(k), k, c, world_.time(), labels, body);
  }
  const double legend_height = draw_legend(10.0, map_bottom, width - 20.0,
                                           svg_time_step(std::max(world_.time(), 0.1)), body);
  const SvgTimeline timeline(world_, 10.0, map_bottom + legend_height + 10.0, width - 30.0);
  timeline.draw(body);
  const double height = map_bottom + legend_height + 10.0 + timeline.height() + 6.0;

  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg_append(out,
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
             "viewBox=\"0 0 %.1f %.1f\">\n",
             width * 1.5, height * 1.5, width, height);
  out += "<title>quibbit-sim: " + svg_escape(setup.name) + "</title>\n";
  svg_append(out, "<rect width=\"%.1f\" height=\"%.1f\" fill=\"white\"/>\n", width, height);
  svg_append(out,
             "<text x=\"10\" y=\"17\" font-family=\"sans-serif\" font-size=\"13\" "
             "fill=\"#333\">world %s, %d robot%s, %s s</text>\n",
             svg_escape(setup.name).c_str(), world_.robot_count(),
             world_.robot_count() == 1 ? "" : "s", sim_program_number(world_.time(), 1).c_str());
  out += body;
  out += "</svg>\n";
  return out;
}

int SvgWriter::write(const std::string& file) const {
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  if (!stream) return 0;
  stream << text();
  stream.flush();
  return stream ? 1 : 0;
}

}  // namespace vantle::sim
