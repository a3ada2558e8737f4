// Drawing, mixing or listing the run so far for a download.
#include "sim/view/view_download.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "sim/render/svg_writer.hpp"
#include "sim/render/trace_writer.hpp"
#include "sim/render/wav_writer.hpp"

namespace vantle::sim {
namespace {

constexpr std::string_view kPicture = "/run.svg";
constexpr std::string_view kSound = "/run.wav";
constexpr std::string_view kTrace = "/trace.jsonl";
constexpr std::size_t kTracePiece = 4096;  // record entries taken under the lock at a time

}  // namespace

bool view_download_path(std::string_view path) {
  return path == kPicture || path == kSound || path == kTrace;
}

std::string view_download_stem(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const auto alnum = [](char d) {
      return (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') || (d >= '0' && d <= '9');
    };
    // A dot only after a letter or digit: no hidden files, no "..".
    const bool plain =
        alnum(c) || c == '-' || c == '_' || (c == '.' && !out.empty() && alnum(out.back()));
    out += plain ? c : '-';
  }
  if (out.find_first_not_of('-') == std::string::npos) return "quibbit-sim-run";
  return out;
}

int view_download_make(std::string_view path, WorldLink& link, const WorldRecorder* record,
                       std::string_view name, ViewDownload& out) {
  if (!view_download_path(path)) return 0;
  const std::string stem = view_download_stem(name);
  if (path == kTrace) {
    out.type = "application/jsonl; charset=utf-8";
    out.file_name = stem + "-trace.jsonl";
    out.body.clear();
    // A piece at a time, so that a long record neither holds the robots up nor is copied whole;
    // the record only grows, and JSON Lines has no header, so the pieces join up.
    std::vector<WorldRecordEntry> piece;
    std::size_t from = 0;
    std::size_t end = 0;
    if (record != nullptr)
      link.with_world(link.now(), [&](World&) { end = record->entries().size(); });
    while (from < end) {
      link.with_world(link.now(), [&](World&) {
        const auto& entries = record->entries();
        const std::size_t to = std::min(end, from + kTracePiece);
        piece.assign(entries.begin() + static_cast<std::ptrdiff_t>(from),
                     entries.begin() + static_cast<std::ptrdiff_t>(to));
        from = to;
      });
      out.body += trace_text(piece, false);
    }
    return 1;
  }
  std::optional<World> copy;
  link.with_world(link.now(), [&](World& world) {
    copy.emplace(world);
    copy->set_observer(nullptr);
  });
  if (path == kPicture) {
    out.type = "image/svg+xml";
    out.file_name = stem + ".svg";
    out.body = SvgWriter(*copy).text();
  } else {
    out.type = "audio/wav";
    out.file_name = stem + ".wav";
    out.body = WavWriter(*copy).bytes();
  }
  return 1;
}

}  // namespace vantle::sim
