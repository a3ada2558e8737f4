// The run so far as files a viewer downloads from the live page: the picture (SVG), the sound
// (WAV) and the trace (JSON Lines), made by the same writers as --svg, --wav and --trace. Only
// these fixed paths are served; nothing from a request reaches the file system.
#pragma once

#include <string>
#include <string_view>

#include "sim/bridge/world_link.hpp"
#include "sim/world/world_record.hpp"

namespace vantle::sim {

struct ViewDownload {
  std::string type;       // Content-Type
  std::string file_name;  // offered to the browser as the name to save under
  std::string body;
};

// Whether `path` is one of the downloads' paths.
bool view_download_path(std::string_view path);

// Makes the download at `path` from the world as it is now and the run's record (null when the
// run keeps none: the trace is then empty), named after `name` (the challenge's or the world's).
// The world is copied under the link's lock and drawn without it, so the robots do not wait for
// the drawing. Returns 0 for a path that is not a download.
int view_download_make(std::string_view path, WorldLink& link, const WorldRecorder* record,
                       std::string_view name, ViewDownload& out);

// `name` made safe as a file name: letters, digits, '-', '_' and '.' kept, anything else '-'.
std::string view_download_stem(std::string_view name);

}  // namespace vantle::sim
