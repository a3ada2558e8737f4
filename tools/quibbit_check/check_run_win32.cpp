// Runs on Windows: each run in a job object that ends every process in it when closed, with
// limits on memory and on the number of processes; output read by a thread per run, kept up to
// the limit and drained after it.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "tools/quibbit_check/check_run.hpp"

namespace vantle::check {
namespace {

// Runs commands on a pool of worker threads, one job object and one output pipe to a run. The
// process is created suspended, put into its job and then resumed, while a second thread collects
// its output and the worker waits for its end or its time limit. Ending the job takes the
// remaining processes with it, after which the reader is joined and the outcome is complete.
// Workers share just a counter that deals out run indexes. Capturing a command's output goes
// through the same path with default limits.
constexpr DWORD kProcessesPerRun = 32;

std::wstring widen(const std::string& text) {
  // The conversion call treats a length of 0 as an error, so empty text is answered here.
  // Otherwise the first call measures and the second fills.
  if (text.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// One argument quoted as the C runtime reads it back.
std::wstring quoted(const std::wstring& arg) {
  // Backslashes alone need no quoting, as they are special just before a double quote. An empty
  // argument must be quoted or it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (auto it = arg.begin();; ++it) {
    std::size_t slashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++slashes;
    }
    if (it == arg.end()) {
      out.append(slashes * 2, L'\\');
      break;
    }
    // Before a quote, backslashes are doubled and one more escapes the quote, so 1 becomes 3.
    // Before any other character they stay as they are.
    out.append(*it == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    out += *it;
  }
  return out + L"\"";
}

std::wstring command_line(const std::vector<std::string>& command) {
  std::wstring line;
  for (const std::string& arg : command) {
    if (!line.empty()) line += L' ';
    line += quoted(widen(arg));
  }
  return line;
}

// This process's environment with `extra` added, as CreateProcessW takes it.
std::wstring environment_block(const std::vector<std::string>& extra) {
  std::wstring block;
  wchar_t* env = ::GetEnvironmentStringsW();
  // The block is a row of NUL-terminated strings closed by an empty one, so the walk steps over
  // one string and its NUL at a time.
  for (const wchar_t* e = env; e != nullptr && *e != L'\0'; e += wcslen(e) + 1) {
    block += e;
    block += L'\0';
  }
  if (env != nullptr) ::FreeEnvironmentStringsW(env);
  for (const std::string& entry : extra) {
    block += widen(entry);
    block += L'\0';
  }
  // The extra NUL that ends the whole block.
  block += L'\0';
  return block;
}

// Fills `out` for one run and returns once its main process has ended. `signal` and `escaped` keep
// their zeros here.
void run_one(const CheckRun& run, const CheckLimits& limits, CheckOutcome& out) {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) {
    out.start_error = "cannot make a job object";
    return;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  // Closing the last handle ends the job's processes, which also holds if this program itself
  // dies. An unhandled exception ends the process without waiting on an error dialog.
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                          JOB_OBJECT_LIMIT_ACTIVE_PROCESS |
                                          JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  info.BasicLimitInformation.ActiveProcessLimit = kProcessesPerRun;
  if (limits.memory_mb > 0) {
    info.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    // The limit is for each process, not for the job as a whole: 512 becomes 536870912 bytes.
    info.ProcessMemoryLimit = static_cast<SIZE_T>(limits.memory_mb) * 1024 * 1024;
  }
  ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);

  // Both pipe ends start out inheritable, as the child needs the write end. The read end then has
  // that taken back, since it belongs to this side alone.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ::CreatePipe(&read_end, &write_end, &inherit, 0);
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process{};
  // Kept in a local string because CreateProcessW may write into the command line it is given.
  std::wstring line = command_line(run.command);
  std::wstring env = environment_block(run.environment);
  // Suspended, so that it joins the job before its first instruction; a child started earlier
  // would be outside the job and its limits.
  const BOOL made = ::CreateProcessW(
      nullptr, line.data(), nullptr, nullptr, TRUE,
      CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW,
      env.data(), nullptr, &startup, &process);
  ::CloseHandle(write_end);
  if (!made) {
    out.start_error = "cannot start the simulator (error " + std::to_string(::GetLastError()) + ")";
    ::CloseHandle(read_end);
    ::CloseHandle(job);
    return;
  }
  ::AssignProcessToJobObject(job, process.hProcess);
  ::ResumeThread(process.hThread);
  ::CloseHandle(process.hThread);
  out.started = true;

  // Set by the reader thread and read by this one, hence atomic.
  std::atomic<bool> flooded{false};
  std::thread reader([&] {
    char buffer[64 * 1024];
    DWORD n = 0;
    while (::ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) {
      const std::size_t cap = static_cast<std::size_t>(limits.output_bytes);
      // With a cap of 1000 and 900 kept, a read of 300 keeps 100 and ends the job. Later reads
      // find no room and are thrown away.
      const std::size_t room = out.output.size() < cap ? cap - out.output.size() : 0;
      out.output.append(buffer, std::min<std::size_t>(room, n));
      if (n > room && !flooded.exchange(true, std::memory_order_acq_rel)) {
        ::TerminateJobObject(job, 1);
      }
    }
  });
  // In milliseconds, so 60.0 becomes 60000 and a fraction below one is cut off.
  const DWORD limit_ms = static_cast<DWORD>(run.real_limit_s * 1000.0);
  if (::WaitForSingleObject(process.hProcess, limit_ms) == WAIT_TIMEOUT) {
    // There is no grace period here: the job is ended at once, and the wait makes sure the exit
    // code below is final.
    out.timed_out = true;
    ::TerminateJobObject(job, 1);
    ::WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  // A job ended from here leaves code 1, like a program that returned 1; `timed_out` and `flooded`
  // tell them apart.
  out.exit_code = static_cast<int>(code);
  // Whatever it left behind goes with the job, which also closes the pipe for the reader.
  ::TerminateJobObject(job, 1);
  // The reader writes into `out.output` and uses `read_end`, so it must be done before the handle
  // is closed or the outcome is used.
  reader.join();
  out.flooded = flooded.load(std::memory_order_acquire);
  ::CloseHandle(read_end);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(job);
}

}  // namespace

// The kinds of isolation other than bubblewrap all get the job object, so an automatic choice
// never fails here.
int check_sandbox_choose(CheckIsolation wanted, CheckSandbox& out, std::string& error) {
  out = CheckSandbox{};
  out.name = "job object";
  if (wanted == CheckIsolation::kBwrap) {
    error = "bubblewrap does not run on Windows";
    return 0;
  }
  return 1;
}

std::vector<CheckOutcome> check_run_all(const std::vector<CheckRun>& runs,
                                        const CheckLimits& limits, const CheckSandbox&) {
  std::vector<CheckOutcome> outcomes(runs.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  // No more workers than runs, and at least one. With no runs, that one finds nothing and ends.
  const int jobs = std::max(1, std::min<int>(limits.jobs, static_cast<int>(runs.size())));
  for (int w = 0; w < jobs; ++w) {
    workers.emplace_back([&] {
      // fetch_add gives an index to one worker only, so workers write to different outcomes and
      // need no lock.
      for (std::size_t k = next.fetch_add(1); k < runs.size(); k = next.fetch_add(1)) {
        run_one(runs[k], limits, outcomes[k]);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  return outcomes;
}

std::string check_own_folder() {
  wchar_t path[MAX_PATH * 2];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  if (n == 0) return "";
  std::wstring text(path, n);
  const std::size_t slash = text.find_last_of(L"\\/");
  // Without a separator the folder is taken to be the current one.
  text = slash == std::wstring::npos ? L"." : text.substr(0, slash);
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

// Stops after 10 s or the default output limit. Output includes stderr, and a failed start gives
// "".
std::string check_capture(const std::vector<std::string>& command) {
  CheckRun run;
  run.command = command;
  run.real_limit_s = 10.0;
  CheckLimits limits;
  CheckOutcome out;
  run_one(run, limits, out);
  return out.output;
}

std::string check_signal_name(int signal) {
  return "signal " + std::to_string(signal);
}

}  // namespace vantle::check
