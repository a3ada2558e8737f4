// The hexadecimal codec against arbitrary text and values: digit values match an independent
// table, encoding then decoding gives the value back, and nothing reads outside its span.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "vantle/quibbit/hex_codec.hpp"

namespace {

int32_t reference_digit(unsigned char c) {
  static const char kLower[] = "0123456789abcdef";
  static const char kUpper[] = "0123456789ABCDEF";
  for (int32_t i = 0; i < 16; ++i) {
    if (c == static_cast<unsigned char>(kLower[i]) || c == static_cast<unsigned char>(kUpper[i])) {
      return i;
    }
  }
  return 32;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantle;
  // Every character of the text: its digit value, and the span checks over the whole text.
  // Exactly the input, then one byte that is no part of any span read.
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  uint32_t folded = 0;
  bool all_digits = true;
  for (size_t i = 0; i < size; ++i) {
    const int32_t expected = reference_digit(data[i]);
    check(_hex_char_to_value(static_cast<char>(data[i])) == expected);
    folded = folded * 16u + static_cast<uint32_t>(expected);
    all_digits = all_digits && expected < 16;
  }
  const auto end = static_cast<int32_t>(size);
  check(_hex_is_digits(text.data(), 0, end) == (all_digits ? 1 : 0));
  check(_hex_to_value(text.data(), 0, end) == static_cast<int32_t>(folded));

  // A value and a byte count from the input: encoded digits are upper case and decode back.
  if (size >= 5) {
    int32_t value = 0;
    std::memcpy(&value, data, sizeof value);
    const int32_t byte_count = data[4] % 6;
    char buffer[16] = {};
    check(_value_to_hex(buffer, 2, value, byte_count) == 2 + 2 * byte_count);
    for (int32_t i = 0; i < 2 * byte_count; ++i) {
      check(std::strchr("0123456789ABCDEF", buffer[2 + i]) != nullptr && buffer[2 + i] != '\0');
    }
    const int64_t mask = byte_count >= 4 ? -1 : (int64_t{1} << (8 * byte_count)) - 1;
    const uint32_t wanted = static_cast<uint32_t>(static_cast<int64_t>(value) & mask);
    if (byte_count > 0) {
      check(static_cast<uint32_t>(_hex_to_value(buffer, 2, 2 + 2 * byte_count)) == wanted);
    }
    check(buffer[0] == '\0' && buffer[1] == '\0' && buffer[2 + 2 * byte_count] == '\0');
  }
  return 0;
}
