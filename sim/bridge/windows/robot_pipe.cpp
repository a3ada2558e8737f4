// A simulated robot's named pipe and its announcement file, on Windows.
#include "sim/bridge/windows/robot_pipe.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <vector>

namespace vantle::sim {
namespace {

// Runs the server end of a per-user named pipe together with the marker file that announces it.
// open makes both and undoes the first when the second fails; it does not start listening. After
// that the object is polled: read and write go through client_connected, which starts an
// overlapped connect with listen or collects its result, and let_go drops a departed client and
// listens again. listening_ and connected_ are never both true. No lock is taken here, so calls on
// one object must not overlap.
constexpr DWORD kPipeBuffer = 64 * 1024;

// Returns the text form of the process user's SID, or an empty string when a step fails, which
// open treats as a refusal. The first GetTokenInformation call is expected to fail: it only
// reports the size, since a TOKEN_USER is followed by a SID of variable length.
std::string user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::string text;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  LPSTR sid_text = nullptr;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid_text)) {
    text = sid_text;
    LocalFree(sid_text);
  }
  CloseHandle(token);
  return text;
}

// The name ends up both in the pipe's name and as a file name under the ports folder, so path
// separators must not pass. "." and ".." consist of allowed characters and need their own test.
bool is_entry_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

std::string default_base() {
  char local[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableA("LOCALAPPDATA", local, sizeof local);
  // The call returns 0 for an unset variable, the length without the terminator when the value
  // fits, and the size needed when it does not. With a 260-byte buffer, 259 characters fit and
  // return 259, while 260 characters return 261 and are refused.
  if (length == 0 || length >= sizeof local) return {};
  return std::string(local) + "\\vantle";
}

// Creates only the last component of the path, so a parent has to be made before its child. A
// folder that exists already counts as success.
bool make_folder(const std::string& path) {
  return CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

RobotPipe::~RobotPipe() {
  close();
}

int RobotPipe::open(const std::string& name, const std::string& base_dir) {
  // Runs before the name is checked, so a refused name also ends the pipe that was open before.
  close();
  if (!is_entry_name(name)) return 0;
  const std::string sid = user_sid();
  const std::string base = base_dir.empty() ? default_base() : base_dir;
  if (sid.empty() || base.empty()) return 0;
  // A protected DACL with one entry: the current user, full access. Nobody else may connect,
  // and nothing is inherited that could widen it.
  const std::string descriptor_text = "D:P(A;;GA;;;" + sid + ")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
          descriptor_text.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return 0;
  }
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;
  const std::string pipe_name = "\\\\.\\pipe\\vantle-" + sid + "-" + name;
  // The pipe comes before its file, so whoever finds the announcement finds a pipe behind it.
  // FILE_FLAG_FIRST_PIPE_INSTANCE makes the call fail when the name exists already, and the
  // overlapped flag is what lets connect, read and write be started without blocking.
  const HANDLE pipe = CreateNamedPipeA(
      pipe_name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBuffer,
      kPipeBuffer, 0, &attributes);
  LocalFree(descriptor);
  if (pipe == INVALID_HANDLE_VALUE) return 0;
  const std::string ports = base + "\\ports";
  const std::string path = ports + "\\" + name;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (make_folder(base) && make_folder(ports)) {
    // Shared for deletion only, so a lister sees it but nobody else can open it meanwhile.
    file =
        CreateFileA(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) {
    CloseHandle(pipe);
    return 0;
  }
  handle_ = pipe;
  connect_event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (connect_event_ == nullptr) {
    // The members still hold nothing of the file, so both local handles are closed here; handle_
    // goes back to null so that is_open is false and close does not close the pipe a second time.
    CloseHandle(file);
    CloseHandle(pipe);
    handle_ = nullptr;
    return 0;
  }
  announcement_ = file;
  pipe_name_ = pipe_name;
  announcement_path_ = path;
  return 1;
}

namespace {

// The header reserves 32 raw bytes, which spares its users windows.h. The number here has to
// change together with the array's size there.
static_assert(sizeof(OVERLAPPED) <= 32, "an OVERLAPPED fits its place");

OVERLAPPED* connect_overlapped(unsigned char* place) {
  return reinterpret_cast<OVERLAPPED*>(place);
}

}  // namespace

// Starts one overlapped connect and does nothing if one is pending or a client is held. Any error
// other than the two handled leaves both flags false, so the next client_connected tries again.
void RobotPipe::listen() {
  if (handle_ == nullptr || listening_ || connected_) return;
  const HANDLE pipe = static_cast<HANDLE>(handle_);
  OVERLAPPED* overlapped = connect_overlapped(connect_overlapped_);
  *overlapped = OVERLAPPED{};
  overlapped->hEvent = static_cast<HANDLE>(connect_event_);
  ResetEvent(overlapped->hEvent);
  if (ConnectNamedPipe(pipe, overlapped)) {
    connected_ = true;
    return;
  }
  const DWORD error = GetLastError();
  // A client that opened the pipe between its creation and this call is already attached; no
  // completion will follow, so it is taken at once.
  if (error == ERROR_PIPE_CONNECTED) {
    connected_ = true;
  } else if (error == ERROR_IO_PENDING) {
    // From here until the connect completes or is cancelled, the system may write to
    // connect_overlapped_, so the object must stay in place.
    listening_ = true;
  }
}

void RobotPipe::let_go() {
  // The departed program's unread bytes go with it; the next one starts afresh.
  DisconnectNamedPipe(static_cast<HANDLE>(handle_));
  // Must be cleared before listen, which returns at once while connected_ is set.
  connected_ = false;
  listen();
}

// Polls the pending connect without waiting (the FALSE below). Once connected_ is set it stays so
// until read or write notices that the client has gone, so the answer can lag behind a program's
// exit.
bool RobotPipe::client_connected() {
  if (handle_ == nullptr) return false;
  if (!connected_ && !listening_) listen();
  if (listening_) {
    DWORD unused = 0;
    if (GetOverlappedResult(static_cast<HANDLE>(handle_), connect_overlapped(connect_overlapped_),
                            &unused, FALSE)) {
      listening_ = false;
      connected_ = true;
    } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
      listening_ = false;  // a program came and went before it was taken; listen again
      DisconnectNamedPipe(static_cast<HANDLE>(handle_));
      listen();
    }
  }
  return connected_;
}

int RobotPipe::read(char* destination, int size) {
  if (destination == nullptr || size <= 0 || !client_connected()) return 0;
  const HANDLE pipe = static_cast<HANDLE>(handle_);
  DWORD available = 0;
  // The peek serves twice: its failure shows that the client has gone, and its count keeps
  // ReadFile from being started on an empty pipe, where it would stay pending.
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
    let_go();
    return 0;
  }
  if (available == 0) return 0;
  // With 10 bytes waiting and a size of 4, this reads 4 and leaves 6 for the next call.
  const DWORD want = std::min<DWORD>(available, static_cast<DWORD>(size));
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) return 0;
  DWORD got = 0;
  // The bytes wait already, so the read completes at once; the wait only bounds a surprise.
  bool done = ReadFile(pipe, destination, want, &got, &overlapped) != 0;
  if (!done && GetLastError() == ERROR_IO_PENDING) {
    if (WaitForSingleObject(overlapped.hEvent, 100) != WAIT_OBJECT_0) CancelIoEx(pipe, &overlapped);
    // Waits even after a cancel, because the OVERLAPPED and the destination must outlive the
    // operation. A read that finished just ahead of the cancel still counts.
    done = GetOverlappedResult(pipe, &overlapped, &got, TRUE) != 0;
  }
  CloseHandle(overlapped.hEvent);
  return done ? static_cast<int>(got) : 0;
}

int RobotPipe::write(const char* bytes, int size) {
  if (handle_ == nullptr) return -1;
  if (bytes == nullptr || size <= 0 || !client_connected()) return 0;
  const HANDLE pipe = static_cast<HANDLE>(handle_);
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) return 0;
  DWORD put = 0;
  bool done = WriteFile(pipe, bytes, static_cast<DWORD>(size), &put, &overlapped) != 0;
  // Saved at once, since the calls below overwrite the thread's last error.
  const DWORD error = done ? ERROR_SUCCESS : GetLastError();
  if (!done && error == ERROR_IO_PENDING) {
    // A full buffer: nobody reads. Take back what did not fit rather than wait.
    CancelIoEx(pipe, &overlapped);
    // The wait keeps the stack's OVERLAPPED alive until the write has ended. If the write won the
    // race with the cancel, its full count is returned.
    done = GetOverlappedResult(pipe, &overlapped, &put, TRUE) != 0 || put > 0;
  }
  CloseHandle(overlapped.hEvent);
  if (!done && (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE)) {
    let_go();  // the program closed the port
    return 0;
  }
  return done ? static_cast<int>(put) : 0;
}

// Can be called repeatedly, as null handles are skipped. The announcement goes first, so it does
// not outlast the pipe it points to.
void RobotPipe::close() {
  if (announcement_ != nullptr) CloseHandle(static_cast<HANDLE>(announcement_));
  if (handle_ != nullptr) {
    if (listening_) {
      CancelIoEx(static_cast<HANDLE>(handle_), connect_overlapped(connect_overlapped_));
      DWORD unused = 0;
      // Cancelling only asks; this waits until the connect has really ended, so that the system no
      // longer uses connect_overlapped_ or the event when they are released.
      GetOverlappedResult(static_cast<HANDLE>(handle_), connect_overlapped(connect_overlapped_),
                          &unused, TRUE);
    }
    CloseHandle(static_cast<HANDLE>(handle_));
  }
  if (connect_event_ != nullptr) CloseHandle(static_cast<HANDLE>(connect_event_));
  connect_event_ = nullptr;
  listening_ = false;
  connected_ = false;
  announcement_ = nullptr;
  handle_ = nullptr;
  pipe_name_.clear();
  announcement_path_.clear();
}

}  // namespace vantle::sim
