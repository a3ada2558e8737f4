// Host and Origin checks, and the run's token.
#include "sim/view/view_guard.hpp"

#include <cctype>
#include <cstdio>
#include <random>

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

}  // namespace

bool view_host_allowed(std::string_view host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  return same_ignoring_case(host, "127.0.0.1" + suffix) ||
         same_ignoring_case(host, "localhost" + suffix);
}

bool view_origin_allowed(std::string_view origin, int port) {
  const std::string suffix = ":" + std::to_string(port);
  return same_ignoring_case(origin, "http://127.0.0.1" + suffix) ||
         same_ignoring_case(origin, "http://localhost" + suffix);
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
