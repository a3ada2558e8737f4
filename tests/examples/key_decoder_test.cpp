// Key presses as a terminal sends them must reach the keyboard examples as the key codes of
// Windows' _getch, and no byte of an escape sequence may pass for a plain key.
#include "examples/key_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantle::test {
namespace {

using namespace examples;

// Feeds the decoder from a fixed byte string; the string's end acts both as "no byte within the
// time-out" and as the end of the input.
std::vector<int> decode_all(const std::string& bytes) {
  std::size_t position = 0;
  auto read_byte = [&](int) -> int {
    if (position >= bytes.size()) return -1;
    return static_cast<unsigned char>(bytes[position++]);
  };
  KeyDecoder decoder;
  std::vector<int> codes;
  for (int code = decoder.next(read_byte); code >= 0; code = decoder.next(read_byte)) {
    codes.push_back(code);
    if (codes.size() > bytes.size() * 2 + 2) break;  // a decoder that never ends
  }
  return codes;
}

struct Case {
  const char* what;
  std::string bytes;
  std::vector<int> codes;
};

TEST(KeyDecoder, GivesTheCodesOfGetch) {
  const Case cases[] = {
      {"plain letters, space and capitals", "aH ;'", {97, 72, 32, 59, 39}},
      {"up arrow", "\x1b[A", {224, 72}},
      {"down arrow", "\x1b[B", {224, 80}},
      {"right arrow", "\x1b[C", {224, 77}},
      {"left arrow", "\x1b[D", {224, 75}},
      {"arrows in application cursor mode", "\x1bOA\x1bOD", {224, 72, 224, 75}},
      {"arrow keys held down", "\x1b[A\x1b[A\x1b[B", {224, 72, 224, 72, 224, 80}},
      {"Home is not H", "\x1b[H", {224, 71}},
      {"End is not F", "\x1bOF", {224, 79}},
      {"editing keys",
       "\x1b[3~\x1b[2~\x1b[5~\x1b[6~\x1b[1~\x1b[4~",
       {224, 83, 224, 82, 224, 73, 224, 81, 224, 71, 224, 79}},
      {"arrow with an explicit 1 parameter", "\x1b[1A", {224, 72}},
      {"Ctrl+Up is swallowed whole", "\x1b[1;5Aa", {97}},
      {"Ctrl+Home is swallowed whole, not read as H", "\x1b[1;5H", {}},
      {"function keys are swallowed whole", "\x1bOP\x1b[15~\x1b[24~s", {115}},
      {"a lone escape", "\x1b", {27}},
      {"escape then a key (Alt+key)", "\x1bx", {27, 120}},
      {"escape twice, then an arrow", "\x1b\x1b[A", {27, 224, 72}},
      {"escape and bracket typed by hand", "\x1b[", {27, 91}},
      {"a sequence cut short by the end of input", "\x1b[15", {}},
      {"a sequence cut short by another escape", "\x1b[1\x1b[C", {224, 77}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_all(c.bytes), c.codes);
  }
}

TEST(KeyDecoder, WaitsForEverOnlyForTheFirstByteOfAKey) {
  // The first byte of a key may take as long as the user likes; the rest of an escape sequence
  // must come within the sequence time-out, or a lone ESC would block until the next key.
  const std::string bytes = "a\x1b[Cb\x1b";
  std::size_t position = 0;
  std::vector<int> timeouts;
  auto read_byte = [&](int timeout_ms) -> int {
    timeouts.push_back(timeout_ms);
    if (position >= bytes.size()) return -1;
    return static_cast<unsigned char>(bytes[position++]);
  };
  KeyDecoder decoder;
  EXPECT_EQ(decoder.next(read_byte), 97);
  EXPECT_EQ(decoder.next(read_byte), 224);
  EXPECT_EQ(decoder.next(read_byte), 77);
  EXPECT_EQ(decoder.next(read_byte), 98);
  EXPECT_EQ(decoder.next(read_byte), 27);
  const std::vector<int> expected = {-1, -1, KEY_SEQUENCE_TIMEOUT_MS, KEY_SEQUENCE_TIMEOUT_MS,
                                     -1, -1, KEY_SEQUENCE_TIMEOUT_MS};
  EXPECT_EQ(timeouts, expected);
}

}  // namespace
}  // namespace vantle::test
