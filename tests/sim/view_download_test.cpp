// The run so far as downloads from the live page, fetched over real loopback HTTP: the picture,
// the sound and the trace, each a whole file of its kind with a name to save it under, and
// nothing served but these fixed paths.
#include "sim/view/view_download.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "sim/bridge/world_link.hpp"
#include "sim/clock/sim_clock.hpp"
#include "sim/render/wav_writer.hpp"
#include "sim/view/view_server.hpp"
#include "sim/world/world.hpp"
#include "sim/world/world_record.hpp"
#include "view_test_clients.hpp"
#include "world_test_worlds.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

// Reads four bytes with the lowest first, the order RIFF uses, by starting at the highest: 24 08
// 00 00 in hex becomes 0x0824 = 2084. The caller must make sure that four bytes exist from `at`
// on.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int k = 3; k >= 0; --k) {
    // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended and spoiling the
    // higher bits where char is signed.
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
  }
  return value;
}

class ViewDownloadTest : public ::testing::Test {
 protected:
  // Time stopped, so that the world moves only as a test steps it.
  ViewDownloadTest() { clock_.set_paused(true); }

  // The recorder is attached before the first step and handed to the server before it starts, so a
  // download can cover the run from its beginning.
  void SetUp() override {
    world_.set_observer(&recorder_);
    // A second of robot 0 driving and playing A4, packet by packet.
    link_.with_world(link_.now(), [](World& w) {
      RobotModelCommand playing = wheels(30, 30);
      playing.note = 49;
      // The step comes first in each round, so the first packet passes before the robot has its
      // command. The reading comes last and is what adds the entry.
      for (int k = 0; k < 50; ++k) {
        w.step(kPacket);
        w.command(0, playing);
        w.sensors(0);
      }
    });
    server_.set_record(&recorder_);
    std::string error;
    // Port 0 lets the system choose a free port, which keeps test runs from colliding; the tests
    // then ask the server which one it got.
    ASSERT_EQ(server_.open(0, error), 1) << error;
    server_.start();
  }

  void TearDown() override {
    // The server finishes before the observer is taken away, so the record stays attached for as
    // long as pages are served.
    server_.finish(0);
    world_.set_observer(nullptr);
  }

  // Counts inside with_world, the same way in that the tests use to step the world, so the count
  // is not taken halfway through a step.
  std::size_t entries() {
    std::size_t count = 0;
    link_.with_world(link_.now(), [&](World&) { count = recorder_.entries().size(); });
    return count;
  }

  // The declaration order matters: the link is built from the world and the clock, and the server
  // from the link. Destruction runs the other way, so the server goes first and the recorder last.
  WorldRecorder recorder_;
  World world_{catalog_world("open", 1)};
  SimClock clock_;
  WorldLink link_{world_, clock_};
  ViewServer server_{link_};
};

// The saved name comes from the world's name, "open", and not from the path. A query after the
// path changes neither the answer nor the name.
TEST_F(ViewDownloadTest, EachDownloadIsAWholeFileOfItsKind) {
  struct Case {
    const char* path;
    const char* type;
    const char* file;
  };
  const Case cases[] = {
      {"/run.svg", "image/svg+xml", "open.svg"},
      {"/run.wav", "audio/wav", "open.wav"},
      {"/trace.jsonl", "application/jsonl; charset=utf-8", "open-trace.jsonl"},
      {"/run.svg?fresh=1", "image/svg+xml", "open.svg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpReply reply = http_fetch(server_.port(), c.path);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.type, c.type);
    EXPECT_EQ(reply.disposition, std::string("attachment; filename=\"") + c.file + "\"");
    ASSERT_FALSE(reply.body.empty());
  }
}

TEST_F(ViewDownloadTest, PictureIsTheRunsSvg) {
  const HttpReply reply = http_fetch(server_.port(), "/run.svg");
  EXPECT_EQ(reply.body.rfind("<?xml", 0), 0u);
  EXPECT_NE(reply.body.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  // The closing tag and its newline are 7 characters; finding them at the very end shows that the
  // picture was not cut short.
  EXPECT_EQ(reply.body.substr(reply.body.size() - 7), "</svg>\n");
  EXPECT_NE(reply.body.find("class=\"robot-path\""), std::string::npos) << "the path so far";
}

// Checks the 44-byte header against the real length. The size at offset 4 leaves out the first 8
// bytes, the one at offset 40 leaves out the whole header, and offset 24 holds the sample rate.
TEST_F(ViewDownloadTest, SoundIsARiffWaveOfTheRunSoFar) {
  const std::string wav = http_fetch(server_.port(), "/run.wav").body;
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(wav, 4), wav.size() - 8);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(wav, 24), static_cast<std::uint32_t>(WavWriter::kSampleRate));
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(u32_at(wav, 40), wav.size() - 44);
  // All of the world's time so far, and A4 sounding in it: not all silence.
  double seconds = 0.0;
  link_.with_world(link_.now(), [&](World& w) { seconds = w.time(); });
  EXPECT_GE(seconds, 1.0);
  // Dividing by 2 turns bytes into 16-bit samples of a single channel; one sample of rounding is
  // allowed.
  EXPECT_NEAR(static_cast<double>(wav.size() - 44) / 2.0, seconds * WavWriter::kSampleRate, 1.0);
  bool loud = false;
  // Looks at the high byte of each sample. A high byte of 0 or 0xff means a value from -256 to
  // 255, which counts as quiet; 1000 is 0x03e8, whose high byte 3 counts as loud.
  for (std::size_t k = 44; k + 1 < wav.size() && !loud; k += 2) {
    loud = wav[k + 1] != 0 && wav[k + 1] != '\xff';
  }
  EXPECT_TRUE(loud);
}

TEST_F(ViewDownloadTest, TraceIsOneJsonObjectPerRecordedTick) {
  // The short record of the fixture, then one long enough to be taken in several pieces.
  for (const int more : {0, 9000}) {
    SCOPED_TRACE(more);
    // The first pass adds nothing and checks the fixture's 50 entries; the second adds 9000,
    // making 9050 lines.
    link_.with_world(link_.now(), [more](World& w) {
      for (int k = 0; k < more; ++k) {
        w.step(kPacket);
        w.sensors(0);
      }
    });
    const std::string trace = http_fetch(server_.port(), "/trace.jsonl").body;
    std::istringstream lines(trace);
    std::string line;
    std::size_t count = 0;
    // Below any real time, so the first record passes the strict comparison too. Being strict,
    // that comparison also catches a record repeated where two pieces meet.
    double last_time = -1.0;
    while (std::getline(lines, line)) {
      const nlohmann::json record = nlohmann::json::parse(line);
      ASSERT_TRUE(record.is_object()) << line;
      ASSERT_EQ(record.at("robot").get<int>(), 0) << line;
      ASSERT_GT(record.at("time").get<double>(), last_time) << "in order, each once: " << line;
      last_time = record.at("time").get<double>();
      ++count;
    }
    // The clock is paused and nothing has stepped since the download, so the record still has the
    // length it had when it was fetched.
    EXPECT_EQ(count, entries());
    EXPECT_EQ(trace.back(), '\n');
  }
}

TEST_F(ViewDownloadTest, HeadGivesTheHeadersAlone) {
  const HttpReply reply = http_fetch(server_.port(), "/run.wav", net::http::verb::head);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.type, "audio/wav");
  EXPECT_EQ(reply.disposition, "attachment; filename=\"open.wav\"");
  EXPECT_TRUE(reply.body.empty());
}

// Paths must match exactly, including letter case, or they give 404. A known path with the wrong
// method gives 405, and a foreign host gives 403 even for a path that exists. No refusal may carry
// a file name.
TEST_F(ViewDownloadTest, OnlyTheFixedPathsAndTheRulesOfThePage) {
  struct Case {
    const char* path;
    net::http::verb verb;
    const char* host;  // empty: the page's own
    int status;
  };
  const Case cases[] = {
      {"/run.svg/", net::http::verb::get, "", 404},
      {"/../run.svg", net::http::verb::get, "", 404},
      {"/RUN.SVG", net::http::verb::get, "", 404},
      {"/trace.csv", net::http::verb::get, "", 404},
      {"/run.svg%00", net::http::verb::get, "", 404},
      {"/run.wav", net::http::verb::post, "", 405},
      {"/trace.jsonl", net::http::verb::get, "files.example:80", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpReply reply = http_fetch(server_.port(), c.path, c.verb, c.host);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.disposition, "");
  }
}

TEST(ViewDownloadStemTest, NamesBecomePlainFileNames) {
  // A character outside the plain set becomes one dash per byte, so the two-byte letter in the
  // last case gives two. Dots survive inside a name but not ahead of its first letter, which keeps
  // the file from being hidden or climbing directories. A name with nothing usable left falls back
  // to the default stem.
  const std::pair<const char*, const char*> cases[] = {
      {"board-tour", "board-tour"}, {"Lap 2_final.v1", "Lap-2_final.v1"},
      {"a\"b;c", "a-b-c"},          {"../../etc/x", "------etc-x"},
      {".hidden", "-hidden"},       {"", "quibbit-sim-run"},
      {"///", "quibbit-sim-run"},   {"Zo\xc3\xab", "Zo--"},
  };
  for (const auto& [name, stem] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(view_download_stem(name), stem);
  }
}

// The match is exact: a missing slash, a trailing space or a shortened ending is enough to fail.
TEST(ViewDownloadStemTest, NoOtherPathIsADownload) {
  for (const char* path : {"/run.svg", "/run.wav", "/trace.jsonl"}) {
    EXPECT_TRUE(view_download_path(path)) << path;
  }
  for (const char* path : {"/", "/view.js", "run.svg", "/run.svg ", "/trace.json", ""}) {
    EXPECT_FALSE(view_download_path(path)) << path;
  }
}

}  // namespace
}  // namespace vantle::test
