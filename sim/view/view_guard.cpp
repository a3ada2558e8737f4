// Host and Origin checks, and the run's token.
#include "sim/view/view_guard.hpp"

#include <cctype>
#include <cstdio>
#include <random>
#include <string>

namespace vantle::sim {
namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (std::tolower(static_cast<unsigned char>(a[k])) !=
        std::tolower(static_cast<unsigned char>(b[k]))) {
      return false;
    }
  }
  return true;
}

// Whether `text` is `name` (in any case) followed by ":" and the port, compared piece by piece:
// gluing ":" in front of the number made GCC 12 warn of an overlapping copy that cannot happen.
bool names_port(std::string_view text, std::string_view name, int port) {
  if (text.size() <= name.size() || text[name.size()] != ':') return false;
  return same_ignoring_case(text.substr(0, name.size()), name) &&
         text.substr(name.size() + 1) == std::to_string(port);
}

}  // namespace

bool view_host_allowed(std::string_view host, int port) {
  return names_port(host, "127.0.0.1", port) || names_port(host, "localhost", port);
}

bool view_origin_allowed(std::string_view origin, int port) {
  return names_port(origin, "http://127.0.0.1", port) ||
         names_port(origin, "http://localhost", port);
}

std::string view_new_token() {
  std::random_device device;
  std::string token;
  for (int k = 0; k < 4; ++k) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
    token += part;
  }
  return token;
}

}  // namespace vantle::sim
