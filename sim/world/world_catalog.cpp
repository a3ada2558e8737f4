// The named worlds: the files of worlds/ built into the program, each read once.
#include "sim/world/world_catalog.hpp"

#include <string>
#include <utility>
#include <vector>

#include "sim/world/world_file.hpp"
#include "sim/world/world_file_embedded.hpp"

namespace vantle::sim {
namespace {

struct Catalog {
  std::vector<WorldCatalogEntry> entries;
  std::vector<WorldFile> files;  // beside entries
  std::string names;
};

// The built-in files are part of the build and tested, so a file that fails to read is left
// out rather than reported to a user who cannot change it.
Catalog read_catalog() {
  Catalog catalog;
  for (const WorldFileEmbedded& embedded : world_file_embedded()) {
    WorldFile file;
    std::string error;
    if (world_file_parse(embedded.text, embedded.name, file, error) == 0) continue;
    const bool first = embedded.name == kWorldDefault;
    const WorldCatalogEntry entry{embedded.name, {}};
    if (first) {
      catalog.entries.insert(catalog.entries.begin(), entry);
      catalog.files.insert(catalog.files.begin(), std::move(file));
    } else {
      catalog.entries.push_back(entry);
      catalog.files.push_back(std::move(file));
    }
  }
  for (std::size_t k = 0; k < catalog.entries.size(); ++k) {
    catalog.entries[k].description = catalog.files[k].description;
    if (k > 0) catalog.names += ", ";
    catalog.names += catalog.entries[k].name;
  }
  return catalog;
}

const Catalog& catalog() {
  static const Catalog kCatalog = read_catalog();
  return kCatalog;
}

}  // namespace

std::span<const WorldCatalogEntry> world_catalog_entries() {
  return catalog().entries;
}

std::string_view world_catalog_names() {
  return catalog().names;
}

const WorldFile* world_catalog_file(std::string_view name) {
  const Catalog& c = catalog();
  for (std::size_t k = 0; k < c.entries.size(); ++k) {
    if (c.entries[k].name == name) return &c.files[k];
  }
  return nullptr;
}

int world_catalog_setup(std::string_view name, int robots, WorldSetup& out) {
  const WorldFile* file = world_catalog_file(name);
  if (file == nullptr) return 0;
  std::string error;
  return world_file_setup(*file, robots, out, error);
}

}  // namespace vantle::sim
