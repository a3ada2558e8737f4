// The name list of a port listing, shared by the POSIX and Win32 listings.
#include "vantle/transport/serial_port_entry.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vantle/transport/serial_port.hpp"

namespace vantle {

char** _serial_port_entry_build_name_list(const std::vector<SerialPortEntry>& entries,
                                          const char* filter, int32_t* count) {
  std::vector<const SerialPortEntry*> matches;
  for (const SerialPortEntry& entry : entries) {
    if (filter == nullptr || entry.device.find(filter) != std::string::npos) {
      matches.push_back(&entry);
    }
  }
  if (matches.empty()) return nullptr;
  char** names = static_cast<char**>(std::calloc(matches.size(), sizeof(char*)));
  if (names == nullptr) return nullptr;
  int32_t stored = 0;
  for (const SerialPortEntry* entry : matches) {
    // A longer name gets a buffer to fit, so that it is listed whole, never cut into another
    // port's name; opening refuses it.
    const size_t size = std::max<size_t>(SERIAL_PORT_NAME_SIZE, entry->port.size() + 1);
    char* name = static_cast<char*>(std::calloc(size, 1));
    if (name == nullptr) {
      _serial_window_free_serial_port_names(names, stored);
      return nullptr;
    }
    std::memcpy(name, entry->port.c_str(), entry->port.size());
    names[stored++] = name;
  }
  *count = stored;
  return names;
}

}  // namespace vantle
