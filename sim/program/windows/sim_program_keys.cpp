// The time keys read from the console's key events; other events are left unread by nobody else,
// since the program reads nothing from the console.
#include <windows.h>

#include "sim/program/sim_program_keys.hpp"

namespace vantle::sim {

struct SimProgramKeys::Saved {
  HANDLE input = nullptr;
  HANDLE stop = nullptr;
  DWORD mode = 0;
};

bool SimProgramKeys::start(std::string& why) {
  if (saved_ != nullptr) return true;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) {
    why = "--keys needs a console on standard input";
    return false;
  }
  auto* saved = new Saved{input, CreateEventW(nullptr, TRUE, FALSE, nullptr), mode};
  if (saved->stop == nullptr) {
    why = "cannot take the console's keys";
    delete saved;
    return false;
  }
  // Key events one by one, without echo; Ctrl+C stays an interrupt.
  SetConsoleMode(input, (mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT);
  saved_ = saved;
  thread_ = std::thread([this] { run(); });
  return true;
}

void SimProgramKeys::run() {
  const HANDLE waits[2] = {saved_->stop, saved_->input};
  for (;;) {
    const DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (which != WAIT_OBJECT_0 + 1) return;
    INPUT_RECORD records[16];
    DWORD count = 0;
    if (!ReadConsoleInputW(saved_->input, records, 16, &count)) return;
    for (DWORD k = 0; k < count; ++k) {
      const INPUT_RECORD& r = records[k];
      if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) continue;
      const wchar_t c = r.Event.KeyEvent.uChar.UnicodeChar;
      if (c > 0 && c < 128) press(static_cast<char>(c));
    }
  }
}

void SimProgramKeys::stop() {
  if (saved_ == nullptr) return;
  SetEvent(saved_->stop);
  if (thread_.joinable()) thread_.join();
  SetConsoleMode(saved_->input, saved_->mode);
  CloseHandle(saved_->stop);
  delete saved_;
  saved_ = nullptr;
}

}  // namespace vantle::sim
