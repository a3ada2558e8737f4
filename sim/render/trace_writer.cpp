// Writing the trace as JSON Lines or CSV.
#include "sim/render/trace_writer.hpp"

#include <cmath>
#include <cstdio>

namespace vantle::sim {
namespace {

// Turns the run's records into text, one line for each. trace_write() picks the format from the
// file name, trace_text() adds the CSV header and calls append_values() for each entry, and that
// prints the values once and lays them out for either format. This table gives the CSV header and
// the JSON keys, and a name is matched to its value by position alone, so a new field needs its
// name, conversion and argument at the same place.
constexpr const char* kFields[] = {
    "time",
    "robot",
    "x",
    "y",
    "heading",
    "left_wheel",
    "right_wheel",
    "left_led",
    "right_led",
    "buzzer",
    "note",
    "tracer_mode",
    "tracer_state",
    "left_proximity",
    "right_proximity",
    "left_floor",
    "right_floor",
    "acceleration_x",
    "acceleration_y",
    "acceleration_z",
    "light",
    "temperature",
    "input_a",
    "input_b",
    "bumps",
};

// Rounded to the tenth that is written, without a "-0.0".
double tenth(double value) {
  // For -0.04, round(-0.4) gives -0.0, which equals 0.0 and so comes back as plain 0.0.
  const double rounded = std::round(value * 10.0) / 10.0;
  return rounded == 0.0 ? 0.0 : rounded;
}

// One record's values, already formatted; texts are quoted for JSON only.
void append_values(std::string& line, const WorldRecordEntry& e, bool csv) {
  char buffer[512];
  const char* quote = csv ? "" : "\"";
  const RobotModelSensors& s = e.sensors;
  std::snprintf(
      buffer, sizeof buffer,
      "%.3f|%d|%.1f|%.1f|%.1f|%d|%d|%s%s%s|%s%s%s|%.1f|%d|%d|%d|%d|%d|%d|%d|%d|%d|%d|%d|%d|%d|"
      "%d|%d",
      e.time, e.robot, tenth(e.x), tenth(e.y), tenth(e.heading), e.left_wheel, e.right_wheel, quote,
      world_record_colour(e.left_led), quote, quote, world_record_colour(e.right_led), quote,
      tenth(e.buzzer), e.note, e.tracer_mode, s.line_tracer_state, s.left_proximity,
      s.right_proximity, s.left_floor, s.right_floor, s.acceleration[0], s.acceleration[1],
      s.acceleration[2], s.light, s.temperature, s.input_a, s.input_b, e.bumps);
  // Index into kFields of the value being collected; flush() moves it on.
  std::size_t field = 0;
  std::string value;
  auto flush = [&]() {
    if (csv) {
      if (field > 0) line += ',';
      line += value;
    } else {
      line += field == 0 ? "{\"" : ",\"";
      line += kFields[field];
      line += "\":";
      line += value;
    }
    ++field;
    value.clear();
  };
  // Cutting at '|' relies on no value containing that character.
  for (const char* p = buffer; *p != '\0'; ++p) {
    if (*p == '|') {
      flush();
    } else {
      value += *p;
    }
  }
  // The last value has no '|' after it, so it is flushed here.
  flush();
  line += csv ? "\n" : "}\n";
}

}  // namespace

bool trace_is_csv(std::string_view path) {
  // Without this check, size() - 4 would wrap round for a shorter path and substr() would throw.
  if (path.size() < 4) return false;
  const std::string_view end = path.substr(path.size() - 4);
  return end == ".csv" || end == ".CSV";
}

std::string trace_text(const std::vector<WorldRecordEntry>& entries, bool csv) {
  std::string text;
  if (csv) {
    for (std::size_t k = 0; k < std::size(kFields); ++k) {
      if (k > 0) text += ',';
      text += kFields[k];
    }
    text += '\n';
  }
  for (const WorldRecordEntry& e : entries) append_values(text, e, csv);
  return text;
}

int trace_write(const std::string& path, const std::vector<WorldRecordEntry>& entries) {
  // Binary mode keeps '\n' as one byte on Windows too.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  const std::string text = trace_text(entries, trace_is_csv(path));
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Closing flushes what is still buffered, so a full disk may only show here. The file is closed
  // even after a short write.
  const bool closed = std::fclose(file) == 0;
  return written && closed ? 1 : 0;
}

}  // namespace vantle::sim
