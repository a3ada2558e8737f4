// Finding and reading the world quibbit-sim runs.
#include "sim/program/sim_program_world.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "sim/world/world_catalog.hpp"
#include "sim/world/world_file.hpp"

namespace vantle::sim {
namespace {

// Turns the value that names a world into a WorldSetup, either through the built-in catalogue or
// by reading, parsing and setting up a file. sim_program_world_load picks the route from the
// spelling of the value alone, without asking the disk. On the file route each stage feeds the
// next, and the first to return 0 ends the load.
constexpr long kLargestFile = 1L << 20;  // a world is a page of text, not a megabyte

}  // namespace

std::string sim_program_file_stem(const std::string& path) {
  return std::filesystem::path(path).stem().string();
}

bool sim_program_world_is_file(std::string_view value) {
  // The size test comes first: for a shorter value size() - 5 would wrap round and substr would
  // throw.
  const bool toml = value.size() >= 5 && value.substr(value.size() - 5) == ".toml";
#ifdef _WIN32
  if (value.find('\\') != std::string_view::npos) return true;
#endif
  return toml || value.find('/') != std::string_view::npos;
}

int sim_program_read_file(const std::string& path, std::string& text, std::string& error) {
  // Cleared so that a failing fopen that sets no errno is reported as ENOENT, not as some earlier
  // error.
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = path + ": " + std::generic_category().message(errno != 0 ? errno : ENOENT);
    return 0;
  }
  std::string content;
  char buffer[4096];
  std::size_t got = 0;
  bool failed = false;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    content.append(buffer, got);
    // Tested after each append, so an endless input stops within one buffer of the limit.
    if (static_cast<long>(content.size()) > kLargestFile) break;
  }
  failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    error = path + ": cannot be read";
    return 0;
  }
  if (static_cast<long>(content.size()) > kLargestFile) {
    error = path + ": larger than a megabyte, so no world file";
    return 0;
  }
  // Assigned only here, so a failed read leaves the caller's text as it was.
  text = std::move(content);
  return 1;
}

int sim_program_world_load(const std::string& value, int robots, WorldSetup& out,
                           std::string& error) {
  if (!sim_program_world_is_file(value)) {
    if (world_catalog_setup(value, robots, out) == 0) {
      error = "no world \"" + value + "\" for " + std::to_string(robots) + " robots";
      return 0;
    }
    return 1;
  }
  std::string text;
  if (sim_program_read_file(value, text, error) == 0) return 0;
  WorldFile file;
  if (world_file_parse(text, value, file, error) == 0) return 0;
  if (file.name.empty()) file.name = sim_program_file_stem(value);
  return world_file_setup(file, robots, out, error, value);
}

}  // namespace vantle::sim
