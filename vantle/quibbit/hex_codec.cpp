// Hexadecimal text codec of the Quibbit wire protocol.
#include "vantle/quibbit/hex_codec.hpp"

namespace vantle {

int32_t _hex_char_to_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 32;
}

int32_t _value_to_hex(char* buffer, int32_t start, int32_t value, int32_t byte_count) {
  int32_t position = start;
  if (buffer == nullptr) return start + 2 * (byte_count > 0 ? byte_count : 0);
  for (int32_t k = byte_count - 1; k >= 0; --k) {
    // Shifts beyond the width repeat the sign, as an arithmetic shift of a wider value would.
    const int32_t shift = 8 * k;
    const int32_t byte = (shift >= 32 ? (value < 0 ? -1 : 0) : (value >> shift)) & 0xFF;
    buffer[position++] = _HEX_DIGITS[byte >> 4];
    buffer[position++] = _HEX_DIGITS[byte & 0x0F];
  }
  return position;
}

int32_t _hex_to_value(const char* text, int32_t start, int32_t end) {
  if (text == nullptr) return 0;
  uint32_t result = 0;
  for (int32_t i = start; i < end; ++i) {
    result = result * 16u + static_cast<uint32_t>(_hex_char_to_value(text[i]));
  }
  return static_cast<int32_t>(result);
}

int32_t _hex_is_digits(const char* text, int32_t start, int32_t end) {
  if (text == nullptr) return 0;
  for (int32_t i = start; i < end; ++i) {
    if (_hex_char_to_value(text[i]) > 15) return 0;
  }
  return 1;
}

}  // namespace vantle
