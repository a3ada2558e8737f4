// Upper-case hexadecimal text codec of the Quibbit wire protocol: two digits per byte, most
// significant byte first.
#pragma once

#include <cstdint>

namespace vantle {

// The digits the encoder writes; the decoder also accepts lower case.
inline constexpr char _HEX_DIGITS[] = "0123456789ABCDEF";

// Value of one hex digit (either case); 32 for any other character.
int32_t _hex_char_to_value(char c);

// Writes byte_count bytes of value (byte k = (value >> 8k) & 0xFF, arithmetic shift) as two
// digits each, most significant first, from start on; no terminator. Returns start + 2 * count.
int32_t _value_to_hex(char* buffer, int32_t start, int32_t value, int32_t byte_count);

// Folds text[start, end) as hex digits (a non-digit counts 32) into an int. The result wraps
// modulo 2^32 rather than overflowing for over-long spans.
int32_t _hex_to_value(const char* text, int32_t start, int32_t end);

// 1 when every character of text[start, end) is a hex digit, else 0.
int32_t _hex_is_digits(const char* text, int32_t start, int32_t end);

}  // namespace vantle
