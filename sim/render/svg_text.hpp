// Small helpers for writing SVG text: formatted appending, escaping, and the colours the
// picture gives LED codes.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vantle::sim {

template <class... Values>
void svg_append(std::string& out, const char* format, Values... values) {
  char buffer[512];
  const int n = std::snprintf(buffer, sizeof buffer, format, values...);
  if (n <= 0) return;
  if (static_cast<std::size_t>(n) < sizeof buffer) {
    out.append(buffer, static_cast<std::size_t>(n));
    return;
  }
  // Long point lists: format again into the output itself.
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(n) + 1);
  std::snprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, values...);
  out.resize(at + static_cast<std::size_t>(n));
}

inline std::string svg_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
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
      default:
        out += c;
    }
  }
  return out;
}

// How an LED colour code (bit 2 red, bit 1 green, bit 0 blue) is drawn; null when off. White
// is drawn light grey so that it shows on the white page.
inline const char* svg_led_colour(int code) {
  static const char* const kColours[] = {nullptr,   "#1f5fff", "#14b83c", "#00c3d0",
                                         "#ff1f1f", "#d63cf0", "#ffd000", "#c8c8c8"};
  if (code <= 0 || code > 7) return nullptr;
  return kColours[code];
}

// Rough width of a text in the picture's sans-serif font, for laying labels out.
inline double svg_text_width(std::string_view text, double font_size) {
  return static_cast<double>(text.size()) * font_size * 0.56;
}

}  // namespace vantle::sim
