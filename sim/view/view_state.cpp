// Mirroring the world for the page, and the messages the page reads (JSON).
#include "sim/view/view_state.hpp"

#include <algorithm>
#include <cmath>

#include "sim/render/svg_canvas.hpp"
#include "sim/render/svg_text.hpp"
#include "sim/render/svg_world.hpp"
#include "sim/render/svg_writer.hpp"
#include "sim/world/robot_model_geometry.hpp"

namespace vantle::sim {
namespace {

// Copies what the pages show out of the world and writes it as JSON text. collect() refreshes the
// snapshot and its logs and raises the revision, by which a session sees that a frame is due.
// hello() describes the setup, the first message a joined page gets; frame() then writes the whole
// snapshot but just the parts of the logs that the page's cursor lacks. Only collect() and hello()
// read the world, so frames are written without its lock.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          svg_append(out, "\\u%04x", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Numbers that JSON can carry: never NaN or infinity.
double finite(double value) {
  // A printed "nan" or "inf" is not JSON and would make the whole message unreadable, so such a
  // value is sent as 0.
  return std::isfinite(value) ? value : 0.0;
}

// The append_item overloads write bare arrays to keep long logs small, so the order of the values
// is their only meaning and the page must read them in the same order. A point at 1.5 and (10, 20)
// that is not put down becomes [1.500,10.0,20.0,0].
void append_item(const RobotModelPathPoint& p, std::string& out) {
  svg_append(out, "[%.3f,%.1f,%.1f,%d]", p.time, finite(p.position.x), finite(p.position.y),
             p.put_down ? 1 : 0);
}

void append_item(const RobotModelEvent& e, std::string& out) {
  svg_append(out, "[%.3f,%d,%d,%d,%d,%.1f,%d,%d]", e.time, e.left_wheel, e.right_wheel, e.left_led,
             e.right_led, finite(e.frequency()), e.tracer_mode, e.tracer_state);
}

void append_item(const WorldHandPlace& h, std::string& out) {
  svg_append(out, "[%.3f,%d,%.1f,%.1f,%.1f,%.1f]", h.time, h.present ? 1 : 0, finite(h.a.x),
             finite(h.a.y), finite(h.b.x), finite(h.b.y));
}

// Appends the part of one log the cursor has not had (from its newest item on, which the world
// may have changed since), as [kind, index, epoch, start, [items]]. Returns whether the cursor
// now has the whole log.
template <class Item>
bool append_log(const ViewLog<Item>& log, int kind, int index, std::size_t slot, ViewCursor& cursor,
                bool& first, std::string& out) {
  // Slots are added as logs appear. A new one has nothing sent and an epoch of all ones, so its
  // log starts from the first item.
  if (cursor.epochs.size() <= slot) {
    cursor.epochs.resize(slot + 1, ~std::uint64_t{0});
    cursor.sent.resize(slot + 1, 0);
  }
  std::size_t from = cursor.sent[slot];
  // Another epoch means that the indexes sent before no longer count, so the log is sent again
  // from the start.
  if (cursor.epochs[slot] != log.epoch) from = 0;
  // With 10 items sent and 12 in the log, this gives 9: items 9 to 11 go out and the cursor moves
  // to 12. With nothing new, the last item alone is repeated.
  if (from > 0) --from;
  // An empty log writes nothing and counts as whole.
  if (from >= log.items.size()) return true;
  const std::size_t to = std::min(log.items.size(), from + ViewState::kChunk);
  svg_append(out, "%s[%d,%d,%llu,%zu,[", first ? "" : ",", kind, index,
             static_cast<unsigned long long>(log.epoch), from);
  first = false;
  for (std::size_t k = from; k < to; ++k) {
    if (k > from) out += ',';
    append_item(log.items[k], out);
  }
  out += "]]";
  // The cursor moves on when the text is built, not when it arrives. That holds because a session
  // writes one message at a time and ends when a write fails.
  cursor.epochs[slot] = log.epoch;
  cursor.sent[slot] = to;
  // False when the chunk limit cut the log short. The session then asks for another frame even if
  // the revision is the same, until the page has caught up.
  return to == log.items.size();
}

}  // namespace

// The caller holds the link's lock. Robots and hands keep their indexes here, in the logs and in
// the frame, so the page can match them by position.
void ViewState::collect(const World& world, const std::vector<bool>& connected) {
  const auto n = static_cast<std::size_t>(world.robot_count());
  time_ = world.time();
  robots_.resize(n);
  paths_.resize(n);
  timelines_.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    const int index = static_cast<int>(k);
    const RobotModel& r = *world.robot(index);
    ViewRobot& v = robots_[k];
    v.status = SimProgramStatus::of(world, index);
    v.tracer_speed = r.last_command().line_tracer_speed;
    v.light = r.last_sensors().light;
    v.temperature = r.last_sensors().temperature;
    v.held_a = world.input_held(index, 0);
    v.held_b = world.input_held(index, 1);
    // A robot beyond the end of `connected` counts as not connected.
    v.connected = k < connected.size() && connected[k];
    paths_[k].follow(r.path());
    timelines_[k].follow(r.timeline());
  }
  const auto& hands = world.hands();
  hands_.resize(hands.size());
  hand_logs_.resize(hands.size());
  for (std::size_t h = 0; h < hands.size(); ++h) {
    ViewHand& v = hands_[h];
    v.present = hands[h].present();
    v.removed = hands[h].removed();
    v.scheduled = hands[h].scheduled();
    v.a = hands[h].a();
    v.b = hands[h].b();
    v.facing = hands[h].facing();
    hand_logs_[h].follow(hands[h].history());
  }
  // Raised even if nothing changed, so each collect makes a new frame due.
  ++revision_;
}

// Reads the world, so it is called under the link's lock; the hub keeps the text and gives the
// same one to each viewer. Without a challenge the field is null.
std::string ViewState::hello(const World& world, const Challenge* challenge) {
  const WorldSetup& setup = world.setup();
  // The drawing and the width and height sent below come from this one canvas, so they agree.
  const SvgCanvas canvas(setup.low, setup.high, 0.0, 0.0);
  std::string svg;
  svg_world_draw(setup, canvas, svg);
  std::string out = "{\"type\":\"hello\",\"world\":";
  out += json_string(setup.name);
  svg_append(out, ",\"robots\":%d,\"low\":[%.1f,%.1f],\"high\":[%.1f,%.1f],\"frame\":%.1f",
             world.robot_count(), setup.low.x, setup.low.y, setup.high.x, setup.high.y,
             SvgCanvas::kFrame);
  svg_append(out,
             ",\"width\":%.1f,\"height\":%.1f,\"body\":%.1f,\"handWidth\":%.1f,\"maxHands\":%d",
             canvas.width(), canvas.height(), robot_geometry::kBodyRadius,
             WorldHandSchedule{}.width, World::kMaxHands);
  out += ",\"svg\":" + json_string(svg);
  out += ",\"colours\":[";
  // Separators are appended, not glued in front of a temporary: that made GCC 12 warn of an
  // overlapping copy (-Wrestrict) that cannot happen.
  for (int k = 0; k < world.robot_count(); ++k) {
    if (k > 0) out += ',';
    out += json_string(SvgWriter::colour(k));
  }
  out += "],\"leds\":[";
  // The position in the array is the LED code, so a code without a colour is sent as null rather
  // than left out, which would shift those after it.
  for (int code = 0; code < 8; ++code) {
    const char* colour = svg_led_colour(code);
    if (code > 0) out += ',';
    out += colour == nullptr ? std::string("null") : json_string(colour);
  }
  out += "],\"ledNames\":[";
  for (int code = 0; code < 8; ++code) {
    if (code > 0) out += ',';
    out += json_string(sim_program_led_name(code));
  }
  out += "],\"regions\":[";
  for (std::size_t k = 0; k < setup.regions.size(); ++k) {
    const WorldRegion& r = setup.regions[k];
    if (k > 0) out += ',';
    out += "{\"name\":" + json_string(r.name);
    // A circle carries its centre and radius, any other region its low and high corners; the flag
    // tells the page which to read.
    if (r.circle) {
      svg_append(out, ",\"circle\":true,\"centre\":[%.1f,%.1f],\"radius\":%.1f}",
                 finite(r.centre.x), finite(r.centre.y), finite(r.radius));
    } else {
      svg_append(out, ",\"circle\":false,\"low\":[%.1f,%.1f],\"high\":[%.1f,%.1f]}",
                 finite(r.low.x), finite(r.low.y), finite(r.high.x), finite(r.high.y));
    }
  }
  out += "],\"challenge\":";
  if (challenge == nullptr) {
    out += "null";
  } else {
    out += "{\"name\":" + json_string(challenge->name);
    svg_append(out, ",\"time\":%g,\"any\":%s,\"goals\":[", finite(challenge->time_limit),
               challenge->goal.kind == ChallengeGoalKind::kAny ? "true" : "false");
    for (std::size_t k = 0; k < challenge->goal.goals.size(); ++k) {
      const ChallengeGoal& goal = challenge->goal.goals[k];
      if (k > 0) out += ',';
      out += "{\"text\":" + json_string(goal.text);
      svg_append(out, ",\"score\":%g}", finite(goal.score));
    }
    out += "]}";
  }
  out += "}";
  return out;
}

// `all` comes back true when the cursor has every log to its end. The rest of the frame is
// complete each time, so a page that missed revisions needs only the newest one.
std::string ViewState::frame(ViewCursor& cursor, bool& all) const {
  std::string out;
  out.reserve(4096);
  svg_append(out, "{\"type\":\"frame\",\"t\":%.3f,\"ended\":%s,\"status\":%d,", time_,
             ended_ ? "true" : "false", status_);
  // Left out until a clock has been set. The part ends with its own comma, so the text is well
  // formed either way.
  if (clock_.known) {
    svg_append(out,
               "\"clock\":{\"real\":%.1f,\"speed\":%g,\"max\":%s,\"paused\":%s,\"apart\":%s,"
               "\"unrepeatable\":%s},",
               finite(clock_.real), finite(clock_.speed), clock_.lockstep ? "true" : "false",
               clock_.paused ? "true" : "false", clock_.forced_real ? "true" : "false",
               clock_.unrepeatable ? "true" : "false");
  }
  out += "\"robots\":[";
  for (std::size_t k = 0; k < robots_.size(); ++k) {
    const ViewRobot& v = robots_[k];
    const SimProgramStatus& s = v.status;
    // A buzzer frequency above zero wins over the note: with a buzzer of 440 and a note set, "hz"
    // is 440.00. Both raw values are sent too.
    const double hz = s.buzzer > 0.0 ? s.buzzer : robot_model_note_frequency(s.note);
    svg_append(out,
               "%s{\"x\":%.1f,\"y\":%.1f,\"h\":%.4f,\"lw\":%d,\"rw\":%d,\"ll\":%d,\"rl\":%d,"
               "\"bz\":%.1f,\"nt\":%d,\"hz\":%.2f,\"note\":",
               k == 0 ? "" : ",", finite(s.position.x), finite(s.position.y), finite(s.heading),
               s.left_wheel, s.right_wheel, s.left_led, s.right_led, finite(s.buzzer), s.note,
               finite(hz));
    out += json_string(s.note > 0 ? sim_program_note_name(s.note) : "");
    svg_append(out, ",\"tm\":%d,\"ts\":%d,\"tsp\":%d,\"tracer\":", s.tracer_mode, s.tracer_state,
               v.tracer_speed);
    out += json_string(sim_program_tracer_name(s.tracer_mode, s.tracer_state));
    svg_append(out,
               ",\"px\":[%d,%d],\"fl\":[%d,%d],\"ac\":[%.3f,%.3f,%.3f],\"li\":%d,\"te\":%d,"
               "\"in\":[%d,%d],\"held\":[%d,%d],\"io\":[%d,%d],\"bumps\":%d,\"conn\":%s}",
               s.left_proximity, s.right_proximity, s.left_floor, s.right_floor,
               finite(s.acceleration[0]), finite(s.acceleration[1]), finite(s.acceleration[2]),
               v.light, v.temperature, s.input_a, s.input_b, v.held_a, v.held_b, s.io_mode_a,
               s.io_mode_b, s.bumps, v.connected ? "true" : "false");
  }
  out += "],\"hands\":[";
  for (std::size_t h = 0; h < hands_.size(); ++h) {
    const ViewHand& v = hands_[h];
    svg_append(out,
               "%s{\"id\":%zu,\"present\":%s,\"removed\":%s,\"scheduled\":%s,\"a\":[%.1f,%.1f],"
               "\"b\":[%.1f,%.1f],\"facing\":%.4f}",
               h == 0 ? "" : ",", h, v.present ? "true" : "false", v.removed ? "true" : "false",
               v.scheduled ? "true" : "false", finite(v.a.x), finite(v.a.y), finite(v.b.x),
               finite(v.b.y), finite(v.facing));
  }
  out += "],\"goals\":[";
  for (std::size_t k = 0; k < goals_.size(); ++k) {
    if (k > 0) out += ',';
    out += "{\"state\":";
    out += json_string(challenge_goal_state_name(goals_[k].state));
    out += ",\"detail\":" + json_string(goals_[k].detail) + "}";
  }
  out += "]";
  // The field is missing until the verdict is known, so a failed run can be told from one not yet
  // judged.
  if (verdict_known_) {
    svg_append(out, ",\"verdict\":{\"passed\":%s,\"text\":", verdict_passed_ ? "true" : "false");
    out += json_string(verdict_text_) + "}";
  }
  out += ",\"logs\":[";
  // Shared by all the logs, as those with nothing to send write nothing and the comma depends on
  // whether one came before.
  bool first = true;
  all = true;
  const std::size_t n = robots_.size();
  for (std::size_t k = 0; k < n; ++k) {
    const int index = static_cast<int>(k);
    // append_log() stands before the && so that it runs even when an earlier log was cut short.
    // With two robots the paths take slots 0 and 1, the timelines 2 and 3, and the hands 4
    // onwards; the hands come last so that a new one moves no other log's slot.
    all = append_log(paths_[k], 0, index, k, cursor, first, out) && all;
    all = append_log(timelines_[k], 1, index, n + k, cursor, first, out) && all;
  }
  for (std::size_t h = 0; h < hand_logs_.size(); ++h) {
    all = append_log(hand_logs_[h], 2, static_cast<int>(h), 2 * n + h, cursor, first, out) && all;
  }
  out += "]}";
  return out;
}

}  // namespace vantle::sim
