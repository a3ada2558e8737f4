// Swapping the characters toml++ cannot classify for private-use ones, and back.
#include "sim/world/world_file_text.hpp"

namespace vantle::sim {
namespace {

struct Range {
  char32_t first;
  char32_t last;
  char32_t swapped;  // where `first` goes
  char32_t keep;     // the one character of the range the parser does know
};

// The ranges without an answer, and private-use places whose answer is "not white space".
constexpr Range kRanges[] = {
    {0x00A0, 0x0499, 0xE000, 0x00A0},
    {0x2C6E, 0x3067, 0xE400, 0x3000},
    {0xFB26, 0xFEFF, 0xE800, 0xFEFF},
};
constexpr char32_t kSwapFirst = 0xE000;
constexpr char32_t kSwapLast = 0xEBFF;

// Decodes a well-formed two- or three-byte UTF-8 sequence at `p`; 0 for anything else, which
// is left to the parser as it is.
char32_t decode(std::string_view text, std::size_t p, std::size_t& length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[p + k]); };
  const auto follows = [&](std::size_t k) {
    return p + k < text.size() && (byte(k) & 0xC0) == 0x80;
  };
  if ((byte(0) & 0xE0) == 0xC0 && follows(1)) {
    const char32_t c = static_cast<char32_t>(((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F));
    length = 2;
    return c >= 0x80 ? c : 0;
  }
  if ((byte(0) & 0xF0) == 0xE0 && follows(1) && follows(2)) {
    const char32_t c = static_cast<char32_t>(((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) |
                                             (byte(2) & 0x3F));
    length = 3;
    return c >= 0x800 && (c < 0xD800 || c > 0xDFFF) ? c : 0;
  }
  return 0;
}

void encode(char32_t c, std::string& out) {
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

template <typename Swap>
std::string swap_all(std::string_view text, Swap swap) {
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t p = 0; p < text.size();) {
    std::size_t length = 1;
    const char32_t c = static_cast<unsigned char>(text[p]) >= 0x80 ? decode(text, p, length) : 0;
    const char32_t swapped = c != 0 ? swap(c) : 0;
    if (swapped != 0) {
      encode(swapped, out);
    } else {
      out.append(text.substr(p, length));
    }
    p += length;
  }
  return out;
}

}  // namespace

int world_file_text_guard(std::string_view text, std::string& out, int& line) {
  line = 1;
  for (std::size_t p = 0; p < text.size();) {
    std::size_t length = 1;
    if (text[p] == '\n') ++line;
    const char32_t c = static_cast<unsigned char>(text[p]) >= 0x80 ? decode(text, p, length) : 0;
    if (c >= kSwapFirst && c <= kSwapLast) return 0;
    p += length;
  }
  out = swap_all(text, [](char32_t c) -> char32_t {
    for (const Range& r : kRanges) {
      if (c >= r.first && c <= r.last && c != r.keep) return r.swapped + (c - r.first);
    }
    return 0;
  });
  return 1;
}

std::string world_file_text_restore(std::string_view text) {
  return swap_all(text, [](char32_t c) -> char32_t {
    for (const Range& r : kRanges) {
      if (c >= r.swapped && c <= r.swapped + (r.last - r.first)) return r.first + (c - r.swapped);
    }
    return 0;
  });
}

}  // namespace vantle::sim
