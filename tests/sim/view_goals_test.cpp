// A challenge on the live page, over a real loopback stream: the world's regions and the goals
// in the first message, each goal ticked as the record meets it, and at the end the verdict as
// the console prints it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "sim/bridge/world_link.hpp"
#include "sim/challenge/challenge.hpp"
#include "sim/challenge/challenge_judge.hpp"
#include "sim/clock/sim_clock.hpp"
#include "sim/view/view_server.hpp"
#include "sim/world/world.hpp"
#include "sim/world/world_file.hpp"
#include "sim/world/world_record.hpp"
#include "view_test_clients.hpp"
#include "world_test_worlds.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

// The tests rely on the order here: goal 0 is the note and goal 1 is the bump rule, and the first
// region is a box while the second is a circle. The second name holds angle brackets and an
// apostrophe to test how names are written into SVG.
const char kChallenge[] = R"(format = 1
name = "harbour-run"
pass = "all"
[arena]
width = 1000
height = 600
[[robots]]
x = 100
y = 300
[[regions]]
name = "dock"
low = [800, 200]
high = [1000, 400]
[[regions]]
name = "Pip's <pond>"
centre = [400, 100]
radius = 60
[limits]
time = 1000
[[goals]]
kind = "play_note"
note = 49
score = 2
[[goals]]
kind = "no_bump"
)";

// Uses EXPECT because gtest's ASSERT needs a function that returns void. After a failed parse the
// test therefore runs on with whatever the challenge holds.
Challenge read_challenge() {
  Challenge challenge;
  std::string error;
  EXPECT_EQ(challenge_parse(kChallenge, "harbour-run.toml", challenge, error), 1) << error;
  return challenge;
}

WorldSetup challenge_world(const Challenge& challenge) {
  WorldSetup setup;
  std::string error;
  EXPECT_EQ(world_file_setup(challenge.world, challenge.robots, setup, error), 1) << error;
  return setup;
}

// The tests play the console's part: they drive the world through the link, judge the record
// themselves and hand the verdict to the server, then check what a viewer on the stream receives.
class ViewGoalsTest : public ::testing::Test {
 protected:
  // Time stopped, so that the world moves only as a test steps it.
  ViewGoalsTest() { clock_.set_paused(true); }

  void SetUp() override {
    // Recorder, record and challenge are all in place before the server starts, so the first
    // message can already list the goals.
    world_.set_observer(&recorder_);
    server_.set_record(&recorder_);
    server_.set_challenge(&challenge_);
    std::string error;
    ASSERT_EQ(server_.open(0, error), 1) << error;
    server_.start();
  }

  void TearDown() override {
    server_.finish(0);
    world_.set_observer(nullptr);
  }

  // The stream is opened with the page's own origin, which includes the port, so this has meaning
  // only once the server is open.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

  // Robot 0 for `packets` sensory packets with `command`.
  void drive(const RobotModelCommand& command, int packets) {
    link_.with_world(link_.now(), [&](World& w) {
      for (int k = 0; k < packets; ++k) {
        // The command is given after the step and before the reading, so the packet's entry
        // already shows it, while its effect on movement begins with the next step.
        w.step(kPacket);
        w.command(0, command);
        w.sensors(0);
      }
    });
  }

  // Frames until `done` holds for one (or a thousand have come): that frame, parsed.
  template <class Done>
  nlohmann::json frame_when(Viewer& viewer, Done done) {
    nlohmann::json frame;
    // The limit keeps a state that never comes from hanging the test. When it runs out the last
    // frame is returned all the same, so callers must check the frame and not assume that `done`
    // held.
    for (int k = 0; k < 1000; ++k) {
      frame = nlohmann::json::parse(viewer.read_type("frame"));
      if (done(frame)) break;
    }
    return frame;
  }

  static std::string state(const nlohmann::json& frame, std::size_t goal) {
    return frame.at("goals").at(goal).at("state").get<std::string>();
  }

  // The order matters: the world is built from the challenge, so the challenge must be read first.
  // It is also destroyed last, and so outlives the server that was given its address.
  Challenge challenge_ = read_challenge();
  WorldRecorder recorder_;
  World world_{challenge_world(challenge_)};
  SimClock clock_;
  WorldLink link_{world_, clock_};
  ViewServer server_{link_};
};

TEST_F(ViewGoalsTest, FirstMessageHasTheRegionsAndTheGoals) {
  Viewer viewer(server_.port(), origin());
  // The hello message comes once at the start and holds what stays fixed during the run; goal
  // states come in the frames.
  const nlohmann::json hello = nlohmann::json::parse(viewer.read_type("hello"));
  const nlohmann::json& regions = hello.at("regions");
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].at("name"), "dock");
  EXPECT_EQ(regions[0].at("circle"), false);
  EXPECT_EQ(regions[0].at("low"), nlohmann::json::parse("[800.0,200.0]"));
  EXPECT_EQ(regions[0].at("high"), nlohmann::json::parse("[1000.0,400.0]"));
  // The JSON field keeps the name as written, since angle brackets need no escaping there; in the
  // SVG below the same name must appear escaped.
  EXPECT_EQ(regions[1].at("name"), "Pip's <pond>");
  EXPECT_EQ(regions[1].at("circle"), true);
  EXPECT_EQ(regions[1].at("radius"), 60.0);
  // Drawn by the world's own drawing, with the name made safe for SVG.
  const std::string svg = hello.at("svg");
  EXPECT_NE(svg.find("class=\"regions\""), std::string::npos);
  EXPECT_NE(svg.find("Pip's &lt;pond&gt;"), std::string::npos);
  // Finding the escaped name is not enough: the raw one must also be absent, or the browser would
  // read it as a tag.
  EXPECT_EQ(svg.find("<pond>"), std::string::npos);

  const nlohmann::json& challenge = hello.at("challenge");
  EXPECT_EQ(challenge.at("name"), "harbour-run");
  EXPECT_EQ(challenge.at("time"), 1000);
  // False because the challenge says pass = "all".
  EXPECT_EQ(challenge.at("any"), false);
  ASSERT_EQ(challenge.at("goals").size(), 2u);
  // Compared with the parsed challenge and not with fixed words, so rewording a goal's text does
  // not break this test.
  EXPECT_EQ(challenge.at("goals")[0].at("text"), challenge_.goal.goals[0].text);
  EXPECT_EQ(challenge.at("goals")[0].at("score"), 2);
  EXPECT_EQ(challenge.at("goals")[1].at("text"), challenge_.goal.goals[1].text);
}

// Follows one run through three stages: both goals pending, the note met while the run goes on,
// then both settled by the verdict. Before the verdict is shown, frames must not contain one at
// all.
TEST_F(ViewGoalsTest, GoalsAreTickedAsTheyAreMetAndTheVerdictEndsTheRun) {
  Viewer viewer(server_.port(), origin());
  viewer.read_type("hello");
  nlohmann::json frame = nlohmann::json::parse(viewer.read_type("frame"));
  ASSERT_EQ(frame.at("goals").size(), 2u);
  EXPECT_EQ(state(frame, 0), "pending");
  EXPECT_EQ(state(frame, 1), "pending");
  EXPECT_FALSE(frame.contains("verdict"));

  // Ten packets without the note come first, so the tick seen later is due to the note and not
  // merely to time passing.
  RobotModelCommand quiet;
  drive(quiet, 10);
  RobotModelCommand a4;
  a4.note = 49;
  drive(a4, 10);
  // Frames sent before the note was played may still be waiting in the stream, so the test reads
  // on until the state changes.
  frame = frame_when(viewer, [](const nlohmann::json& f) { return state(f, 0) != "pending"; });
  EXPECT_EQ(state(frame, 0), "met");
  EXPECT_EQ(state(frame, 1), "pending") << "no bump is known only at the end";

  ChallengeVerdict verdict;
  // Judged inside with_world because it needs both the robots' setup and the record, which must
  // not grow while they are read.
  link_.with_world(link_.now(), [&](World& w) {
    verdict = challenge_judge(challenge_, w.setup().robots, recorder_.entries());
  });
  const std::string text = challenge_verdict_text(challenge_, verdict);
  server_.show_verdict(verdict, text);
  server_.show_end(0);
  // The verdict and the end are set by two calls, so a frame may show one without the other; the
  // wait is for a frame with both.
  frame = frame_when(viewer, [](const nlohmann::json& f) {
    return f.at("ended") == true && f.contains("verdict");
  });
  ASSERT_TRUE(frame.contains("verdict"));
  EXPECT_EQ(frame.at("verdict").at("passed"), true);
  EXPECT_EQ(frame.at("verdict").at("text"), text);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(text.rfind("challenge harbour-run: passed", 0), 0u) << text;
  EXPECT_EQ(state(frame, 0), "met");
  EXPECT_EQ(state(frame, 1), "met");
}

// Five packets without a note leave goal 0 missed and goal 1 met, and since all goals must pass,
// the run fails.
TEST_F(ViewGoalsTest, AMissedGoalIsShownWithWhatTheRobotDid) {
  Viewer viewer(server_.port(), origin());
  viewer.read_type("hello");
  RobotModelCommand quiet;
  drive(quiet, 5);
  ChallengeVerdict verdict;
  link_.with_world(link_.now(), [&](World& w) {
    verdict = challenge_judge(challenge_, w.setup().robots, recorder_.entries());
  });
  server_.show_verdict(verdict, challenge_verdict_text(challenge_, verdict));
  server_.show_end(3);
  const nlohmann::json frame = frame_when(viewer, [](const nlohmann::json& f) {
    return f.at("ended") == true && f.contains("verdict");
  });
  // The status given to show_end reaches the page unchanged; it is separate from the verdict,
  // which has its own passed field.
  EXPECT_EQ(frame.at("status"), 3);
  EXPECT_EQ(frame.at("verdict").at("passed"), false);
  EXPECT_EQ(
      frame.at("verdict").at("text").get<std::string>().rfind("challenge harbour-run: failed: ", 0),
      0u);
  EXPECT_EQ(state(frame, 0), "missed");
  EXPECT_EQ(frame.at("goals")[0].at("detail"), "never played it");
  EXPECT_EQ(state(frame, 1), "met");
}

// Built without the fixture because no challenge or record must be set. The page still gets the
// same fields, with null for the challenge and empty lists for regions and goals, so it can read
// them without first checking that they exist.
TEST(ViewNoChallengeTest, APlainRunHasNoGoals) {
  World world(catalog_world("open", 1));
  WorldLink link(world, std::chrono::steady_clock::now());
  ViewServer server(link);
  std::string error;
  ASSERT_EQ(server.open(0, error), 1) << error;
  server.start();
  Viewer viewer(server.port(), "http://127.0.0.1:" + std::to_string(server.port()));
  const nlohmann::json hello = nlohmann::json::parse(viewer.read_type("hello"));
  EXPECT_TRUE(hello.at("challenge").is_null());
  EXPECT_TRUE(hello.at("regions").empty());
  const nlohmann::json frame = nlohmann::json::parse(viewer.read_type("frame"));
  EXPECT_TRUE(frame.at("goals").empty());
  EXPECT_FALSE(frame.contains("verdict"));
  server.finish(0);
}

}  // namespace
}  // namespace vantle::test
