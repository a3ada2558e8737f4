// Writing the reports. JSON goes through nlohmann-json; XML and HTML text through one escape.
#include "tools/quibbit_check/check_report.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace vantle::check {
namespace {

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Each report takes its failure count from here, so the totals agree with the per-program results.
std::size_t failures(const CheckReport& report) {
  std::size_t count = 0;
  for (const CheckSubmission& s : report.submissions) count += s.passed ? 0 : 1;
  return count;
}

// The decoded code point at `i` and its length, or length 0 when the bytes are not UTF-8.
std::size_t utf8_at(const std::string& text, std::size_t i, unsigned& code) {
  // Goes through unsigned char because a plain char may be negative for bytes from 0x80 up, which
  // would upset the shifts and comparisons.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned c = byte(i);
  // The lead byte's high bits give the length: 0xC3 shifted right by 5 is 6, so two bytes. A
  // continuation byte, or one from 0xF8 up, matches no pattern and gives 0.
  std::size_t length = c < 0x80           ? 1
                       : (c >> 5) == 0x6  ? 2
                       : (c >> 4) == 0xE  ? 3
                       : (c >> 3) == 0x1E ? 4
                                          : 0;
  // Also refuses a sequence cut off by the end of the text, so the loop below never reads past it.
  if (length == 0 || i + length > text.size()) return 0;
  // Drops the length bits from the lead byte: for two bytes the mask is 0x1F, for three 0x0F, for
  // four 0x07.
  code = length == 1 ? c : c & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: 0xC3 0xA9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by length, the smallest code point that needs that many bytes. 0xC0 0xAF would decode
  // to 0x2F, below 0x80, and is refused as overlong. Surrogates and values past 0x10FFFF are
  // refused too; code may already be set then, so callers must go by the length.
  static constexpr unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool file_write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // Flushed before the state is tested, so that an error in writing buffered text is seen. A file
  // that could not be opened gives false as well.
  file.flush();
  return static_cast<bool>(file);
}

}  // namespace

// Makes text fit for XML and HTML, both between tags and inside quoted attributes. Apply it once
// to each piece of raw text: a second pass would turn "&amp;" into "&amp;amp;".
std::string check_xml_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    unsigned code = 0;
    const std::size_t length = utf8_at(text, i, code);
    if (length == 0) {
      // Bytes that are not UTF-8 become U+FFFD, the replacement character. Moving on by one byte
      // lets a valid character right after a bad byte still be read.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // These are the characters XML 1.0 permits. Others, such as NUL or the escape character in
    // coloured terminal output, may not appear even as references, so they are replaced.
    const bool allowed = code == 0x9 || code == 0xA || code == 0xD ||
                         (code >= 0x20 && code <= 0xD7FF) || (code >= 0xE000 && code <= 0xFFFD) ||
                         code >= 0x10000;
    switch (code) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        // The numeric form is used because &apos; is not defined in HTML 4, while this one works
        // in XML and HTML.
        out += "&#39;";
        break;
      default:
        if (allowed) {
          // Copies the original bytes, so multi-byte characters pass through unchanged.
          out.append(text, i, length);
        } else {
          out += "\xEF\xBF\xBD";
        }
    }
    i += length;
  }
  return out;
}

// Strings go in raw, since the JSON library does its own escaping; check_xml_escape here would put
// entities into the data.
std::string check_report_json(const CheckReport& report) {
  nlohmann::json submissions = nlohmann::json::array();
  for (const CheckSubmission& s : report.submissions) {
    nlohmann::json goals = nlohmann::json::array();
    for (const CheckGoal& g : s.goals) {
      goals.push_back({{"name", g.name},
                       {"passed", g.passed},
                       {"score", g.score},
                       {"worth", g.worth},
                       {"why", g.why}});
    }
    // A submission without a picture gets null rather than an empty string, so a reader can tell
    // that there is none.
    submissions.push_back(
        {{"program", s.program},
         {"passed", s.passed},
         {"score", s.score},
         {"worth", s.worth},
         {"goals", std::move(goals)},
         {"reason", s.reason},
         {"picture", s.picture.empty() ? nlohmann::json() : nlohmann::json(s.picture)},
         {"output", s.output}});
  }
  // The overall passed is true when nothing failed, which includes a report with no submissions.
  const nlohmann::json out = {
      {"challenge", report.challenge},   {"challenge_file", report.challenge_file},
      {"isolation", report.isolation},   {"lockstep", report.lockstep},
      {"passed", failures(report) == 0}, {"submissions", std::move(submissions)}};
  // A program may print bytes that are not UTF-8, and by default dump throws on them. The replace
  // handler writes U+FFFD instead, so the report is still produced.
  return out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Each submission becomes one test case, and a failed one holds a failure element. errors is fixed
// at 0 because runs that could not start or crashed are counted as failures too.
std::string check_report_junit(const CheckReport& report) {
  const std::string suite = check_xml_escape(report.challenge);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<testsuites name=\"quibbit-check\" tests=\"" + std::to_string(report.submissions.size()) +
         "\" failures=\"" + std::to_string(failures(report)) + "\">\n";
  xml += "  <testsuite name=\"" + suite + "\" tests=\"" +
         std::to_string(report.submissions.size()) + "\" failures=\"" +
         std::to_string(failures(report)) + "\" errors=\"0\">\n";
  xml += "    <properties><property name=\"isolation\" value=\"" +
         check_xml_escape(report.isolation) + "\"/></properties>\n";
  for (const CheckSubmission& s : report.submissions) {
    xml +=
        "    <testcase classname=\"" + suite + "\" name=\"" + check_xml_escape(s.program) + "\">\n";
    if (!s.passed) {
      // Lists the met goals as well as the missed ones; "met:" is padded to the width of "not
      // met:" so the names line up.
      std::string detail = "score " + number(s.score) + " of " + number(s.worth) + "\n";
      for (const CheckGoal& g : s.goals) {
        detail += (g.passed ? "met:     " : "not met: ") + g.name;
        if (!g.passed && !g.why.empty()) detail += ": " + g.why;
        detail += "\n";
      }
      // The detail is put together raw and escaped here as a whole, so its parts must not be
      // escaped earlier.
      xml += "      <failure message=\"" + check_xml_escape(s.reason) + "\">" +
             check_xml_escape(detail) + "</failure>\n";
    }
    // Output is kept for passed programs too.
    if (!s.output.empty()) {
      xml += "      <system-out>" + check_xml_escape(s.output) + "</system-out>\n";
    }
    xml += "    </testcase>\n";
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

// Every text that comes from the report is escaped before it joins the markup; numbers and fixed
// words go in as they are. The links are relative, so the page has to stay beside the other two
// reports and the picture folder.
std::string check_report_html(const CheckReport& report) {
  const std::string name = check_xml_escape(report.challenge);
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>" +
      name +
      ": the class's runs</title>\n<style>\n"
      "body{font-family:sans-serif;margin:1.5em}table{border-collapse:collapse}\n"
      "td,th{border:1px solid #bbb;padding:.4em;vertical-align:top;text-align:left}\n"
      ".passed{color:#176d1c;font-weight:bold}.failed{color:#a4161a;font-weight:bold}\n"
      "img{width:320px;background:#fff}pre{max-width:40em;max-height:12em;overflow:auto}\n"
      "</style>\n</head>\n<body>\n";
  html += "<h1>Challenge " + name + "</h1>\n";
  html += "<p>" + std::to_string(report.submissions.size() - failures(report)) + " of " +
          std::to_string(report.submissions.size()) +
          " passed. Each program ran apart (isolation: " + check_xml_escape(report.isolation) +
          (report.lockstep ? ", in lockstep" : "") + ")" +
          ". Machine-readable: <a href=\"results.json\">results.json</a>, "
          "<a href=\"junit.xml\">junit.xml</a>.</p>\n";
  html +=
      "<table>\n<tr><th>Program</th><th>Result</th><th>Score</th><th>Goals</th>"
      "<th>Picture</th></tr>\n";
  for (const CheckSubmission& s : report.submissions) {
    // Each choice supplies the end of the class attribute and the visible word together, so the
    // colour and the word cannot differ.
    html += "<tr><td>" + check_xml_escape(s.program) + "</td><td><span class=\"" +
            (s.passed ? "passed\">passed" : "failed\">failed") + "</span>";
    if (!s.reason.empty()) html += "<br>" + check_xml_escape(s.reason);
    if (!s.output.empty()) {
      html += "<details><summary>output</summary><pre>" + check_xml_escape(s.output) +
              "</pre></details>";
    }
    html += "</td><td>" + number(s.score) + " of " + number(s.worth) + "</td><td><ul>";
    for (const CheckGoal& g : s.goals) {
      // The std::string is needed because two plain literals cannot be joined with +.
      html += std::string("<li>") + (g.passed ? "met: " : "not met: ") + check_xml_escape(g.name);
      if (!g.passed && !g.why.empty()) html += " (" + check_xml_escape(g.why) + ")";
      html += "</li>";
    }
    html += "</ul></td><td>";
    if (!s.picture.empty()) {
      // The link is built from runs_link, for example "runs/1.svg", and serves as both the image
      // and the full-size target.
      const std::string link = check_xml_escape(s.picture);
      html += "<a href=\"" + link + "\"><img src=\"" + link + "\" alt=\"the run of " +
              check_xml_escape(s.program) + "\"></a>";
    } else {
      html += "no picture";
    }
    html += "</td></tr>\n";
  }
  html += "</table>\n</body>\n</html>\n";
  return html;
}

// Writes into an existing folder: opening a file does not create dir. Returns 1, or 0 with error
// naming the file that could not be written.
int check_report_write(const std::string& dir, const CheckReport& report, std::string& error) {
  const std::filesystem::path base(dir);
  // All three texts are built before the first file is opened, so an exception while building one
  // leaves earlier reports untouched.
  const std::pair<const char*, std::string> files[] = {{"results.json", check_report_json(report)},
                                                       {"junit.xml", check_report_junit(report)},
                                                       {"index.html", check_report_html(report)}};
  for (const auto& [name, text] : files) {
    if (!file_write(base / name, text)) {
      // Stops at the first failure; files already written stay, so the folder may then hold new
      // and old reports side by side.
      error = "cannot write " + (base / name).string();
      return 0;
    }
  }
  return 1;
}

}  // namespace vantle::check
