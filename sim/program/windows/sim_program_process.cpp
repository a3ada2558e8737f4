// The program quibbit-sim runs, and the console's interrupts, on Windows.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/bridge/own_ports.hpp"
#include "sim/program/sim_program_process.hpp"
#include "vantle/platform/sim_clock_record.hpp"

namespace vantle::sim {
namespace {

constexpr int kKillAfterInterrupts = 3;

std::atomic<int> g_interrupts{0};
// Set by each interrupt. The console runs the handler on a thread of its own.
std::atomic<HANDLE> g_interrupted{nullptr};

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      g_interrupts.fetch_add(1, std::memory_order_release);
      if (const HANDLE event = g_interrupted.load(std::memory_order_acquire)) SetEvent(event);
      return TRUE;
    default:
      return FALSE;
  }
}

// One argument as the C runtime's parser reads it back: quoted when it holds a blank or a quote
// or is empty, quotes escaped, and backslashes doubled where they come before a quote.
void append_argument(std::string& line, const std::string& arg) {
  if (!line.empty()) line += ' ';
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += arg;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

std::string system_message(DWORD error) {
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, text, sizeof text, nullptr);
  std::string message(text, n);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(error) : message;
}

// A job that ends the program when the simulator's last handle to it closes, so a simulator
// that is killed does not leave its program driving robots that are gone.
HANDLE make_job() {
  const HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

int wait_for_interrupt() {
  WaitForSingleObject(g_interrupted.load(std::memory_order_acquire), INFINITE);
  return 0;
}

}  // namespace

SimProgramProcess::SimProgramProcess() {
  g_interrupts.store(0, std::memory_order_relaxed);
  g_interrupted.store(CreateEventA(nullptr, FALSE, FALSE, nullptr), std::memory_order_release);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

SimProgramProcess::~SimProgramProcess() {
  SetConsoleCtrlHandler(on_console_event, FALSE);
  const HANDLE event = g_interrupted.exchange(nullptr, std::memory_order_acq_rel);
  if (event != nullptr) CloseHandle(event);
}

int SimProgramProcess::run(const std::vector<std::string>& program,
                           const std::vector<std::string>& own_entries, const std::string& clock) {
  if (program.empty()) return wait_for_interrupt();
  std::string line;
  for (const std::string& arg : program) append_argument(line, arg);
  // The program inherits this environment; nothing else of the simulator reads these.
  SetEnvironmentVariableA(kOwnPortsVariable, own_ports_value(own_entries).c_str());
  SetEnvironmentVariableA(kRobotCountVariable, std::to_string(own_entries.size()).c_str());
  SetEnvironmentVariableA(kSimClockVariable, clock.empty() ? nullptr : clock.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  HANDLE null_input = INVALID_HANDLE_VALUE;
  if (input_closed_) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    null_input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                             OPEN_EXISTING, 0, nullptr);
    if (null_input != INVALID_HANDLE_VALUE) {
      startup.dwFlags |= STARTF_USESTDHANDLES;
      startup.hStdInput = null_input;
      startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
      startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
  }
  PROCESS_INFORMATION child{};
  std::vector<char> command(line.begin(), line.end());
  command.push_back('\0');
  // Started suspended, so it is in the job before it can start a process of its own.
  const BOOL created = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE,
                                      CREATE_SUSPENDED, nullptr, nullptr, &startup, &child);
  if (null_input != INVALID_HANDLE_VALUE) CloseHandle(null_input);
  if (!created) {
    std::fprintf(stderr, "quibbit-sim: cannot run %s: %s\n", program[0].c_str(),
                 system_message(GetLastError()).c_str());
    return 127;
  }
  const HANDLE job = make_job();
  if (job != nullptr) AssignProcessToJobObject(job, child.hProcess);
  ResumeThread(child.hThread);
  CloseHandle(child.hThread);
  // Ctrl+C typed at the console reaches the program as well; it is left to end by itself.
  const HANDLE waits[2] = {child.hProcess, g_interrupted.load(std::memory_order_acquire)};
  const DWORD count = waits[1] != nullptr ? 2 : 1;
  while (WaitForMultipleObjects(count, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    if (g_interrupts.load(std::memory_order_acquire) >= kKillAfterInterrupts) {
      TerminateProcess(child.hProcess, 1);
    }
  }
  WaitForSingleObject(child.hProcess, INFINITE);  // ended already, unless a wait failed
  DWORD status = 1;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hProcess);
  if (job != nullptr) CloseHandle(job);
  return static_cast<int>(status);
}

void SimProgramProcess::end_program() {
  g_interrupts.store(kKillAfterInterrupts, std::memory_order_release);
  if (const HANDLE event = g_interrupted.load(std::memory_order_acquire)) SetEvent(event);
}

bool SimProgramProcess::interactive() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

unsigned SimProgramProcess::id() {
  return static_cast<unsigned>(GetCurrentProcessId());
}

}  // namespace vantle::sim
