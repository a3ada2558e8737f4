// A challenge's verdict as a small JSON file, for tools that judge many runs (quibbit-check):
// {"challenge", "passed", "score", "worth", "goals": [{"name", "passed", "score", "worth",
// "why"}]}, and "stopped_at_time_limit" (simulated seconds) when the simulator ended the program.
#pragma once

#include <string>

#include "sim/challenge/challenge.hpp"
#include "sim/challenge/challenge_judge.hpp"

namespace vantle::sim {

// The verdict as JSON text.
std::string challenge_verdict_json(const Challenge& challenge, const ChallengeVerdict& verdict);

// Writes it to `path`; 1 done, 0 not.
int challenge_verdict_write(const std::string& path, const Challenge& challenge,
                            const ChallengeVerdict& verdict);

}  // namespace vantle::sim
