// The handshake reply parser against arbitrary lines, checked against the acceptance rule written
// out independently here: at least four comma-ended fields (five cut at most), the robot kind
// "Quibbit" and version "04" in either case, and an address field that begins with 12
// hexadecimal digits (whatever follows them). An accepted reply stores exactly those 12.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "vantle/quibbit/quibbit_handshake.hpp"
#include "vantle/transport/connector.hpp"

namespace {

std::string lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The address a well-formed reply carries, or "" when the reply is to be refused.
std::string expected_address(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (fields.size() < 5) {
    const size_t comma = line.find(',', start);
    if (comma == std::string::npos) break;
    fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
  const std::string rest = line.substr(start);
  if (fields.size() < 4 || lower(fields[1]) != "quibbit" || lower(fields[2]) != "04") return "";
  if (rest.size() < 12) return "";
  for (size_t i = 0; i < 12; ++i) {
    if (std::isxdigit(static_cast<unsigned char>(rest[i])) == 0) return "";
  }
  return rest.substr(0, 12);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The connector prints its state changes; keep the fuzzer's output readable.
  return std::freopen("/dev/null", "w", stdout) != nullptr ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantle;
  if (size >= static_cast<size_t>(CONNECTOR_LINE_SIZE)) return 0;  // the line buffer's bound
  std::vector<char> line(data, data + size);
  line.push_back('\0');
  const std::string text(line.data());
  const std::string wanted = expected_address(text);

  Connector* connector = _connector_create("Quibbit", 0, 54, '\r');
  check(connector != nullptr);
  const int32_t result = _quibbit_accept_handshake_reply(connector, line.data());
  if (wanted.empty()) {
    check(result == CONNECTOR_RESULT_NO_BRIDGE);
    check(std::strcmp(_connector_get_address(connector), "000000000000") == 0);
    check(_connector_is_connected(connector) == 0);
  } else {
    check(result == CONNECTOR_RESULT_CONNECTED);
    check(wanted == _connector_get_address(connector));
    check(_connector_is_connected(connector) == 1);
  }
  _connector_dispose(connector);
  return 0;
}
