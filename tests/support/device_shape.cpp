/*
 * Prints a device table row in readable form for test messages, and builds a device from a row
 * under a smart pointer that disposes of it.
 */
#include "support/device_shape.hpp"

namespace vantle::test {

void PrintTo(const DeviceShape& s, std::ostream* os) {
  *os << "{type " << s.device_type << ", data " << s.data_type << ", size " << s.size << ", "
      << s.minimum << ".." << s.maximum << ", initial " << s.initial << "}";
}

DevicePtr make_device(const DeviceShape& s, int32_t id, const char* name) {
  return DevicePtr(_device_create(id, name, s.device_type, s.data_type, s.size, s.minimum,
                                  s.maximum, s.initial));
}

}  // namespace vantle::test
