// The line reader fed arbitrary bytes in arbitrary chunks through an in-process fake port, with
// the monotonic clock under the target's control: every line handed out is a real input line,
// whole and in order, and no input line that fits the caller's buffer is lost (it is handed out
// or still held for the next call).
//
// Input: one byte for the caller's buffer size, then chunks of one length byte and that many
// bytes; after each chunk the reader is called one to four times (the top bits of the length
// byte) and the clock moves on.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fake_port.hpp"
#include "fuzz/fuzz_check.hpp"
#include "vantle/platform/clock.hpp"
#include "vantle/transport/serial.hpp"

namespace {

using vantle::fuzz::fake_clock;
using vantle::fuzz::fake_now;

constexpr char kDelimiter = '\r';

// The complete lines of `bytes` (each with its delimiter).
std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at = bytes.find(kDelimiter); at != std::string::npos;
       at = bytes.find(kDelimiter, start)) {
    lines.push_back(bytes.substr(start, at + 1 - start));
    start = at + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantle;
  if (size < 1) return 0;
  _clock_set_monotonic_source(fake_clock);
  fuzz::FakePort& port = fuzz::fake_port();
  port.reset();
  const int32_t destination_size = 2 + data[0];
  Serial* serial = _serial_create();
  check(serial != nullptr && _serial_open(serial, "fake", 115200, 3) == 1);

  std::vector<std::string> handed;
  std::vector<char> destination(static_cast<size_t>(destination_size));
  size_t at = 1;
  while (at < size) {
    const size_t length = data[at] & 0x3F;
    const int calls = 1 + (data[at] >> 6);
    ++at;
    const size_t take = length < size - at ? length : size - at;
    port.release(data + at, take);
    at += take;
    for (int call = 0; call < calls; ++call) {
      const int32_t got =
          _serial_read_string_until(serial, destination.data(), destination_size, kDelimiter);
      fake_now += 0.005;
      if (got == 0) continue;
      check(got > 0 && got < destination_size);
      check(destination[static_cast<size_t>(got) - 1] == kDelimiter);
      check(destination[static_cast<size_t>(got)] == '\0');
      handed.emplace_back(destination.data(), static_cast<size_t>(got));
    }
  }

  // Handed-out lines, then the complete lines still held, are the input's lines in order. A line
  // too long for the caller, or one that went on without a delimiter past the pending bound, may
  // be dropped; a line that fits only when the held lines overflowed, and each such drop counted.
  std::vector<std::string> delivered = handed;
  for (const std::string& held : lines_of(std::string(serial->buffer, serial->count))) {
    delivered.push_back(held);
  }
  size_t next = 0;
  uint32_t fitting_lost = 0;
  for (const std::string& line : lines_of(port.incoming)) {
    const bool fits = line.size() < static_cast<size_t>(destination_size) &&
                      line.size() <= static_cast<size_t>(SERIAL_MAX_PENDING_BYTES);
    if (next < delivered.size() && delivered[next] == line) {
      ++next;
    } else if (fits) {
      ++fitting_lost;
    }
  }
  check(next == delivered.size());  // nothing was handed out that was not an input line
  check(fitting_lost <= serial->dropped_lines.load());

  _serial_dispose(serial);
  _clock_set_monotonic_source(nullptr);
  return 0;
}
