// One port of a port listing as both backends find it, and the name list that callers of
// _serial_window_get_serial_port_names receive, built from such entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantle {

struct SerialPortEntry {
  std::string port;    // what the port is opened by
  std::string device;  // what the filter is matched against
};

// The entries whose device name contains `filter` (all for null), in order, as an array of
// SERIAL_PORT_NAME_SIZE-byte names (a longer name whole, in a buffer of its size); null when none
// matches or memory runs out. *count is set only when a list is returned.
char** _serial_port_entry_build_name_list(const std::vector<SerialPortEntry>& entries,
                                          const char* filter, int32_t* count);

}  // namespace vantle
