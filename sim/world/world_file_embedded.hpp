// The world files of worlds/, built into the program at build time: quibbit-sim's named worlds.
#pragma once

#include <span>
#include <string_view>

namespace vantle::sim {

struct WorldFileEmbedded {
  std::string_view name;  // the file's name without .toml
  std::string_view text;
};

// Sorted by name.
std::span<const WorldFileEmbedded> world_file_embedded();

}  // namespace vantle::sim
