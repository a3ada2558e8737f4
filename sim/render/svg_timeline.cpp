// Drawing the robots' timelines from their recorded changes.
#include "sim/render/svg_timeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "sim/render/sim_program_status.hpp"
#include "sim/render/svg_text.hpp"
#include "sim/render/svg_writer.hpp"

namespace vantle::sim {
namespace {

// Draws each robot's run as five rows over one time scale: wheels, LEDs, sound, line tracer and
// proximity. SvgTimeline::draw puts down the axis first, so the row backgrounds cover its grid
// lines, and then stacks the robots; draw_robot moves a y downwards from row to row and passes it
// to draw_tracer and draw_proximity. Times become positions through x_of alone, which keeps rows,
// ticks and marks in line. A timeline entry holds until the next one, so most rows merge
// neighbouring entries that look the same into one shape.
constexpr double kLabelWidth = 58.0;  // row names left of the plots
constexpr double kHeader = 16.0;
constexpr double kWheelsHeight = 34.0;
constexpr double kLedsHeight = 14.0;
constexpr double kSoundHeight = 22.0;
constexpr double kTracerHeight = 16.0;
constexpr double kProximityHeight = 26.0;
constexpr double kMinStep = 0.25;  // picture units; steps closer than this are drawn as one
constexpr double kRowGap = 3.0;
constexpr double kRobotGap = 10.0;
constexpr double kAxisHeight = 42.0;  // tick labels and the tracer's colour key
constexpr double kLowPitch = 100.0;   // Hz at the bottom of the sound row
constexpr double kHighPitch = 4000.0;

// Has to match the steps y takes in draw_robot: a header, five rows and the four gaps between
// them, 16 + 34 + 14 + 22 + 16 + 26 + 12 = 140. A row added there and not here would run into the
// next robot.
constexpr double robot_height() {
  return kHeader + kWheelsHeight + kLedsHeight + kSoundHeight + kTracerHeight + kProximityHeight +
         4 * kRowGap;
}

// The span of timeline entry k: from its time to the next entry's, or to the end of the run.
double end_of(const std::vector<RobotModelEvent>& events, std::size_t k, double end) {
  // Callers that merged a run of entries pass the index of its last one, which gives the end of
  // the whole run.
  return k + 1 < events.size() ? events[k + 1].time : end;
}

std::string sound_label(const RobotModelEvent& e) {
  // The buzzer goes before the note, the same choice the status line makes.
  if (e.buzzer > 0.0) return sim_program_number(e.buzzer) + " Hz";
  return sim_program_note_name(e.note);
}

// The state alone, for a span too short for the whole name.
const char* tracer_state_word(int state) {
  // The same three codes select the colours in tracer_colour and the entries of the key in
  // draw_axis, so the three places change together. Other states give an empty word, which
  // draw_tracer passes over.
  switch (state) {
    case 0x41:
      return "driving";
    case 0x42:
      return "turning";
    case 0x40:
      return "done";
    default:
      return "";
  }
}

const char* tracer_colour(int state) {
  switch (state) {
    case 0x41:
      return "#9ecae1";  // driving to a crossing
    case 0x42:
      return "#fdae6b";  // turning
    case 0x40:
      return "#a1d99b";  // done
    default:
      // Grey stands for each state without a colour of its own; the key in draw_axis asks for it
      // with state 0.
      return "#d4d4d4";
  }
}

void row_label(std::string& out, double x, double y, const char* text) {
  svg_append(out,
             "<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\" fill=\"#444\" "
             "text-anchor=\"end\">%s</text>\n",
             x, y, text);
}

// The tracer at an entry in words: its mode as the program set it, what that does, and the
// speed it drives at.
std::string tracer_text(const RobotModelEvent& e) {
  // Mode 4 while turning at speed 3 reads "mode 4: left at crossing: turning, speed 3".
  return "mode " + std::to_string(e.tracer_mode) + ": " +
         sim_program_tracer_name(e.tracer_mode, e.tracer_state) + ", speed " +
         std::to_string(e.tracer_speed);
}

// Whether the program started the tracer or changed its mode or speed at entry k (its state
// changes on its own).
bool tracer_changed(const std::vector<RobotModelEvent>& events, std::size_t k) {
  // Switching the tracer off is not marked; the row is simply empty from there on.
  if (events[k].tracer_mode == 0) return false;
  // The test for k == 0 comes first, as there is no entry before it to compare with. A tracer
  // already on in the first entry counts as started there.
  return k == 0 || events[k - 1].tracer_mode != events[k].tracer_mode ||
         events[k - 1].tracer_speed != events[k].tracer_speed;
}

}  // namespace

// Picks the smallest step that cuts the duration into at most 12 parts. For 30 s, a step of 2
// gives 15 parts and is too fine, while 5 gives 6 and is taken. Past 7200 s the table is used up
// and the step stays at 1200.
double svg_time_step(double duration) {
  static const double kSteps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600};
  for (const double step : kSteps) {
    if (duration / step <= 12.0) return step;
  }
  return 1200.0;
}

void svg_bump_mark(std::string& out, const char* cls, double x, double y, double size,
                   const char* title) {
  // Eight points around the centre, alternating long and short.
  std::string points;
  // Sixteen corners, 22.5 degrees apart, take turns between the full size and 45 % of it: with
  // size 5.5 the radii are 5.5 and about 2.5.
  for (int k = 0; k < 16; ++k) {
    const double angle = k * std::numbers::pi / 8.0;
    const double r = k % 2 == 0 ? size : size * 0.45;
    svg_append(points, "%.1f,%.1f ", x + r * std::cos(angle), y + r * std::sin(angle));
  }
  svg_append(out,
             "<polygon class=\"%s\" fill=\"#ffd21f\" stroke=\"#222\" stroke-width=\"0.9\" "
             "stroke-linejoin=\"round\" points=\"%s\">",
             cls, points.c_str());
  // The title goes in as it is, so it must hold no bare '<' or '&'. With null the mark gets no
  // tooltip.
  if (title != nullptr) svg_append(out, "<title>%s</title>", title);
  out += "</polygon>\n";
}

// The duration is held to at least 0.1 s, so x_of can divide by it even for a world that has not
// run yet.
SvgTimeline::SvgTimeline(const World& world, double left, double top, double width)
    : world_(world),
      left_(left),
      top_(top),
      width_(width),
      duration_(std::max(world.time(), 0.1)) {}

double SvgTimeline::height() const {
  // Each robot takes 140 and a gap of 10, the last one too, so two robots need 2 * 150 + 42 = 342.
  // draw stacks them by the same sum.
  return world_.robot_count() * (robot_height() + kRobotGap) + kAxisHeight;
}

double SvgTimeline::x_of(double time) const {
  const double plot = width_ - kLabelWidth;
  // The clamp keeps times outside the run on the edges of the plot. With a width of 658 the plot
  // is 600 wide, so 15 s of a 30 s run lands 58 + 300 right of left_.
  return left_ + kLabelWidth + std::clamp(time / duration_, 0.0, 1.0) * plot;
}

void SvgTimeline::draw(std::string& out) const {
  out += "<g class=\"timeline\" font-family=\"sans-serif\">\n";
  // This is height() less kAxisHeight; the tick labels and the colour key go into that strip below
  // the robots.
  const double bottom = top_ + world_.robot_count() * (robot_height() + kRobotGap);
  draw_axis(top_, bottom, out);
  for (int k = 0; k < world_.robot_count(); ++k) {
    draw_robot(k, top_ + k * (robot_height() + kRobotGap), out);
  }
  out += "</g>\n";
}

void SvgTimeline::draw_axis(double top, double bottom, std::string& out) const {
  const double step = svg_time_step(duration_);
  out += "<g class=\"time-axis\" font-size=\"10\" fill=\"#444\" text-anchor=\"middle\">\n";
  // The small allowance saves the last tick from rounding: 3 * 0.1 comes out just above 0.3, and a
  // run of 0.3 s would lose its end mark. Multiplying afresh also keeps errors from adding up
  // along the axis.
  for (int k = 0; k * step <= duration_ + 1e-9; ++k) {
    const double x = x_of(k * step);
    svg_append(out,
               "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#e4e4e4\" "
               "stroke-width=\"0.8\"/>\n",
               x, top + kHeader, x, bottom + 3.0);
    svg_append(out, "<text x=\"%.1f\" y=\"%.1f\">%s</text>\n", x, bottom + 14.0,
               sim_program_number(k * step, step < 1.0 ? 1 : 0).c_str());
  }
  // Ends 16 short of the plot to leave room for the "0" label, which is centred on the plot's
  // edge.
  svg_append(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">time, s</text>\n",
             left_ + kLabelWidth - 16.0, bottom + 14.0);
  out += "</g>\n";
  // What the tracer row's colours mean.
  struct Key {
    int state;
    const char* text;
  };
  const Key keys[] = {{0x41, "driving to a crossing"},
                      {0x42, "turning"},
                      {0x40, "manoeuvre done"},
                      {0, "following the line or standing"}};
  out += "<g class=\"tracer-key\" font-size=\"10\" fill=\"#444\">\n";
  double x = x_of(0.0);
  const double y = bottom + 24.0;
  svg_append(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">tracer</text>\n", x - 5.0,
             y + 8.0);
  for (const Key& key : keys) {
    svg_append(out,
               "<rect x=\"%.1f\" y=\"%.1f\" width=\"14\" height=\"10\" fill=\"%s\"/>"
               "<text x=\"%.1f\" y=\"%.1f\">%s</text>\n",
               x, y, tracer_colour(key.state), x + 18.0, y + 8.5, key.text);
    // The text starts 18 right of the swatch's left edge, and 14 more separate it from the next
    // swatch. "turning" is taken as 7 * 10 * 0.56 = 39.2 wide, so the next one starts 71.2 further
    // on.
    x += 32.0 + svg_text_width(key.text, 10.0);
  }
  out += "</g>\n";
}

void SvgTimeline::draw_robot(int robot, double top, std::string& out) const {
  // Dereferenced without a check, so the index must be one the world has; draw counts from 0 to
  // robot_count() - 1.
  const RobotModel& model = *world_.robot(robot);
  const std::vector<RobotModelEvent>& events = model.timeline();
  const char* colour = SvgWriter::colour(robot);
  // The real end of the run, not duration_: in a run under 0.1 s the shapes stop where the run
  // did, short of the plot's right edge.
  const double end = world_.time();
  const double plot_left = x_of(0.0);
  const double plot_right = x_of(duration_);
  svg_append(out, "<g class=\"robot-timeline\" id=\"timeline-%d\">\n", robot);
  svg_append(out,
             "<text x=\"%.1f\" y=\"%.1f\" font-size=\"12\" font-weight=\"bold\" "
             "fill=\"%s\">robot %d</text>\n",
             left_, top + 12.0, colour, robot);
  svg_append(out,
             "<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\" fill=\"#666\">wheels as told "
             "(-100 to 100) and proximity read (0 to 255): left solid, right dashed</text>\n",
             plot_left, top + 12.0);

  // Wheels: two step lines around a zero line.
  double y = top + kHeader;
  const double mid = y + kWheelsHeight / 2.0;
  // Leaves 2 units free above and below: (17 - 2) / 100 = 0.15 per unit of speed, so full speed
  // ahead is 15 above the zero line.
  const double scale = (kWheelsHeight / 2.0 - 2.0) / 100.0;
  svg_append(out,
             "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#f6f6f6\"/>\n"
             "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#bbb\" "
             "stroke-width=\"0.6\"/>\n",
             plot_left, y, plot_right - plot_left, kWheelsHeight, plot_left, mid, plot_right, mid);
  row_label(out, plot_left - 5.0, mid + 3.5, "wheels");
  for (int side = 0; side < 2; ++side) {
    std::string points;
    for (std::size_t k = 0; k < events.size(); ++k) {
      const int value = side == 0 ? events[k].left_wheel : events[k].right_wheel;
      // Subtracted because y grows downwards in SVG, so forward is drawn upwards.
      const double v = mid - std::clamp(value, -100, 100) * scale;
      // Two points at one height for each entry. The next entry starts at the x where this one
      // ends, so the polyline itself draws the upright edge of the step.
      svg_append(points, "%.1f,%.1f %.1f,%.1f ", x_of(events[k].time), v,
                 x_of(end_of(events, k, end)), v);
    }
    svg_append(out,
               "<polyline class=\"wheel-%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.4\"%s "
               "points=\"%s\"/>\n",
               side == 0 ? "left" : "right", colour,
               side == 0 ? "" : " stroke-dasharray=\"4 2\" stroke-opacity=\"0.8\"", points.c_str());
  }

  // LEDs: the left LED's colour above, the right one's below.
  y += kWheelsHeight + kRowGap;
  svg_append(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#f6f6f6\"/>\n",
             plot_left, y, plot_right - plot_left, kLedsHeight);
  row_label(out, plot_left - 5.0, y + kLedsHeight / 2.0 + 3.5, "LEDs L/R");
  for (int side = 0; side < 2; ++side) {
    for (std::size_t k = 0; k < events.size(); ++k) {
      const int code = side == 0 ? events[k].left_led : events[k].right_led;
      const char* fill = svg_led_colour(code);
      // An LED that is off, or a code without a colour, leaves the background showing.
      if (fill == nullptr) continue;
      std::size_t last = k;
      // An entry may have been recorded for some other change, so entries are joined while this
      // LED keeps its code. Codes 4, 4, 4, 0 give one rectangle that covers the first three.
      while (last + 1 < events.size() &&
             (side == 0 ? events[last + 1].left_led : events[last + 1].right_led) == code) {
        ++last;
      }
      const double x0 = x_of(events[k].time);
      const double x1 = x_of(end_of(events, last, end));
      // At least 0.5 wide, so a short flash in a long run can still be seen.
      svg_append(out,
                 "<rect class=\"led\" x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" "
                 "fill=\"%s\"><title>%s LED %s</title></rect>\n",
                 x0, y + side * kLedsHeight / 2.0, std::max(x1 - x0, 0.5), kLedsHeight / 2.0, fill,
                 side == 0 ? "left" : "right", sim_program_led_name(code));
      // The loop's own ++k then moves on to the first entry after the run.
      k = last;
    }
  }

  // Sound: a band while sounding, the pitch as a line in it, and the notes or tones named
  // where there is room.
  y += kLedsHeight + kRowGap;
  svg_append(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#f6f6f6\"/>\n",
             plot_left, y, plot_right - plot_left, kSoundHeight);
  row_label(out, plot_left - 5.0, y + kSoundHeight / 2.0 + 3.5, "sound");
  const double pitch_span = std::log(kHighPitch / kLowPitch);
  auto pitch_y = [&](double f) {
    // On a logarithmic scale equal ratios of pitch are equally far apart. The middle of the row is
    // the square root of 100 * 4000, about 632 Hz, and pitches outside the limits lie on the
    // edges. The logarithm needs f above 0, which holds because only sounding entries get here.
    const double at = std::clamp(std::log(f / kLowPitch) / pitch_span, 0.0, 1.0);
    return y + kSoundHeight - 2.0 - at * (kSoundHeight - 4.0);
  };
  for (std::size_t k = 0; k < events.size(); ++k) {
    // The band runs on while there is any sound, whatever its pitch; silence ends it.
    if (events[k].frequency() <= 0.0) continue;
    std::size_t last = k;
    while (last + 1 < events.size() && events[last + 1].frequency() > 0.0) ++last;
    const double x0 = x_of(events[k].time);
    const double x1 = x_of(end_of(events, last, end));
    svg_append(out,
               "<rect class=\"sound-band\" x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" "
               "fill=\"%s\" fill-opacity=\"0.22\"/>\n",
               x0, y, std::max(x1 - x0, 0.5), kSoundHeight, colour);
    std::string points;
    // Both starting values give way to the first entry's pitch, since a band has at least one
    // entry.
    double low = 1e9;
    double high = 0.0;
    bool labelled = false;
    for (std::size_t j = k; j <= last; ++j) {
      const double f = events[j].frequency();
      low = std::min(low, f);
      high = std::max(high, f);
      svg_append(points, "%.2f,%.1f %.2f,%.1f ", x_of(events[j].time), pitch_y(f),
                 x_of(end_of(events, j, end)), pitch_y(f));
    }
    svg_append(out, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.2\" points=\"%s\"/>\n",
               colour, points.c_str());
    // Each note or tone where its span has room for its name.
    for (std::size_t j = k; j <= last; ++j) {
      // Entries of equal pitch share one label. The search stops at the band's last entry, so a
      // note repeated after a silence is labelled anew.
      std::size_t same = j;
      while (same + 1 <= last && events[same + 1].frequency() == events[j].frequency()) ++same;
      const double a = x_of(events[j].time);
      const double b = x_of(end_of(events, same, end));
      const std::string label = sound_label(events[j]);
      // "440 Hz" at size 9 is taken as 6 * 9 * 0.56 = 30.24 wide and needs a span of at least
      // 33.24.
      if (b - a >= svg_text_width(label, 9.0) + 3.0) {
        svg_append(out,
                   "<text class=\"sound-label\" x=\"%.1f\" y=\"%.1f\" font-size=\"9\" "
                   "text-anchor=\"middle\" fill=\"#222\">%s</text>\n",
                   (a + b) / 2.0, y + 9.0, label.c_str());
        labelled = true;
      }
      j = same;
    }
    // A sweep of short tones: its range instead.
    if (!labelled) {
      const std::string range =
          low == high ? sim_program_number(low) + " Hz"
                      : sim_program_number(low) + "-" + sim_program_number(high) + " Hz";
      if (x1 - x0 >= svg_text_width(range, 9.0) + 3.0) {
        svg_append(out,
                   "<text class=\"sound-label\" x=\"%.1f\" y=\"%.1f\" font-size=\"9\" "
                   "fill=\"#222\">%s</text>\n",
                   x0 + 2.0, y + 9.0, range.c_str());
      }
    }
    k = last;
  }

  y += kSoundHeight + kRowGap;
  draw_tracer(robot, y, out);
  y += kTracerHeight + kRowGap;
  draw_proximity(robot, y, out);
  out += "</g>\n";
}

// Line tracer: its mode and state while it runs, with a tick wherever it was started or its
// mode or speed changed.
void SvgTimeline::draw_tracer(int robot, double y, std::string& out) const {
  const std::vector<RobotModelEvent>& events = world_.robot(robot)->timeline();
  const double end = world_.time();
  const double plot_left = x_of(0.0);
  const double plot_right = x_of(duration_);
  svg_append(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#f6f6f6\"/>\n",
             plot_left, y, plot_right - plot_left, kTracerHeight);
  row_label(out, plot_left - 5.0, y + kTracerHeight / 2.0 + 3.5, "tracer");
  for (std::size_t k = 0; k < events.size(); ++k) {
    const RobotModelEvent& e = events[k];
    if (e.tracer_mode == 0) continue;
    std::size_t last = k;
    // Mode, state and speed must all match, because the tooltip names all three. Entries recorded
    // for a wheel or an LED do not split the rectangle.
    while (last + 1 < events.size() && events[last + 1].tracer_mode == e.tracer_mode &&
           events[last + 1].tracer_state == e.tracer_state &&
           events[last + 1].tracer_speed == e.tracer_speed) {
      ++last;
    }
    const double x0 = x_of(e.time);
    const double x1 = x_of(end_of(events, last, end));
    const std::string text = tracer_text(e);
    svg_append(out,
               "<rect class=\"tracer\" x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" "
               "fill=\"%s\"><title>%s</title></rect>\n",
               x0, y, std::max(x1 - x0, 0.5), kTracerHeight, tracer_colour(e.tracer_state),
               text.c_str());
    // The most that fits its span. Where the program changed something, mode and speed come
    // first; elsewhere only the state changed, and the name says which.
    std::vector<std::string> choices;
    const std::string numbers =
        "mode " + std::to_string(e.tracer_mode) + ", speed " + std::to_string(e.tracer_speed);
    // k is the first entry of a merged run, so comparing it with the one before tells why this run
    // began.
    if (tracer_changed(events, k)) {
      // Longest first, as the loop below takes the first that fits. In a span of 40, "mode 4,
      // speed 3" needs 78.6 and is passed over, while "mode 4" needs 33.24 and is shown.
      choices = {text, numbers, "mode " + std::to_string(e.tracer_mode)};
    } else {
      choices = {sim_program_tracer_name(e.tracer_mode, e.tracer_state)};
    }
    // The last resort for both cases; if even this does not fit, only the tooltip tells.
    choices.emplace_back(tracer_state_word(e.tracer_state));
    for (const std::string& shown : choices) {
      if (shown.empty() || x1 - x0 < svg_text_width(shown, 9.0) + 3.0) continue;
      svg_append(out,
                 "<text x=\"%.1f\" y=\"%.1f\" font-size=\"9\" fill=\"#222\" "
                 "text-anchor=\"middle\">%s</text>\n",
                 (x0 + x1) / 2.0, y + kTracerHeight / 2.0 + 3.0, shown.c_str());
      break;
    }
    k = last;
  }
  // A pass of its own after the rectangles, so that no later rectangle covers a tick.
  for (std::size_t k = 0; k < events.size(); ++k) {
    if (!tracer_changed(events, k)) continue;
    const double x = x_of(events[k].time);
    svg_append(out,
               "<line class=\"tracer-change\" x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" y2=\"%.1f\" "
               "stroke=\"#222\" stroke-width=\"1.6\"><title>from %.2f s: %s</title></line>\n",
               x, y, x, y + kTracerHeight, events[k].time, tracer_text(events[k]).c_str());
  }
}

// Proximity: the readings the robot's sensory packets carried, left solid and right dashed,
// with a burst at each bump it counted.
void SvgTimeline::draw_proximity(int robot, double y, std::string& out) const {
  const RobotModel& model = *world_.robot(robot);
  const std::vector<RobotModelProximity>& readings = model.proximity();
  const char* colour = SvgWriter::colour(robot);
  const double end = world_.time();
  const double plot_left = x_of(0.0);
  const double plot_right = x_of(duration_);
  svg_append(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#f6f6f6\"/>\n",
             plot_left, y, plot_right - plot_left, kProximityHeight);
  row_label(out, plot_left - 5.0, y + kProximityHeight / 2.0 + 3.5, "proximity");
  const double bottom = y + kProximityHeight - 1.5;
  // Maps 0 to 255 onto the row less 1.5 at top and bottom, 23 units in all, so a reading of 255 is
  // drawn 1.5 below the row's top.
  const double scale = (kProximityHeight - 3.0) / 255.0;
  for (int side = 0; side < 2; ++side) {
    // Without readings there are no lines, but the bumps below are still drawn.
    if (readings.empty()) break;
    auto value = [&](std::size_t k) { return side == 0 ? readings[k].left : readings[k].right; };
    auto level = [&](int v) { return bottom - std::clamp(v, 0, 255) * scale; };
    std::string points;
    // No step in the loop's head: the body sets k to the reading after the group it has drawn.
    for (std::size_t k = 0; k < readings.size();) {
      // Readings closer together than the picture can show are drawn as the range they span,
      // so that a long run stays a small file and keeps its peaks.
      const double x0 = x_of(readings[k].time);
      std::size_t last = k;
      int low = value(k);
      int high = value(k);
      // Measured from the first reading of the group, not from the one before; otherwise a dense
      // run would join into one group without end.
      while (last + 1 < readings.size() && x_of(readings[last + 1].time) - x0 < kMinStep) {
        ++last;
        low = std::min(low, value(last));
        high = std::max(high, value(last));
      }
      // For grouped readings 10, 200, 30 this draws an upright stroke from 200 to 10, and the line
      // then goes on at 30, the last value. A reading on its own needs no stroke.
      if (last > k) svg_append(points, "%.2f,%.1f %.2f,%.1f ", x0, level(high), x0, level(low));
      // A reading holds until the next one comes, the last until the end of the run.
      const double until = last + 1 < readings.size() ? readings[last + 1].time : end;
      svg_append(points, "%.2f,%.1f %.2f,%.1f ", x0, level(value(last)), x_of(until),
                 level(value(last)));
      k = last + 1;
    }
    svg_append(
        out,
        "<polyline class=\"proximity-%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.2\"%s "
        "points=\"%s\"/>\n",
        side == 0 ? "left" : "right", colour,
        side == 0 ? "" : " stroke-dasharray=\"3 2\" stroke-opacity=\"0.8\"", points.c_str());
  }
  // Drawn after both lines so that the bursts stay visible on top of them.
  for (const RobotModelBump& bump : model.bump_marks()) {
    const double x = x_of(bump.time);
    char title[64];
    std::snprintf(title, sizeof title, "bump at %.2f s", bump.time);
    svg_append(out,
               "<line x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" y2=\"%.1f\" stroke=\"#222\" "
               "stroke-width=\"0.8\"/>\n",
               x, y, x, y + kProximityHeight);
    svg_bump_mark(out, "timeline-bump", x, y + 6.0, 5.5, title);
  }
}

}  // namespace vantle::sim
