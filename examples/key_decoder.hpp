// Turns the bytes a terminal sends for key presses into the key codes of Windows' _getch: plain
// keys give their byte; the arrow keys and the editing keys, which a terminal sends as escape
// sequences (ESC [ A, ESC O A, ESC [ 3 ~, ...), give the prefix 224 followed by their key code.
// Sequences without such a code (function keys, keys with modifiers) are consumed whole and give
// nothing, so none of their bytes can pass for a plain key (ESC [ H, the Home key, must not read
// as H). A lone ESC, one not followed by a byte within a short time, gives 27.
#pragma once

namespace vantle::examples {

inline constexpr int KEY_ESCAPE = 27;
inline constexpr int KEY_PREFIX = 224;
inline constexpr int KEY_UP = 72;
inline constexpr int KEY_LEFT = 75;
inline constexpr int KEY_RIGHT = 77;
inline constexpr int KEY_DOWN = 80;
// How long the rest of an escape sequence may take to arrive after its first byte.
inline constexpr int KEY_SEQUENCE_TIMEOUT_MS = 100;

class KeyDecoder {
 public:
  // read_byte(timeout_ms) gives the next input byte (0 to 255), or -1 when none came within
  // timeout_ms (a negative timeout waits for ever) or the input has ended. Returns the next key
  // code, or -1 once the input has ended.
  template <typename ReadByte>
  int next(ReadByte&& read_byte) {
    if (pending_code_ >= 0) {
      const int code = pending_code_;
      pending_code_ = -1;
      return code;
    }
    for (;;) {
      int first = pushed_back_;
      pushed_back_ = -1;
      if (first < 0) first = read_byte(-1);
      if (first != KEY_ESCAPE) return first;

      const int introducer = read_byte(KEY_SEQUENCE_TIMEOUT_MS);
      if (introducer < 0) return KEY_ESCAPE;
      if (introducer != '[' && introducer != 'O') {
        // ESC followed by another key (Alt+key, or ESC pressed twice): both count as keys.
        pushed_back_ = introducer;
        return KEY_ESCAPE;
      }

      char parameters[16];
      int length = 0;
      int final_byte = -1;
      bool complete = false;
      for (;;) {
        const int byte = read_byte(KEY_SEQUENCE_TIMEOUT_MS);
        if (byte < 0) break;
        if (byte >= 0x20 && byte <= 0x3F) {
          if (length < static_cast<int>(sizeof parameters)) {
            parameters[length++] = static_cast<char>(byte);
          }
          continue;
        }
        if (byte >= 0x40 && byte <= 0x7E) {
          final_byte = byte;
          complete = true;
        } else {
          // A control byte cuts the sequence short; it starts the next key.
          pushed_back_ = byte;
        }
        break;
      }
      if (!complete && length == 0 && pushed_back_ < 0) {
        // ESC and '[' or 'O' typed by hand, nothing after them.
        pushed_back_ = introducer;
        return KEY_ESCAPE;
      }
      if (!complete) continue;
      const int code = extended_code(introducer, parameters, length, final_byte);
      if (code > 0) {
        pending_code_ = code;
        return KEY_PREFIX;
      }
    }
  }

 private:
  static bool parameters_are(const char* parameters, int length, const char* text) {
    int i = 0;
    for (; text[i] != '\0'; ++i) {
      if (i >= length || parameters[i] != text[i]) return false;
    }
    return i == length;
  }

  static int extended_code(int introducer, const char* parameters, int length, int final_byte) {
    const bool plain = length == 0 || parameters_are(parameters, length, "1");
    if (plain) {
      switch (final_byte) {
        case 'A':
          return KEY_UP;
        case 'B':
          return KEY_DOWN;
        case 'C':
          return KEY_RIGHT;
        case 'D':
          return KEY_LEFT;
        case 'H':
          return 71;  // Home
        case 'F':
          return 79;  // End
        default:
          break;
      }
    }
    if (introducer != '[' || final_byte != '~') return 0;
    struct Tilde {
      const char* parameters;
      int code;
    };
    static constexpr Tilde tilde_keys[] = {
        {"1", 71}, {"7", 71},  // Home
        {"4", 79}, {"8", 79},  // End
        {"2", 82},             // Insert
        {"3", 83},             // Delete
        {"5", 73},             // Page Up
        {"6", 81},             // Page Down
    };
    for (const Tilde& key : tilde_keys) {
      if (parameters_are(parameters, length, key.parameters)) return key.code;
    }
    return 0;
  }

  int pending_code_ = -1;
  int pushed_back_ = -1;
};

}  // namespace vantle::examples
