// The verdict through nlohmann-json, so every text in it is escaped by the library.
#include "sim/challenge/challenge_verdict_file.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

namespace vantle::sim {

std::string challenge_verdict_json(const Challenge& challenge, const ChallengeVerdict& verdict) {
  nlohmann::json goals = nlohmann::json::array();
  for (const ChallengeGoalResult& goal : verdict.goals) {
    goals.push_back({{"name", goal.text},
                     {"passed", goal.met},
                     {"score", goal.score},
                     {"worth", goal.worth},
                     {"why", goal.met ? std::string() : goal.detail}});
  }
  nlohmann::json out = {{"challenge", challenge.name},
                        {"passed", verdict.passed},
                        {"score", verdict.score},
                        {"worth", verdict.worth},
                        {"goals", std::move(goals)}};
  if (verdict.stopped_at > 0.0) out["stopped_at_time_limit"] = verdict.stopped_at;
  // Replaced, not thrown at: a goal's text may come from a file in any encoding.
  return out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

int challenge_verdict_write(const std::string& path, const Challenge& challenge,
                            const ChallengeVerdict& verdict) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return 0;
  file << challenge_verdict_json(challenge, verdict);
  file.flush();
  return file ? 1 : 0;
}

}  // namespace vantle::sim
