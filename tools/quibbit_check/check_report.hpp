// The class's results in the formats their readers know: results.json for scripts, junit.xml for
// CI dashboards, index.html for the teacher, with each run's picture beside its row.
#pragma once

#include <string>
#include <vector>

#include "tools/quibbit_check/check_submission.hpp"

namespace vantle::check {

struct CheckReport {
  std::string challenge;  // its name
  std::string challenge_file;
  std::string isolation;  // the box the runs ran in, in words
  bool lockstep = false;
  std::vector<CheckSubmission> submissions;
};

std::string check_report_json(const CheckReport& report);
std::string check_report_junit(const CheckReport& report);
std::string check_report_html(const CheckReport& report);

// Text made safe inside XML and HTML, elements and attributes alike; characters XML cannot hold
// become U+FFFD.
std::string check_xml_escape(const std::string& text);

// Writes the three files into `dir`; 0 with `error` set when one cannot be written.
int check_report_write(const std::string& dir, const CheckReport& report, std::string& error);

}  // namespace vantle::check
