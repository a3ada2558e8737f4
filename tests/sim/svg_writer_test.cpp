// The picture of a run: a well-formed SVG document with the board, the walls, one path per
// robot following where it went, start and end marks and a dot where it began to sound.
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
#include <vector>

#include "sim/world/world.hpp"
#include "world_test_worlds.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
};

// A strict little XML reader for what the writer produces: declaration, elements with quoted
// attributes, text with the five predefined entities. Fails on anything malformed.
class XmlChecker {
 public:
  explicit XmlChecker(std::string text) : text_(std::move(text)) {}

  bool parse(std::string& error) {
    skip_space();
    if (text_.compare(at_, 5, "<?xml") == 0) {
      const std::size_t end = text_.find("?>", at_);
      if (end == std::string::npos) return fail(error, "unterminated declaration");
      at_ = end + 2;
    }
    skip_space();
    if (!element(error)) return false;
    skip_space();
    if (at_ != text_.size()) return fail(error, "content after the root element");
    return true;
  }

  const std::vector<Element>& elements() const { return elements_; }

 private:
  bool fail(std::string& error, const std::string& why) {
    error = why + " at offset " + std::to_string(at_);
    return false;
  }

  void skip_space() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }

  bool name(std::string& out) {
    const std::size_t start = at_;
    while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) ||
                                  text_[at_] == '-' || text_[at_] == ':' || text_[at_] == '_')) {
      ++at_;
    }
    out = text_.substr(start, at_ - start);
    return !out.empty();
  }

  bool characters(char stop, std::string& error) {
    while (at_ < text_.size() && text_[at_] != stop) {
      if (text_[at_] == '<' && stop == '"') return fail(error, "< in an attribute");
      if (text_[at_] == '&') {
        static const char* const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
        bool known = false;
        for (const char* entity : kEntities) {
          const std::string e(entity);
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

  bool element(std::string& error) {
    if (at_ >= text_.size() || text_[at_] != '<') return fail(error, "expected <");
    ++at_;
    Element e;
    if (!name(e.name)) return fail(error, "expected an element name");
    for (;;) {
      skip_space();
      if (at_ >= text_.size()) return fail(error, "unterminated tag");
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
      if (e.attributes.count(attribute) != 0) return fail(error, "repeated attribute");
      if (text_.compare(at_, 2, "=\"") != 0) return fail(error, "expected =\"");
      at_ += 2;
      const std::size_t start = at_;
      if (!characters('"', error)) return false;
      if (at_ >= text_.size()) return fail(error, "unterminated attribute");
      e.attributes[attribute] = text_.substr(start, at_ - start);
      ++at_;
    }
    const std::string element_name = e.name;
    elements_.push_back(std::move(e));
    for (;;) {
      if (!characters('<', error)) return false;
      if (at_ >= text_.size()) return fail(error, "unclosed <" + element_name + ">");
      if (text_.compare(at_, 2, "</") == 0) {
        at_ += 2;
        std::string closing;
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
  std::size_t at_ = 0;
  std::vector<Element> elements_;
};

std::vector<const Element*> with_class(const std::vector<Element>& elements, const char* name) {
  std::vector<const Element*> found;
  for (const Element& e : elements) {
    const auto it = e.attributes.find("class");
    if (it != e.attributes.end() && it->second == name) found.push_back(&e);
  }
  return found;
}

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
  setup.name = "board <&> \"test\"";
  World world(std::move(setup));
  // Robot 0 drives and beeps twice, robot 1 turns in place, robot 2 stays.
  RobotModelCommand beep = wheels(50, 50);
  beep.buzzer = 440.0;
  world.command(0, beep);
  world.command(1, wheels(-30, 30));
  world.step(0.5);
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
    return 1 + static_cast<int>(std::count(d.begin(), d.end(), 'L'));
  };
  EXPECT_GT(points(paths[0]), 30);
  EXPECT_EQ(points(paths[2]), 1);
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
  EXPECT_TRUE(checker.parse(error)) << error;
  return checker.elements();
}

double number(const Element* e, const char* attribute) {
  return std::stod(e->attributes.at(attribute));
}

TEST(SvgWriterTest, MapAxesAreInWorldMillimetres) {
  // Where the status line says the robot is, the axis labels of the picture say so too.
  World world(catalog_world("board", 1));
  const Vec2 at = world.robot(0)->position();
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
    if (cls != e.attributes.end() && cls->second == "end") body = &elements[k + 1];
    if (e.name != "line" || e.attributes.count("stroke") == 0 ||
        e.attributes.at("stroke") != "#999")
      continue;
    (e.attributes.at("x1") == e.attributes.at("x2") ? x_ticks : y_ticks).push_back(&e);
  }
  ASSERT_NE(body, nullptr);
  ASSERT_GE(x_ticks.size(), 6u) << "0 to 500 mm";
  ASSERT_GE(y_ticks.size(), 4u) << "0 to 300 mm";
  EXPECT_NEAR(number(body, "cx"), number(x_ticks[1], "x1"), 0.11) << "x 100";
  EXPECT_NEAR(number(body, "cy"), (number(y_ticks[1], "y1") + number(y_ticks[2], "y1")) / 2.0, 0.11)
      << "y 150, between the ticks of 100 and 200, north up";
  EXPECT_GT(number(y_ticks[1], "y1"), number(y_ticks[2], "y1")) << "y grows upward";
  EXPECT_NE(text.find("x and y in mm"), std::string::npos);
}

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
  stop.left_led = 7;
  drive_for(world, stop, 0.2);
  const std::vector<Element> elements = parsed(SvgWriter(world).text());

  std::map<std::string, int> trails;  // colour -> stretches drawn in it
  for (const Element* e : with_class(elements, "led-trail")) ++trails[e->attributes.at("stroke")];
  EXPECT_EQ(trails.count(svg_led_colour(4)), 1u) << "red on the left";
  EXPECT_EQ(trails.count(svg_led_colour(2)), 1u) << "green on the right";
  EXPECT_EQ(trails.count(svg_led_colour(1)), 1u) << "then blue";
  const auto end_leds = with_class(elements, "end-led");
  ASSERT_EQ(end_leds.size(), 1u) << "only the lit LED at the end";
  EXPECT_EQ(end_leds[0]->attributes.at("fill"), svg_led_colour(7));
  const auto leds = with_class(elements, "led");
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
    c.buzzer = 500.0 + 50.0 * k;
    drive_for(world, c, 0.04, 1);
  }
  drive_for(world, wheels(60, 60), 1.5, 1);
  RobotModelCommand beep;
  beep.note = 49;
  drive_for(world, beep, 0.2, 1);
  drive_for(world, RobotModelCommand{}, 0.2, 1);

  const std::string text = SvgWriter(world).text();
  const std::vector<Element> elements = parsed(text);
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
  cross.line_tracer_mode = 4;
  cross.line_tracer_toggle = 128;
  drive_for(world, cross, 2.0, 0);
  const std::string text = SvgWriter(world).text();
  const std::vector<Element> elements = parsed(text);
  EXPECT_EQ(with_class(elements, "robot-timeline").size(), 2u);
  EXPECT_EQ(with_class(elements, "time-axis").size(), 1u) << "one time axis shared by all";
  EXPECT_EQ(with_class(elements, "wheel-left").size(), 2u);
  EXPECT_EQ(with_class(elements, "wheel-right").size(), 2u);
  EXPECT_FALSE(with_class(elements, "tracer").empty());
  EXPECT_NE(text.find("<title>left at crossing: driving</title>"), std::string::npos);
  for (const char* mark : {"board line", "wall", "path", "LED colours", "start", "end: the robot",
                           "sound: notes or Hz"}) {
    EXPECT_NE(text.find(mark), std::string::npos) << mark;
  }
}

TEST(SvgWriterTest, WritesTheFileAndReportsFailure) {
  World world(catalog_world("open", 1));
  const std::string file = ::testing::TempDir() + "svg_writer_test.svg";
  ASSERT_EQ(SvgWriter(world).write(file), 1);
  std::ifstream in(file);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), SvgWriter(world).text());
  std::remove(file.c_str());
  EXPECT_EQ(SvgWriter(world).write("/nonexistent-directory/run.svg"), 0);
}

}  // namespace
}  // namespace vantle::test
