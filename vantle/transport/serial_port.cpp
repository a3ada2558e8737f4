// The portable part of serial port access: releasing a port name list, and scan(), which prints
// the ports present.
#include "vantle/transport/serial_port.hpp"

#include <cstdio>
#include <cstdlib>

#include "vantle/vantle.hpp"

namespace vantle {

void _serial_window_free_serial_port_names(char** names, int32_t count) {
  if (names == nullptr) return;
  for (int32_t i = 0; i < count; ++i) std::free(names[i]);
  std::free(names);
}

void scan() {
  std::puts("Serial ports:");
  int32_t count = 0;
  char** names = _serial_window_get_serial_port_names(nullptr, &count);
  if (count > 0 && names != nullptr) {
    for (int32_t i = 0; i < count; ++i) std::puts(names[i]);
  } else {
    std::puts("No available serial port");
  }
  _serial_window_free_serial_port_names(names, count);
  std::fflush(stdout);
}

}  // namespace vantle
