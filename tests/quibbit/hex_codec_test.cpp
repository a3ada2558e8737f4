// The hex codec against hand-worked values, including the damaged-digit cases.
#include "vantle/quibbit/hex_codec.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantle::test {
namespace {

// Every character here that is not a hex digit maps to 32, above the 0 to 15 that real digits
// give.
TEST(HexCodec, CharValues) {
  const struct {
    char c;
    int32_t value;
  } cases[] = {{'0', 0},  {'9', 9},  {'A', 10}, {'F', 15},  {'a', 10}, {'f', 15},
               {'G', 32}, {'g', 32}, {' ', 32}, {'\r', 32}, {'-', 32}, {'\0', 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.c));
    EXPECT_EQ(_hex_char_to_value(c.c), c.value);
  }
}

// Low bytes are kept and high ones dropped, so 0x1234 in one byte is "34"; past four bytes the
// sign fills in, so -2 in five starts with FF.
TEST(HexCodec, EncodesBytesMostSignificantFirst) {
  const struct {
    int32_t value;
    int32_t bytes;
    const char* text;
  } cases[] = {
      {-100, 1, "9C"},       {100, 1, "64"},  {0x1234, 1, "34"},
      {44000, 3, "00ABE0"},  {-1, 2, "FFFF"}, {0x7FFFFFFF, 4, "7FFFFFFF"},
      {-2, 5, "FFFFFFFFFE"}, {0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The zero fill terminates the text: the longest case ends at 3 + 10 = 13, inside the 16.
    char buffer[16] = {};
    EXPECT_EQ(_value_to_hex(buffer, 3, c.value, c.bytes), 3 + 2 * c.bytes);
    EXPECT_EQ(std::string(buffer + 3), c.text);
  }
}

// A damaged digit still counts as 32, so "G0" gives 32 × 16 + 0 = 512, and nine F digits keep just
// 32 bits, -1.
TEST(HexCodec, DecodesSpansWithEndAsIndex) {
  const struct {
    const char* text;
    int32_t start;
    int32_t end;
    int32_t value;
  } cases[] = {
      {"xxC0", 2, 4, 0xC0}, {"FFFF", 0, 4, 0xFFFF}, {"0123", 0, 4, 291},     {"ab", 0, 2, 0xAB},
      {"G0", 0, 2, 512},    {"12", 1, 1, 0},        {"FFFFFFFFF", 0, 9, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(_hex_to_value(c.text, c.start, c.end), c.value);
  }
  EXPECT_EQ(_hex_to_value(nullptr, 0, 2), 0);
}

TEST(HexCodec, DigitCheckFlagsDamage) {
  EXPECT_EQ(_hex_is_digits("00aF9", 0, 5), 1);
  EXPECT_EQ(_hex_is_digits("00G0", 0, 4), 0);
  // Only index 3 is examined, so the G before it does not matter.
  EXPECT_EQ(_hex_is_digits("00G0", 3, 4), 1);
  EXPECT_EQ(_hex_is_digits(nullptr, 0, 1), 0);
}

}  // namespace
}  // namespace vantle::test
