// Win32 port listing: the registry's SERIALCOMM key, whose values name each serial device (the
// value's name) and its port (the value's data), then the named pipes that the user's running
// simulators announce. A simulator announces a robot as an empty file in
// %LOCALAPPDATA%\vantle\ports, named after the robot; its pipe is \\.\pipe\vantle-<user SID>-
// followed by that name, so an announcement can only ever lead to a pipe in the user's own
// names. Pipes are announced by files rather than found by listing \\.\pipe\, which wine cannot
// list. A program started by a simulator is told that simulator's entries and lists them first.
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
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vantle/transport/serial_port.hpp"
#include "vantle/transport/serial_port_entry.hpp"

namespace vantle {
namespace {

constexpr char kSerialCommKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM\\";
// Set by the simulator for the program it runs: its own entries, in robot order, split by ':'.
constexpr char kOwnPortsVariable[] = "VANTLE_SIM_PORTS";

using PortEntry = SerialPortEntry;

std::mutex announcement_mutex;
std::string announcement_override;
bool announcement_overridden = false;

std::string announcement_base() {
  {
    const std::lock_guard<std::mutex> lock(announcement_mutex);
    if (announcement_overridden) return announcement_override;
  }
  char local[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableA("LOCALAPPDATA", local, sizeof local);
  if (length == 0 || length >= sizeof local) return {};
  return std::string(local) + "\\vantle";
}

// The current user's SID as text ("S-1-5-21-..."), "" when it cannot be read.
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

// An entry name is a plain file name: no path, no wildcard, nothing a pipe name cannot hold.
bool is_entry_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

std::vector<std::string> own_entry_names() {
  std::vector<std::string> names;
  const char* value = std::getenv(kOwnPortsVariable);
  if (value == nullptr) return names;
  std::string_view rest = value;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string name(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (is_entry_name(name) && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  return names;
}

// Announced pipes: those named by the simulator that started this program (in its order) into
// `own`, every other one (by entry name) into `others`.
void list_announced_pipes(std::vector<PortEntry>* own, std::vector<PortEntry>* others) {
  const std::string base = announcement_base();
  if (base.empty()) return;
  const std::string sid = user_sid();
  if (sid.empty()) return;
  const std::string pipe_prefix = "\\\\.\\pipe\\vantle-" + sid + "-";
  std::vector<std::string> found;
  WIN32_FIND_DATAA data{};
  const HANDLE listing = FindFirstFileA((base + "\\ports\\*").c_str(), &data);
  if (listing != INVALID_HANDLE_VALUE) {
    do {
      // Regular files only: a link or folder there is nothing the simulator made.
      if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
          0) {
        continue;
      }
      if (is_entry_name(data.cFileName)) found.emplace_back(data.cFileName);
    } while (FindNextFileA(listing, &data));
    FindClose(listing);
  }
  std::sort(found.begin(), found.end());
  const auto entry = [&](const std::string& name) { return PortEntry{pipe_prefix + name, name}; };
  const std::vector<std::string> own_names = own_entry_names();
  for (const std::string& name : own_names) {
    if (std::binary_search(found.begin(), found.end(), name)) own->push_back(entry(name));
  }
  for (const std::string& name : found) {
    if (std::find(own_names.begin(), own_names.end(), name) == own_names.end()) {
      others->push_back(entry(name));
    }
  }
}

// Each value of the key is a serial device: its name is the device name, its data (a REG_SZ) the
// port name. Names of any length are read whole: the buffers are sized from the key's own
// longest name and data, and grown if a value changed in between. Values of another type are no
// port names and are skipped.
void list_registry_ports(std::vector<PortEntry>* entries) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return;
  }
  DWORD longest_name = 0;
  DWORD longest_data = 0;
  if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       &longest_name, &longest_data, nullptr, nullptr) != ERROR_SUCCESS) {
    longest_name = 0;
    longest_data = 0;
  }
  std::vector<char> name(std::max<size_t>(longest_name + 1, SERIAL_PORT_NAME_SIZE));
  std::vector<char> data(std::max<size_t>(longest_data + 1, SERIAL_PORT_NAME_SIZE));
  for (DWORD i = 0;;) {
    DWORD name_size = static_cast<DWORD>(name.size());
    DWORD data_size = static_cast<DWORD>(data.size() - 1);  // room for an ending NUL of our own
    DWORD type = REG_NONE;
    const LONG result = RegEnumValueA(key, i, name.data(), &name_size, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data.data()), &data_size);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result == ERROR_MORE_DATA && data.size() < (1u << 20) && name.size() < (1u << 20)) {
      // A value grew since the sizes were read: read it again with room to spare.
      name.resize(name.size() * 2);
      data.resize(std::max<size_t>(data.size() * 2, static_cast<size_t>(data_size) + 2));
      continue;
    }
    ++i;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    // REG_SZ data need not end in a NUL, and may hold one before its end.
    data[std::min<size_t>(data_size, data.size() - 1)] = '\0';
    const std::string port(data.data());
    if (!port.empty()) entries->push_back({port, std::string(name.data(), name_size)});
  }
  RegCloseKey(key);
}

}  // namespace

void _serial_port_set_announcement_base(const char* base_or_null) {
  const std::lock_guard<std::mutex> lock(announcement_mutex);
  announcement_overridden = base_or_null != nullptr;
  announcement_override = base_or_null != nullptr ? base_or_null : "";
}

int32_t _serial_port_find_announcement(const char* /*port_name*/,
                                       SerialPortAnnouncement* announcement) {
  if (announcement != nullptr) {
    announcement->entry[0] = '\0';
    announcement->target[0] = '\0';
  }
  return 0;
}

int32_t _serial_port_is_own_simulated(const char* port_name) {
  if (port_name == nullptr) return 0;
  try {
    const std::string sid = user_sid();
    if (sid.empty()) return 0;
    const std::string pipe_prefix = "\\\\.\\pipe\\vantle-" + sid + "-";
    for (const std::string& name : own_entry_names()) {
      if (_stricmp(port_name, (pipe_prefix + name).c_str()) == 0) return 1;
    }
  } catch (...) {
  }
  return 0;
}

int32_t _serial_port_announcement_is_live(const SerialPortAnnouncement* /*announcement*/) {
  return 0;
}

char** _serial_window_get_serial_port_names(const char* filter, int32_t* count) {
  int32_t local_count = 0;
  int32_t* out = count != nullptr ? count : &local_count;
  *out = 0;
  try {
    std::vector<PortEntry> own;
    std::vector<PortEntry> announced;
    list_announced_pipes(&own, &announced);
    std::vector<PortEntry> entries = std::move(own);
    list_registry_ports(&entries);
    entries.insert(entries.end(), announced.begin(), announced.end());
    return _serial_port_entry_build_name_list(entries, filter, out);
  } catch (...) {
    *out = 0;
    return nullptr;
  }
}

}  // namespace vantle
