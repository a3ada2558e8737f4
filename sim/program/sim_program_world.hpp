// The world quibbit-sim runs: one of its built-in worlds by name, or a world file.
#pragma once

#include <string>
#include <string_view>

#include "sim/world/world.hpp"

namespace vantle::sim {

// Whether a --world value names a file: it holds a '/' (or '\' on Windows) or ends in .toml.
bool sim_program_world_is_file(std::string_view value);

// A file's name without its folder and extension: the name of a world or challenge that gives
// none.
std::string sim_program_file_stem(const std::string& path);

// Reads a whole file into `text`. Returns 1, or 0 with `error` set ("FILE: why").
int sim_program_read_file(const std::string& path, std::string& text, std::string& error);

// The world for `robots` robots. Returns 1, or 0 with a one-line `error` naming the file, the
// line and what is wrong.
int sim_program_world_load(const std::string& value, int robots, WorldSetup& out,
                           std::string& error);

}  // namespace vantle::sim
