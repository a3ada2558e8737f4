// The picture of a run: a well-formed SVG document with the board, the walls, one path per
// robot following where it went, start and end marks, a dot where it began to sound, time marks
// along the paths and a burst at each bump; under it, per robot, a timeline that also shows the
// proximity read and the line tracer's mode and speed.
#include "sim/render/svg_writer.hpp"
#include "sim/render/svg_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "sim/world/world.hpp"
#include "world_test_worlds.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

// Runs small simulated worlds, has SvgWriter draw them, and reads the document back to check what
// was drawn and where. XmlChecker turns the text into a flat list of Elements in document order;
// with_class() picks marks from it, and number() and points_of() turn their attributes into
// figures. MapScale and TimeScale take their origin from marks in the picture itself, so the tests
// need not know its margins. The list keeps no text between tags, so tests that need labels or
// titles search the document as a string.
struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
};

// A strict little XML reader for what the writer produces: declaration, elements with quoted
// attributes, text with the five predefined entities. Fails on anything malformed.
class XmlChecker {
 public:
  explicit XmlChecker(std::string text) : text_(std::move(text)) {}

  // Call it once per checker, since neither the position nor the list is reset. On failure it
  // returns false with the reason and offset in error, and elements() holds what was read up to
  // there.
  bool parse(std::string& error) {
    skip_space();
    // The declaration is optional, and its content is skipped unchecked.
    if (text_.compare(at_, 5, "<?xml") == 0) {
      const std::size_t end = text_.find("?>", at_);
      if (end == std::string::npos) return fail(error, "unterminated declaration");
      at_ = end + 2;
    }
    skip_space();
    if (!element(error)) return false;
    skip_space();
    // Only white space may follow the root, so "<svg/><svg/>" is refused here.
    if (at_ != text_.size()) return fail(error, "content after the root element");
    return true;
  }

  // The reference is into the checker and lasts no longer than it does.
  const std::vector<Element>& elements() const { return elements_; }

 private:
  // The result is false in all cases, so that callers can set the error and leave in one return
  // statement.
  bool fail(std::string& error, const std::string& why) {
    error = why + " at offset " + std::to_string(at_);
    return false;
  }

  // The cast matters: isspace() is undefined for negative values, which a plain char above 127 can
  // have.
  void skip_space() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }

  // Reads as many name characters as there are and stops at the first other one. It returns false,
  // with the position unchanged, when there are none.
  bool name(std::string& out) {
    const std::size_t start = at_;
    while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) ||
                                  text_[at_] == '-' || text_[at_] == ':' || text_[at_] == '_')) {
      ++at_;
    }
    out = text_.substr(start, at_ - start);
    return !out.empty();
  }

  // Checks attribute values, which stop at a quote, and text, which stops at "<". It leaves the
  // stop character unread and also returns true at the end of the document, so the caller must
  // check which of the two happened.
  bool characters(char stop, std::string& error) {
    while (at_ < text_.size() && text_[at_] != stop) {
      // Text stops at "<" before it gets here, so this refusal concerns attribute values alone.
      if (text_[at_] == '<' && stop == '"') return fail(error, "< in an attribute");
      if (text_[at_] == '&') {
        static const char* const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
        bool known = false;
        for (const char* entity : kEntities) {
          const std::string e(entity);
          // An ampersand must begin one of the five entities in full. In "x & y" a space follows
          // it, no entity matches, and the document is refused.
          if (text_.compare(at_, e.size(), e) == 0) {
            at_ += e.size();
            known = true;
            break;
          }
        }
        if (!known) return fail(error, "bad entity");
        continue;
      }
      ++at_;
    }
    return true;
  }

  // Reads one element with all it contains, calling itself for each child. It expects the position
  // at "<" and on success leaves it just behind the element's last ">".
  bool element(std::string& error) {
    if (at_ >= text_.size() || text_[at_] != '<') return fail(error, "expected <");
    ++at_;
    Element e;
    if (!name(e.name)) return fail(error, "expected an element name");
    for (;;) {
      skip_space();
      if (at_ >= text_.size()) return fail(error, "unterminated tag");
      // Must come before the test for ">", since the slash of an empty element would otherwise be
      // taken for a bad attribute name.
      if (text_.compare(at_, 2, "/>") == 0) {
        at_ += 2;
        elements_.push_back(std::move(e));
        return true;
      }
      if (text_[at_] == '>') {
        ++at_;
        break;
      }
      std::string attribute;
      if (!name(attribute)) return fail(error, "expected an attribute");
      // Checked before the value is stored, because the map would silently replace the first value
      // with the second.
      if (e.attributes.count(attribute) != 0) return fail(error, "repeated attribute");
      // The equals sign and the double quote must follow the name directly, so "a=1" is refused
      // here.
      if (text_.compare(at_, 2, "=\"") != 0) return fail(error, "expected =\"");
      at_ += 2;
      const std::size_t start = at_;
      if (!characters('"', error)) return false;
      if (at_ >= text_.size()) return fail(error, "unterminated attribute");
      // The value is kept as written, with its entities not decoded.
      e.attributes[attribute] = text_.substr(start, at_ - start);
      ++at_;
    }
    // The name is copied first because the next statement moves e away, and the end tag is still
    // to be compared with it.
    const std::string element_name = e.name;
    // Stored before the children are read, so a parent stands in the list directly before its
    // first child. Tests that look at the element after an "end" mark rely on this.
    elements_.push_back(std::move(e));
    for (;;) {
      if (!characters('<', error)) return false;
      // For "<svg>" the text runs to the end of the document without an end tag, which is reported
      // here.
      if (at_ >= text_.size()) return fail(error, "unclosed <" + element_name + ">");
      if (text_.compare(at_, 2, "</") == 0) {
        at_ += 2;
        std::string closing;
        // In "<svg><g></svg>" the call that reads g meets the end tag of svg and refuses it.
        if (!name(closing) || closing != element_name) return fail(error, "mismatched end tag");
        skip_space();
        if (at_ >= text_.size() || text_[at_] != '>') return fail(error, "expected >");
        ++at_;
        return true;
      }
      if (!element(error)) return false;
    }
  }

  std::string text_;
  // Offset of the next unread character. It must not pass the end of text_, where compare() would
  // throw.
  std::size_t at_ = 0;
  std::vector<Element> elements_;
};

// The whole class attribute must equal the name, so an element with two classes is not found. The
// pointers are into the vector passed in, which must stay alive and unchanged while they are used.
// They come in document order.
std::vector<const Element*> with_class(const std::vector<Element>& elements, const char* name) {
  std::vector<const Element*> found;
  for (const Element& e : elements) {
    const auto it = e.attributes.find("class");
    if (it != e.attributes.end() && it->second == name) found.push_back(&e);
  }
  return found;
}

// One document per kind of error: crossed tags, a repeated attribute, a bare ampersand, a missing
// end tag, two roots and an unquoted value. The other tests can trust a successful parse only if
// these fail.
TEST(SvgWriterTest, CheckerRefusesMalformedDocuments) {
  for (const char* bad : {"<svg><g></svg>", "<svg a=\"1\" a=\"2\"/>", "<svg a=\"x & y\"/>", "<svg>",
                          "<svg/><svg/>", "<svg a=1/>"}) {
    SCOPED_TRACE(bad);
    std::string error;
    EXPECT_FALSE(XmlChecker(bad).parse(error));
  }
}

TEST(SvgWriterTest, WellFormedWithOnePathPerRobotAndItsMarks) {
  WorldSetup setup = catalog_world("board", 3);
  // The name holds characters that XML reserves, so the document parses only if the writer escapes
  // them.
  setup.name = "board <&> \"test\"";
  World world(std::move(setup));
  // Robot 0 drives and beeps twice, robot 1 turns in place, robot 2 stays.
  RobotModelCommand beep = wheels(50, 50);
  beep.buzzer = 440.0;
  world.command(0, beep);
  world.command(1, wheels(-30, 30));
  world.step(0.5);
  // The 0.2 s without a sound separate the beep from the note, so that two sounds begin.
  world.command(0, wheels(50, 50));
  world.step(0.2);
  RobotModelCommand note = wheels(50, 50);
  note.note = 40;
  world.command(0, note);
  world.step(0.3);

  const std::string text = SvgWriter(world).text();
  XmlChecker checker(text);
  std::string error;
  ASSERT_TRUE(checker.parse(error)) << error;
  // A reference into checker, which must therefore stay in scope for the rest of the test.
  const std::vector<Element>& elements = checker.elements();
  ASSERT_FALSE(elements.empty());
  EXPECT_EQ(elements.front().name, "svg");
  EXPECT_EQ(elements.front().attributes.at("xmlns"), "http://www.w3.org/2000/svg");

  const auto paths = with_class(elements, "robot-path");
  ASSERT_EQ(paths.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(paths[static_cast<std::size_t>(k)]->name, "path");
    EXPECT_EQ(paths[static_cast<std::size_t>(k)]->attributes.at("stroke"), SvgWriter::colour(k));
  }
  // Robot 0 moved about 90 mm in 2 mm steps: many points; robot 2 only its start.
  auto points = [](const Element* path) {
    const std::string& d = path->attributes.at("d");
    // One point for the opening M and one for each L, so a path that never moved counts as 1.
    return 1 + static_cast<int>(std::count(d.begin(), d.end(), 'L'));
  };
  EXPECT_GT(points(paths[0]), 30);
  EXPECT_EQ(points(paths[2]), 1);
  // rfind() with position 0 can match only at the start, so this asks whether the path begins with
  // M.
  EXPECT_EQ(paths[0]->attributes.at("d").rfind("M", 0), 0u);
  EXPECT_EQ(with_class(elements, "start").size(), 3u);
  EXPECT_EQ(with_class(elements, "end").size(), 3u);
  EXPECT_EQ(with_class(elements, "sound").size(), 2u) << "one dot per sound that began";
  EXPECT_EQ(with_class(elements, "board").size(), 1u);
  EXPECT_EQ(with_class(elements, "walls").size(), 1u);
  EXPECT_NE(text.find("board &lt;&amp;&gt; &quot;test&quot;"), std::string::npos);
}

// Parses the document, failing the test when it is malformed.
std::vector<Element> parsed(const std::string& text) {
  XmlChecker checker(text);
  std::string error;
  // EXPECT and not ASSERT, which cannot be used in a function that returns a value. After a
  // failure the test goes on with the elements read so far.
  EXPECT_TRUE(checker.parse(error)) << error;
  return checker.elements();
}

// A missing attribute makes at() throw, and text that begins with no number makes stod() throw.
// GoogleTest reports either as a failure of the test.
double number(const Element* e, const char* attribute) {
  return std::stod(e->attributes.at(attribute));
}

TEST(SvgWriterTest, MapAxesAreInWorldMillimetres) {
  // Where the status line says the robot is, the axis labels of the picture say so too.
  World world(catalog_world("board", 1));
  const Vec2 at = world.robot(0)->position();
  // Compared exactly, because the tick numbers chosen below hold only for a robot at (100, 150).
  ASSERT_EQ(at.x, 100.0);
  ASSERT_EQ(at.y, 150.0);
  const std::string text = SvgWriter(world).text();
  const std::vector<Element> elements = parsed(text);
  std::vector<const Element*> x_ticks;
  std::vector<const Element*> y_ticks;
  const Element* body = nullptr;
  for (std::size_t k = 0; k < elements.size(); ++k) {
    const Element& e = elements[k];
    const auto cls = e.attributes.find("class");
    // The "end" mark encloses the robot's disc, and the list puts a first child directly behind
    // its parent, so the disc is the next element.
    if (cls != e.attributes.end() && cls->second == "end") body = &elements[k + 1];
    // Axis ticks are recognised by their grey stroke. A line with equal x at both ends is upright
    // and belongs to the x axis; the others belong to the y axis.
    if (e.name != "line" || e.attributes.count("stroke") == 0 ||
        e.attributes.at("stroke") != "#999")
      continue;
    (e.attributes.at("x1") == e.attributes.at("x2") ? x_ticks : y_ticks).push_back(&e);
  }
  ASSERT_NE(body, nullptr);
  ASSERT_GE(x_ticks.size(), 6u) << "0 to 500 mm";
  ASSERT_GE(y_ticks.size(), 4u) << "0 to 300 mm";
  // Ticks are 100 mm apart and start at 0, so index 1 is the tick of 100.
  EXPECT_NEAR(number(body, "cx"), number(x_ticks[1], "x1"), 0.11) << "x 100";
  EXPECT_NEAR(number(body, "cy"), (number(y_ticks[1], "y1") + number(y_ticks[2], "y1")) / 2.0, 0.11)
      << "y 150, between the ticks of 100 and 200, north up";
  EXPECT_GT(number(y_ticks[1], "y1"), number(y_ticks[2], "y1")) << "y grows upward";
  EXPECT_NE(text.find("x and y in mm"), std::string::npos);
}

TEST(SvgWriterTest, WhatLiesBeyondTheWorldGrowsTheMapInsteadOfCoveringTheAxes) {
  struct Case {
    const char* name;
    WorldSetup setup;
    RobotModelCommand drive;  // for two seconds
  };
  // Builds an open world with one hand at the given place. The facing is in radians: 1.5708 is a
  // quarter turn.
  const auto with_hand = [](Vec2 middle, double facing) {
    WorldSetup setup = catalog_world("open", 1);
    setup.hands.push_back(WorldHand::placed(middle, facing, 0.0));
    return setup;
  };
  WorldSetup unwalled = empty_world();
  // The bounds are set to 100 mm around the origin, and two seconds at these wheel speeds carry
  // the robot beyond them.
  unwalled.low = {-100.0, -100.0};
  unwalled.high = {100.0, 100.0};
  const Case cases[] = {
      {"a hand south of the walls", with_hand({300.0, -30.0}, 1.5708), wheels(0, 0)},
      {"a hand west of the walls", with_hand({-40.0, 150.0}, 0.0), wheels(0, 0)},
      {"a hand beyond the north-east corner", with_hand({540.0, 340.0}, 0.7), wheels(0, 0)},
      {"a robot that drove out of a world without walls", unwalled, wheels(100, 60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world(c.setup);
    world.command(0, c.drive);
    world.step(2.0);
    const std::vector<Element> elements = parsed(SvgWriter(world).text());
    // The map lies right of the y axis' ticks, above the x axis' and below the title.
    double left = 1e9;
    // Starts at an impossible value, like left, so the assertions after the loop show that ticks
    // of both axes were found.
    double bottom = -1e9;
    for (const Element& e : elements) {
      if (e.name != "line" || e.attributes.count("stroke") == 0 ||
          e.attributes.at("stroke") != "#999")
        continue;
      if (e.attributes.at("x1") == e.attributes.at("x2")) {
        // Picture y grows downward, so the largest y1 of the upright ticks is the lowest edge the
        // map may reach.
        bottom = std::max(bottom, number(&e, "y1"));
      } else {
        left = std::min(left, number(&e, "x2"));
      }
    }
    ASSERT_LT(left, 1e9);
    ASSERT_GT(bottom, -1e9);
    const double top = 20.0;
    // The width attribute is divided by 1.5 to bring it to the units in which the marks are
    // placed.
    const double right = number(&elements.front(), "width") / 1.5;
    struct Box {
      const char* what;
      double x0, y0, x1, y1;
    };
    std::vector<Box> drawn;
    for (const char* cls : {"hand-down", "hand-end"}) {
      for (const Element* e : with_class(elements, cls)) {
        const double x1 = number(e, "x1"), x2 = number(e, "x2");
        const double y1 = number(e, "y1"), y2 = number(e, "y2");
        // A palm is drawn as a line, so its box is widened by 4 on all sides to allow for its
        // thickness. A line upright at x 10 takes 6 to 14.
        drawn.push_back({cls, std::min(x1, x2) - 4.0, std::min(y1, y2) - 4.0,
                         std::max(x1, x2) + 4.0, std::max(y1, y2) + 4.0});
      }
    }
    // Stops one short of the end because the body looks at element k + 1.
    for (std::size_t k = 0; k + 1 < elements.size(); ++k) {
      const auto cls = elements[k].attributes.find("class");
      if (cls == elements[k].attributes.end() || cls->second != "end") continue;
      const Element* disc = &elements[k + 1];
      const double r = number(disc, "r");
      drawn.push_back({"robot", number(disc, "cx") - r, number(disc, "cy") - r,
                       number(disc, "cx") + r, number(disc, "cy") + r});
    }
    // Without this the loop below would pass with nothing to check.
    ASSERT_FALSE(drawn.empty());
    for (const Box& b : drawn) {
      SCOPED_TRACE(b.what);
      // y0 is the upper edge and y1 the lower one, so the vertical checks compare y1 with the
      // bottom and y0 with the top.
      EXPECT_GE(b.x0, left);
      EXPECT_LE(b.y1, bottom);
      EXPECT_GE(b.y0, top);
      EXPECT_LE(b.x1, right);
    }
  }
}

// Three stretches follow each other: red left with green right, blue left alone, then white left
// while standing. The checks count what each leaves on the map and on the timeline.
TEST(SvgWriterTest, LedColoursRunBesideThePathAndLightTheEndDisc) {
  World world(catalog_world("open", 1));
  RobotModelCommand lit = wheels(40, 40);
  lit.left_led = 4;   // red
  lit.right_led = 2;  // green
  drive_for(world, lit, 0.6);
  RobotModelCommand blue = wheels(40, 40);
  blue.left_led = 1;
  drive_for(world, blue, 0.6);
  RobotModelCommand stop;
  // 7 is 4 + 2 + 1, red, green and blue together, which gives white.
  stop.left_led = 7;
  drive_for(world, stop, 0.2);
  const std::vector<Element> elements = parsed(SvgWriter(world).text());

  std::map<std::string, int> trails;  // colour -> stretches drawn in it
  // Counted by colour, so the checks below do not depend on how many pieces a trail is drawn in.
  for (const Element* e : with_class(elements, "led-trail")) ++trails[e->attributes.at("stroke")];
  EXPECT_EQ(trails.count(svg_led_colour(4)), 1u) << "red on the left";
  EXPECT_EQ(trails.count(svg_led_colour(2)), 1u) << "green on the right";
  EXPECT_EQ(trails.count(svg_led_colour(1)), 1u) << "then blue";
  const auto end_leds = with_class(elements, "end-led");
  ASSERT_EQ(end_leds.size(), 1u) << "only the lit LED at the end";
  EXPECT_EQ(end_leds[0]->attributes.at("fill"), svg_led_colour(7));
  const auto leds = with_class(elements, "led");
  // Three colours in turn on the left and one on the right make four.
  EXPECT_EQ(leds.size(), 4u) << "timeline: red, blue, white left; green right";
}

TEST(SvgWriterTest, SoundsAreMarkedOncePerPlaceAndNamed) {
  World world(catalog_world("open", 2));
  // Robot 0 stands and plays a tune, then a tone; robot 1 sweeps its buzzer while it drives,
  // then beeps far from there.
  struct Step {
    int note;
    double buzzer;
    int wheels;
    double seconds;
  };
  // Robot 0 stands still throughout, so its notes and its tone share one mark. Note 47 comes twice
  // in a row without a pause and must count as a single held note, which leaves three notes.
  const Step tune[] = {{40, 0, 0, 0.3}, {0, 0, 0, 0.8}, {44, 0, 0, 0.3},  {47, 0, 0, 0.3},
                       {47, 0, 0, 0.3}, {0, 0, 0, 0.1}, {0, 440, 0, 0.3}, {0, 0, 0, 0.1}};
  for (const Step& step : tune) {
    RobotModelCommand c;
    c.note = step.note;
    c.buzzer = step.buzzer;
    drive_for(world, c, step.seconds, 0);
  }
  for (int k = 0; k < 5; ++k) {
    RobotModelCommand c = wheels(30, 30);
    // Five steps of 0.04 s raise the buzzer from 500 to 500 + 50 * 4 = 700 Hz, which must be named
    // as one range and not as five sounds.
    c.buzzer = 500.0 + 50.0 * k;
    drive_for(world, c, 0.04, 1);
  }
  // The silent drive of 1.5 s takes robot 1 far enough away for the next beep to get a mark of its
  // own.
  drive_for(world, wheels(60, 60), 1.5, 1);
  RobotModelCommand beep;
  beep.note = 49;
  drive_for(world, beep, 0.2, 1);
  drive_for(world, RobotModelCommand{}, 0.2, 1);

  const std::string text = SvgWriter(world).text();
  const std::vector<Element> elements = parsed(text);
  // Robot 0's tune and tone make one mark, robot 1's sweep and its later beep two.
  EXPECT_EQ(with_class(elements, "sound").size(), 3u) << "one for the tune, two for robot 1";
  EXPECT_NE(text.find("C4 E4 G4 (3 notes), 440 Hz"), std::string::npos) << "a held note is one";
  EXPECT_NE(text.find("500-700 Hz"), std::string::npos) << "a sweep by its range";
  // The timeline names the notes long enough to carry a name.
  EXPECT_NE(text.find(">C4</text>"), std::string::npos);
  EXPECT_NE(text.find(">440 Hz</text>"), std::string::npos);
}

TEST(SvgWriterTest, TimelinePerRobotWithTheTracerNamedAndALegendForEveryMark) {
  World world(catalog_world("board", 2));
  RobotModelCommand cross;
  // The command sets no speed, yet the title checked below names speed 5.
  cross.line_tracer_mode = 4;
  cross.line_tracer_toggle = 128;
  drive_for(world, cross, 2.0, 0);
  const std::string text = SvgWriter(world).text();
  const std::vector<Element> elements = parsed(text);
  // Robot 1 gets no command, but still has a timeline with both wheel lines.
  EXPECT_EQ(with_class(elements, "robot-timeline").size(), 2u);
  EXPECT_EQ(with_class(elements, "time-axis").size(), 1u) << "one time axis shared by all";
  EXPECT_EQ(with_class(elements, "wheel-left").size(), 2u);
  EXPECT_EQ(with_class(elements, "wheel-right").size(), 2u);
  EXPECT_FALSE(with_class(elements, "tracer").empty());
  EXPECT_NE(text.find("<title>mode 4: left at crossing: driving, speed 5</title>"),
            std::string::npos);
  // The interval in the legend goes with the length of the run: 0.2 s for these 2 s, while the
  // runs of 3.1 s further down have marks half a second apart.
  for (const char* mark : {"board line", "wall", "path", "LED colours", "start", "end: the robot",
                           "sound: notes or Hz", "time along the path, every 0.2 s",
                           "bump, also on the timeline", "proximity read"}) {
    EXPECT_NE(text.find(mark), std::string::npos) << mark;
  }
}

// The numbers of a polyline's points attribute, as (x, y) pairs.
std::vector<Vec2> points_of(const Element* e) {
  std::vector<Vec2> points;
  std::string text = e->attributes.at("points");
  // Commas become spaces so that the stream can read "x,y x,y" as plain numbers. Reading stops at
  // the first incomplete pair.
  std::replace(text.begin(), text.end(), ',', ' ');
  std::istringstream in(text);
  Vec2 p;
  while (in >> p.x >> p.y) points.push_back(p);
  return points;
}

// The centre of a bump's burst: the mean of its points, which lie evenly around it.
Vec2 centre_of(const Element* e) {
  const std::vector<Vec2> points = points_of(e);
  Vec2 sum{};
  // Offsets of points spread evenly around a centre cancel out, which leaves the centre itself.
  for (const Vec2& p : points) sum = sum + p;
  // An empty list gives the zero vector and avoids a division by zero.
  return points.empty() ? sum : sum * (1.0 / static_cast<double>(points.size()));
}

// Maps world millimetres to the picture through the start mark of a robot whose start is known:
// one unit per millimetre, north up.
struct MapScale {
  Vec2 start_world;
  Vec2 start_svg;
  // y is subtracted because the picture's y grows downward: a point 50 mm north of the start comes
  // out 50 units smaller in y.
  Vec2 operator()(Vec2 w) const {
    return {start_svg.x + (w.x - start_world.x), start_svg.y - (w.y - start_world.y)};
  }
};

// Relies on start marks standing in the document in the order of the robots. at() throws when the
// robot has no mark, which fails the test.
MapScale map_scale(const std::vector<Element>& elements, const World& world, int robot) {
  const auto starts = with_class(elements, "start");
  const Element* start = starts.at(static_cast<std::size_t>(robot));
  return {world.setup().robots.at(static_cast<std::size_t>(robot)).position,
          {number(start, "cx"), number(start, "cy")}};
}

// The timeline's time axis, from robot 0's left wheel line, which runs from 0 to the end.
struct TimeScale {
  double left;
  double right;
  // The length of the run in seconds. It is the divisor below, so the world must have advanced
  // before the scale is used.
  double end;
  // Linear between the two ends: with left 50, right 650 and end 4, a time of 1 s lies at 50 + 600
  // * 1 / 4 = 200.
  double operator()(double time) const { return left + (right - left) * time / end; }
};

TimeScale time_scale(const std::vector<Element>& elements, const World& world) {
  // Needs at least one point in the line. Its first and last points are taken as time 0 and the
  // end of the run.
  const std::vector<Vec2> wheel = points_of(with_class(elements, "wheel-left").at(0));
  return {wheel.front().x, wheel.back().x, world.time()};
}

// Covers both shapes, a rectangle given by two corners and a circle given by centre and radius.
// Both are compared with the world through the robot's start mark.
TEST(SvgWriterTest, RegionsAreOutlinedWhereTheyLieWithTheirNames) {
  WorldSetup setup = catalog_world("open", 1);
  WorldRegion garage;
  garage.name = "garage";
  garage.low = {300.0, 50.0};
  garage.high = {450.0, 150.0};
  WorldRegion pond;
  // The apostrophe may stay as it is in text, while "<", ">" and "&" must be written as entities.
  pond.name = "Ned's <pond> & reeds";
  pond.circle = true;
  pond.centre = {200.0, 250.0};
  pond.radius = 40.0;
  setup.regions = {garage, pond};
  World world(std::move(setup));
  const std::string text = SvgWriter(world).text();
  const std::vector<Element> elements = parsed(text);
  const MapScale scale = map_scale(elements, world, 0);
  const auto regions = with_class(elements, "region");
  ASSERT_EQ(regions.size(), 2u);
  ASSERT_EQ(regions[0]->name, "rect");
  // An SVG rectangle is placed by its upper left corner, which is the low x and the high y of the
  // region. Its size is 450 - 300 by 150 - 50.
  const Vec2 top_left = scale({300.0, 150.0});
  EXPECT_NEAR(number(regions[0], "x"), top_left.x, 0.11);
  EXPECT_NEAR(number(regions[0], "y"), top_left.y, 0.11) << "north up: the top is the high y";
  EXPECT_NEAR(number(regions[0], "width"), 150.0, 0.11);
  EXPECT_NEAR(number(regions[0], "height"), 100.0, 0.11);
  ASSERT_EQ(regions[1]->name, "circle");
  const Vec2 centre = scale({200.0, 250.0});
  EXPECT_NEAR(number(regions[1], "cx"), centre.x, 0.11);
  EXPECT_NEAR(number(regions[1], "cy"), centre.y, 0.11);
  EXPECT_NEAR(number(regions[1], "r"), 40.0, 0.11);
  EXPECT_NE(text.find(">garage</text>"), std::string::npos);
  EXPECT_NE(text.find(">Ned's &lt;pond&gt; &amp; reeds</text>"), std::string::npos);

  // A world without regions draws no group for them.
  World plain(catalog_world("open", 1));
  EXPECT_EQ(SvgWriter(plain).text().find("regions"), std::string::npos);
}

TEST(SvgWriterTest, EveryBumpIsMarkedWhereItHappenedOnTheMapAndTheTimeline) {
  World world(catalog_world("board", 2));
  // Robot 0 backs into the west wall, pulls away and backs into it again; robot 1 drives into
  // the east wall once.
  world.command(1, wheels(100, 100));
  // These drives are for robot 0. Robot 1 keeps the command given once above, and runs on while
  // they pass.
  drive_for(world, wheels(-100, -100), 1.5);
  drive_for(world, wheels(60, 60), 1.0);
  drive_for(world, wheels(-100, -100), 1.5);
  // Without a bump on each robot the loop below would have nothing to compare.
  ASSERT_GE(world.robot(0)->bumps(), 1);
  ASSERT_GE(world.robot(1)->bumps(), 1);
  const std::vector<Element> elements = parsed(SvgWriter(world).text());
  const auto map_marks = with_class(elements, "bump");
  const auto time_marks = with_class(elements, "timeline-bump");
  const TimeScale x_of = time_scale(elements, world);
  // Counts on across the robots, since the marks of robot 0 come before those of robot 1 in the
  // document.
  std::size_t at = 0;
  for (int r = 0; r < world.robot_count(); ++r) {
    SCOPED_TRACE("robot " + std::to_string(r));
    const MapScale map = map_scale(elements, world, r);
    for (const RobotModelBump& bump : world.robot(r)->bump_marks()) {
      // An assertion and not an expectation, because the next lines index with at and would read
      // past the end if a mark were missing.
      ASSERT_LT(at, map_marks.size());
      ASSERT_LT(at, time_marks.size());
      const Vec2 drawn = centre_of(map_marks[at]);
      const Vec2 expected = map(bump.position);
      EXPECT_NEAR(drawn.x, expected.x, 0.15);
      EXPECT_NEAR(drawn.y, expected.y, 0.15);
      // The timeline mark is checked in x alone, which stands for the time of the bump.
      EXPECT_NEAR(centre_of(time_marks[at]).x, x_of(bump.time), 0.15);
      EXPECT_NE(bump.position.x, world.setup().robots[static_cast<std::size_t>(r)].position.x)
          << "at the wall, not the start";
      ++at;
    }
  }
  // The count reached by the loop is the number of bumps, so equality rules out surplus marks.
  EXPECT_EQ(at, map_marks.size()) << "one mark on the map per bump, no more";
  EXPECT_EQ(at, time_marks.size()) << "and one on the timeline";
  EXPECT_EQ(with_class(elements, "bump-key").size(), 1u) << "the legend explains it";
}

TEST(SvgWriterTest, ProximityRowFollowsTheReadingsSent) {
  // Robot 0 of the board world sees the hand come and go; robot 1 sends no packet at all.
  World world(catalog_world("board", 2));
  for (int k = 0; k < 300; ++k) {
    world.step(kPacket);
    // Only robot 0 is asked for its sensors, so robot 1 has no readings and must get no proximity
    // lines.
    world.sensors(0);
  }
  const std::vector<RobotModelProximity>& readings = world.robot(0)->proximity();
  const std::vector<Element> elements = parsed(SvgWriter(world).text());
  const auto lefts = with_class(elements, "proximity-left");
  const auto rights = with_class(elements, "proximity-right");
  ASSERT_EQ(lefts.size(), 1u) << "only the robot that read anything";
  ASSERT_EQ(rights.size(), 1u);
  const std::vector<Vec2> left = points_of(lefts[0]);
  const std::vector<Vec2> right = points_of(rights[0]);
  // Reading k gives points 2k and 2k + 1, the start and the end of one level step.
  ASSERT_EQ(left.size(), 2 * readings.size()) << "a step per reading";
  ASSERT_EQ(right.size(), 2 * readings.size());
  // Height is linear in the reading, higher for nearer: fit it on the left side's extremes and
  // check every step of both sides with it.
  std::size_t low = 0;
  std::size_t high = 0;
  for (std::size_t k = 0; k < readings.size(); ++k) {
    // low and high are the indexes of the smallest and the largest left reading. The first one
    // wins among equals.
    if (readings[k].left < readings[low].left) low = k;
    if (readings[k].left > readings[high].left) high = k;
  }
  // Also keeps the divisor of the slope below well away from zero.
  ASSERT_GT(readings[high].left - readings[low].left, 50) << "the hand came";
  // Change of y per unit of reading. If reading 0 were drawn at y 500 and reading 100 at y 480, it
  // would be -0.2, and a reading of 50 would belong at 490.
  const double per_unit =
      (left[2 * high].y - left[2 * low].y) / (readings[high].left - readings[low].left);
  EXPECT_LT(per_unit, 0.0) << "nearer is drawn higher";
  const TimeScale x_of = time_scale(elements, world);
  for (std::size_t k = 0; k < readings.size(); ++k) {
    SCOPED_TRACE("reading " + std::to_string(k));
    // The height that a reading of 0 would have, found by going back from the lowest reading along
    // the slope.
    const double base = left[2 * low].y - readings[low].left * per_unit;
    EXPECT_NEAR(left[2 * k].y, base + readings[k].left * per_unit, 0.11);
    // The right side is checked with the scale fitted on the left, so both sides must share one
    // scale.
    EXPECT_NEAR(right[2 * k].y, base + readings[k].right * per_unit, 0.11);
    EXPECT_NEAR(left[2 * k].x, x_of(readings[k].time), 0.02);
    EXPECT_EQ(left[2 * k].y, left[2 * k + 1].y) << "held until the next";
  }
  EXPECT_NEAR(left.back().x, x_of(world.time()), 0.02) << "the last reading holds to the end";
}

TEST(SvgWriterTest, ProximityRowOfALongRunStaysSmallAndKeepsItsPeaks) {
  // The hand comes and goes the same way every 5 s: for one period, and for 400 s, far
  // more readings than the row is wide.
  auto run = [](int packets) {
    // Runs one world for the given number of packets and returns the number of readings, the
    // number of points drawn and the height between the highest and the lowest point.
    World world(catalog_world("board", 1));
    for (int k = 0; k < packets; ++k) {
      world.step(kPacket);
      world.sensors(0);
    }
    const std::vector<Element> elements = parsed(SvgWriter(world).text());
    const std::vector<Vec2> left = points_of(with_class(elements, "proximity-left").at(0));
    double top = 1e9;
    double floor = -1e9;
    for (const Vec2& p : left) {
      // Picture y grows downward, so the smallest y is the peak and the largest is the floor.
      top = std::min(top, p.y);
      floor = std::max(floor, p.y);
    }
    return std::make_tuple(world.robot(0)->proximity().size(), left.size(), floor - top);
  };
  // A packet lasts 0.02 s, so 300 packets make 6 s and cover one visit of the hand, and 20000 make
  // the 400 s.
  const auto [short_readings, short_points, short_swing] = run(300);
  const auto [long_readings, long_points, long_swing] = run(20000);
  EXPECT_EQ(short_points, 2 * short_readings) << "nothing merged where there is room";
  ASSERT_GT(long_readings, 5000u);
  // Unmerged steps would give twice as many points as readings, so fewer points than readings
  // proves merging.
  EXPECT_LT(long_points, long_readings) << "merged where the picture cannot tell them apart";
  EXPECT_GT(short_swing, 5.0);
  // Merging must keep the extremes. If it averaged neighbours, the long run's swing would come out
  // smaller than the short one's.
  EXPECT_NEAR(long_swing, short_swing, 0.15) << "from nothing to the peak, as in one period";
}

TEST(SvgWriterTest, TracerModeAndSpeedChangesAreMarkedOnTheTimeline) {
  struct Packet {
    int mode;
    int toggle;
    int speed;
    double seconds;
  };
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    // Empty when no mark is expected. Switching off adds no entry of its own.
    std::vector<std::string> changes;  // what each change mark's title says after "s: "
  };
  // A mark is due when the tracer starts, or when its mode or speed changes while it is on. So a
  // speed sent with mode 0 gives none, and follow, off, follow gives two marks from three packets.
  const Case cases[] = {
      {"follow, faster, slower",
       {{1, 0, 3, 0.6}, {1, 0, 7, 0.6}, {1, 0, 2, 0.6}},
       {"mode 1: following the line, speed 3", "mode 1: following the line, speed 7",
        "mode 1: following the line, speed 2"}},
      {"off with a speed is no change", {{0, 0, 3, 0.6}, {0, 0, 8, 0.6}}, {}},
      {"follow, then to the next crossing",
       {{1, 0, 5, 0.6}, {6, 128, 4, 0.6}},
       {"mode 1: following the line, speed 5", "mode 6: to next crossing: driving, speed 4"}},
      {"stop and start again counts twice",
       {{1, 0, 5, 0.6}, {0, 0, 5, 0.3}, {1, 0, 5, 0.6}},
       {"mode 1: following the line, speed 5", "mode 1: following the line, speed 5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world(catalog_world("board", 1));
    std::vector<double> starts;
    for (const Packet& p : c.packets) {
      RobotModelCommand command;
      command.line_tracer_mode = p.mode;
      command.line_tracer_toggle = p.toggle;
      command.line_tracer_speed = p.speed;
      // Taken before the drive, so it is the moment the command takes effect.
      starts.push_back(world.time());
      drive_for(world, command, p.seconds);
    }
    const std::string text = SvgWriter(world).text();
    const std::vector<Element> elements = parsed(text);
    const auto marks = with_class(elements, "tracer-change");
    // Must stop the test on a difference, since the loop below uses k for both lists.
    ASSERT_EQ(marks.size(), c.changes.size());
    const TimeScale x_of = time_scale(elements, world);
    for (std::size_t k = 0; k < marks.size(); ++k) {
      SCOPED_TRACE(c.changes[k]);
      // The leading ": " and the closing tag pin both ends of the title, so a longer or differing
      // text does not match.
      const std::size_t at = text.find(": " + c.changes[k] + "</title>");
      EXPECT_NE(at, std::string::npos);
      // Each change is marked when its packet came (the packets are in order of the marks,
      // leaving out those that changed nothing).
      double nearest = 1e9;
      // Takes the closest start of any packet, because some packets have no mark and the indexes
      // of the two lists can differ.
      for (const double t : starts)
        nearest = std::min(nearest, std::abs(number(marks[k], "x1") - x_of(t)));
      EXPECT_LT(nearest, 0.02);
    }
    // The spans here are wide enough to show in words what each change set.
    for (const std::string& change : c.changes) {
      EXPECT_NE(text.find(">" + change + "</text>"), std::string::npos) << change;
    }
  }
}

TEST(SvgWriterTest, TimeMarksLieOnThePathInOrder) {
  struct Drive {
    int left;
    int right;
    double seconds;
  };
  struct Case {
    const char* name;
    std::vector<Drive> drives;
    // A mark is left out when the robot has not moved on since the one before. Standing for 2 s
    // first drops 0.5 to 2.0 s. Stopping after 1.2 s still gives 1.5 s, because it moved after 1.0
    // s, but nothing later.
    std::vector<std::string> labels;
  };
  // 3.1 s runs: a mark every half second.
  const Case cases[] = {
      {"driving", {{50, 50, 3.1}}, {"0.5 s", "1.0 s", "1.5 s", "2.0 s", "2.5 s", "3.0 s"}},
      {"standing, then driving: no pile at the start",
       {{0, 0, 2.0}, {50, 50, 1.1}},
       {"2.5 s", "3.0 s"}},
      {"driving, then standing: one mark where it stood",
       {{50, 50, 1.2}, {0, 0, 1.9}},
       {"0.5 s", "1.0 s", "1.5 s"}},
      {"turning in place has no path to mark", {{-30, 30, 3.1}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world(empty_world());
    std::vector<std::pair<double, Vec2>> where{{0.0, world.robot(0)->position()}};
    for (const Drive& d : c.drives) {
      // Half is added before the cut to a whole number: 3.1 / 0.02 may come out just under 155,
      // and would otherwise lose a packet.
      const int packets = static_cast<int>(d.seconds / kPacket + 0.5);
      for (int k = 0; k < packets; ++k) {
        world.command(0, wheels(d.left, d.right));
        world.step(kPacket);
        where.emplace_back(world.time(), world.robot(0)->position());
      }
    }
    const std::vector<Element> elements = parsed(SvgWriter(world).text());
    const auto ticks = with_class(elements, "time-mark");
    // The loop below indexes the ticks and the expected labels together, so their counts must
    // agree first.
    ASSERT_EQ(ticks.size(), c.labels.size());
    const MapScale map = map_scale(elements, world, 0);
    // The labels follow their ticks in the document.
    std::vector<std::string> labels;
    const std::string text = SvgWriter(world).text();
    for (std::size_t at = text.find("class=\"time-label\""); at != std::string::npos;
         at = text.find("class=\"time-label\"", at + 1)) {
      // The first ">" after the class ends the start tag, and the label runs from there to the
      // next "<".
      const std::size_t open = text.find('>', at) + 1;
      labels.push_back(text.substr(open, text.find('<', open) - open));
    }
    EXPECT_EQ(labels, c.labels);
    for (std::size_t k = 0; k < ticks.size(); ++k) {
      SCOPED_TRACE(c.labels[k]);
      const double time = std::stod(c.labels[k]);
      Vec2 expected{};
      for (const auto& [t, p] : where) {
        // Keeps the last recorded position not later than the mark. The small allowance covers
        // times that were added up step by step and lie slightly above 0.5 or 1.0.
        if (t <= time + 1e-9) expected = map(p);
      }
      // A tick crosses the path at its middle, so that is the point to compare with the robot's
      // position.
      const Vec2 middle{(number(ticks[k], "x1") + number(ticks[k], "x2")) / 2.0,
                        (number(ticks[k], "y1") + number(ticks[k], "y2")) / 2.0};
      EXPECT_NEAR(middle.x, expected.x, 2.5) << "on the path where the robot was then";
      EXPECT_NEAR(middle.y, expected.y, 2.5);
      EXPECT_NEAR(number(ticks[k], "y1"), number(ticks[k], "y2"), 10.0);
      // Together with the check above, the tick must span between 5 and 10 units vertically, as
      // one standing across an eastward path does.
      EXPECT_GT(std::abs(number(ticks[k], "y1") - number(ticks[k], "y2")), 5.0)
          << "across a path that runs east";
    }
  }
}

TEST(SvgWriterTest, TimeLabelsNeverCoverEachOther) {
  // Three robots creep east along lines 30 mm apart, so that each one's marks come closer than
  // its labels are wide and its neighbours' labels run beside its own.
  WorldSetup setup = empty_world();
  // These join the robot that empty_world() already has, which makes three.
  setup.robots.push_back({{0.0, 30.0}, 0.0});
  setup.robots.push_back({{0.0, 60.0}, 0.0});
  World world(std::move(setup));
  for (int k = 0; k < 3; ++k) world.command(k, wheels(10, 10));
  for (int k = 0; k < 155; ++k) world.step(kPacket);  // 3.1 s
  const std::vector<Element> elements = parsed(SvgWriter(world).text());
  struct Box {
    double left, top, right, bottom;
  };
  std::vector<Box> boxes;
  std::vector<std::string> texts;
  // Drawn a second time from the unchanged world. The texts are matched to the label elements by
  // index, so both drawings must list the labels in the same order.
  const std::string text = SvgWriter(world).text();
  for (std::size_t at = text.find("class=\"time-label\""); at != std::string::npos;
       at = text.find("class=\"time-label\"", at + 1)) {
    const std::size_t open = text.find('>', at) + 1;
    texts.push_back(text.substr(open, text.find('<', open) - open));
  }
  const auto labels = with_class(elements, "time-label");
  ASSERT_EQ(labels.size(), texts.size());
  for (std::size_t k = 0; k < labels.size(); ++k) {
    // Estimates half the width from the letter count, with a font size of 9 and 0.56 of that per
    // letter. Five letters, as in "1.0 s", give 12.6, so a label is 25.2 wide while marks are 20
    // mm apart.
    const double half = texts[k].size() * 9.0 * 0.56 / 2.0;
    const double x = number(labels[k], "x");
    const double y = number(labels[k], "y") - 3.0;  // the baseline sits below the middle
    // The x of a label is taken as its middle, so the box reaches half a width to both sides.
    boxes.push_back({x - half, y - 4.5, x + half, y + 4.5});
  }
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    for (std::size_t j = i + 1; j < boxes.size(); ++j) {
      // Boxes overlap only if their ranges cross in both x and y. The comparisons are strict, so
      // boxes that merely touch are allowed.
      const bool overlap = boxes[i].left < boxes[j].right && boxes[j].left < boxes[i].right &&
                           boxes[i].top < boxes[j].bottom && boxes[j].top < boxes[i].bottom;
      EXPECT_FALSE(overlap) << texts[i] << " and " << texts[j];
    }
  }
  // Each robot marks 1, 2 and 3 s (20 mm apart); labels move to the other side or drop out,
  // but not most of them.
  EXPECT_EQ(with_class(elements, "time-mark").size(), 9u);
  // Nine marks could carry nine labels. At least two thirds must remain, so the writer cannot meet
  // the rule above by dropping them all.
  EXPECT_GE(labels.size(), 6u);
}

TEST(SvgWriterTest, WritesTheFileAndReportsFailure) {
  World world(catalog_world("open", 1));
  const std::string file = ::testing::TempDir() + "svg_writer_test.svg";
  // write() returns 1 on success and 0 on failure, and the rest of the test needs the file to
  // exist.
  ASSERT_EQ(SvgWriter(world).write(file), 1);
  std::ifstream in(file);
  std::stringstream content;
  content << in.rdbuf();
  // The file is compared with a fresh drawing, so the writer must give the same text each time for
  // an unchanged world.
  EXPECT_EQ(content.str(), SvgWriter(world).text());
  std::remove(file.c_str());
  // The folder does not exist, so the file cannot be opened. The failure must come back as 0 and
  // not as an exception.
  EXPECT_EQ(SvgWriter(world).write("/nonexistent-directory/run.svg"), 0);
}

}  // namespace
}  // namespace vantle::test
