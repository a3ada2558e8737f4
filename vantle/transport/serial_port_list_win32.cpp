// Win32 port listing: the registry's SERIALCOMM key, whose values name each serial device (the
// value's name) and its port (the value's data), read in two passes.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "vantle/transport/serial_port.hpp"

namespace vantle {
namespace {

constexpr char kSerialCommKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM\\";
constexpr size_t kMaxNameLength = SERIAL_PORT_NAME_SIZE - 1;

bool name_matches(const char* name, const char* filter) {
  return filter == nullptr || std::strstr(name, filter) != nullptr;
}

}  // namespace

void _serial_port_set_announcement_base(const char*) {}

char** _serial_window_get_serial_port_names(const char* filter, int32_t* count) {
  int32_t local_count = 0;
  int32_t* out = count != nullptr ? count : &local_count;
  *out = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return nullptr;
  }
  DWORD values = 0;
  int32_t matches = 0;
  for (;; ++values) {
    char name[SERIAL_PORT_NAME_SIZE];
    DWORD name_size = sizeof(name);
    if (RegEnumValueA(key, values, name, &name_size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    if (name_matches(name, filter)) ++matches;
  }
  char** names = nullptr;
  if (matches > 0) names = static_cast<char**>(std::calloc(matches, sizeof(char*)));
  if (names == nullptr) {
    RegCloseKey(key);
    return nullptr;
  }
  for (int32_t i = 0; i < matches; ++i) {
    names[i] = static_cast<char*>(std::calloc(SERIAL_PORT_NAME_SIZE, 1));
    if (names[i] == nullptr) {
      _serial_window_free_serial_port_names(names, i);
      RegCloseKey(key);
      return nullptr;
    }
  }
  int32_t stored = 0;
  for (DWORD i = 0; i < values && stored < matches; ++i) {
    char name[SERIAL_PORT_NAME_SIZE];
    DWORD name_size = sizeof(name);
    // One byte short of the buffer, so the zeroed last byte always ends the name.
    DWORD data_size = kMaxNameLength;
    if (RegEnumValueA(key, i, name, &name_size, nullptr, nullptr,
                      reinterpret_cast<BYTE*>(names[stored]), &data_size) != ERROR_SUCCESS) {
      std::memset(names[stored], 0, SERIAL_PORT_NAME_SIZE);
      continue;
    }
    if (!name_matches(name, filter)) {
      std::memset(names[stored], 0, SERIAL_PORT_NAME_SIZE);
      continue;
    }
    ++stored;
  }
  RegCloseKey(key);
  // The registry may have changed between the passes.
  for (int32_t i = stored; i < matches; ++i) std::free(names[i]);
  if (stored == 0) {
    std::free(names);
    return nullptr;
  }
  *out = stored;
  return names;
}

}  // namespace vantle
