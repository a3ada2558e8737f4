// One submission's result: the challenge's verdict on its run, or why there was none.
#pragma once

#include <string>
#include <vector>

namespace vantle::check {

struct CheckGoal {
  std::string name;
  bool passed = false;
  double score = 0.0;
  double worth = 0.0;
  std::string why;  // what happened instead, when not passed
};

struct CheckSubmission {
  std::string program;  // as given on the command line
  bool passed = false;
  double score = 0.0;
  double worth = 0.0;
  std::vector<CheckGoal> goals;
  std::string reason;   // why it failed, in a line; "" when it passed
  std::string picture;  // the run's picture, relative to the report; "" if none
  std::string output;   // what the run printed (kept up to the limit)
};

}  // namespace vantle::check
