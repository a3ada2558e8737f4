// The verdict as a file for tools: it reads back as JSON with every goal, met or not, whatever
// characters a challenge's names hold.
#include "sim/challenge/challenge_verdict_file.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/world/world.hpp"
#include "sim/world/world_record.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

// A region whose name a JSON writer must escape: quotes, a backslash, a tab and a control byte.
const std::string kOddName = "the \"far\" \\ corner\t\x01";

Challenge read_challenge() {
  const std::string text =
      "format = 1\nname = \"odd <names>\"\npass = \"all\"\n"
      "[arena]\nwidth = 1000\nheight = 1000\n[[robots]]\nx = 100\ny = 100\n"
      "[[regions]]\nname = \"the \\\"far\\\" \\\\ corner\\t\\u0001\"\n"
      "low = [800, 0]\nhigh = [1000, 200]\n[limits]\ntime = 2\n"
      "[[goals]]\nkind = \"reach\"\nregion = \"the \\\"far\\\" \\\\ corner\\t"
      "\\u0001\"\nscore = 3\n[[goals]]\nkind = \"no_bump\"\n";
  Challenge challenge;
  std::string error;
  EXPECT_EQ(challenge_parse(text, "odd.toml", challenge, error), 1) << error;
  return challenge;
}

TEST(ChallengeVerdictFile, ReadsBackWithEveryGoalAndItsReason) {
  const Challenge challenge = read_challenge();
  std::vector<WorldRecordEntry> entries;
  for (int k = 0; k <= 100; ++k) {
    WorldRecordEntry e;
    e.time = k * 0.02;
    e.x = 100.0;
    e.y = 100.0;
    entries.push_back(e);
  }
  std::vector<WorldRobotStart> starts(1);
  starts[0].position = {100.0, 100.0};
  const ChallengeVerdict verdict = challenge_judge(challenge, starts, entries);
  const nlohmann::json json = nlohmann::json::parse(challenge_verdict_json(challenge, verdict));

  EXPECT_EQ(json["challenge"], "odd <names>");
  EXPECT_EQ(json["passed"], false);
  EXPECT_EQ(json["score"], 1.0);
  EXPECT_EQ(json["worth"], 4.0);
  ASSERT_EQ(json["goals"].size(), 2u);
  const nlohmann::json& reach = json["goals"][0];
  EXPECT_NE(reach["name"].get<std::string>().find(kOddName), std::string::npos) << reach;
  EXPECT_EQ(reach["passed"], false);
  EXPECT_EQ(reach["score"], 0.0);
  EXPECT_EQ(reach["worth"], 3.0);
  EXPECT_FALSE(reach["why"].get<std::string>().empty());
  const nlohmann::json& no_bump = json["goals"][1];
  EXPECT_EQ(no_bump["passed"], true);
  EXPECT_EQ(no_bump["score"], 1.0);
  EXPECT_EQ(no_bump["why"], "");
}

}  // namespace
}  // namespace vantle::test
