// The run's record as a file for a teacher's own scripts: JSON Lines (one object per line), or
// CSV with a header line when the file name ends in .csv. Both have the same fields in the same
// order (docs/simulator.md, "The trace"); numbers are written the same way on every machine,
// so a repeatable run gives the same file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/world/world_record.hpp"

namespace vantle::sim {

// Whether a trace file name asks for CSV.
bool trace_is_csv(std::string_view path);

// The lines of a trace: CSV starts with its header line. Each line ends in '\n'.
std::string trace_text(const std::vector<WorldRecordEntry>& entries, bool csv);

// Writes the trace file. Returns 1, or 0 when the file cannot be written.
int trace_write(const std::string& path, const std::vector<WorldRecordEntry>& entries);

}  // namespace vantle::sim
