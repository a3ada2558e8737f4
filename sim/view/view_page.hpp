// The live page's files (HTML, CSS, JavaScript from sim/view/page/), built into the program so
// that nothing is read from disk while it runs.
#pragma once

#include <span>
#include <string_view>

namespace vantle::sim {

struct ViewPageFile {
  std::string_view path;  // as requested, "/" for the page itself
  std::string_view type;  // Content-Type
  std::string_view body;
};

std::span<const ViewPageFile> view_page_files();

}  // namespace vantle::sim
