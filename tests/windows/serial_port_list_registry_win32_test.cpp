// What the port listing makes of unusual values in the SERIALCOMM key: names of 256 characters and
// more (device name or port name) are listed whole, and only text values are port names. The
// test adds its own values to the key (under wine the prefix is the test's own; on Windows this
// needs an administrator, else it is skipped) and removes them again.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vantle/transport/serial_port.hpp"

namespace vantle::test {
namespace {

constexpr char kSerialComm[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

std::vector<std::string> listed(const char* filter) {
  int32_t count = 0;
  char** names = _serial_window_get_serial_port_names(filter, &count);
  std::vector<std::string> out;
  for (int32_t i = 0; names != nullptr && i < count; ++i) out.emplace_back(names[i]);
  _serial_window_free_serial_port_names(names, count);
  return out;
}

// Values added to SERIALCOMM for one test, deleted when it ends.
class SerialCommValues {
 public:
  SerialCommValues() {
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSerialComm, 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key_,
                        nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
    }
  }
  ~SerialCommValues() {
    for (const std::string& name : names_) RegDeleteValueA(key_, name.c_str());
    if (key_ != nullptr) RegCloseKey(key_);
  }
  SerialCommValues(const SerialCommValues&) = delete;
  SerialCommValues& operator=(const SerialCommValues&) = delete;

  bool ok() const { return key_ != nullptr; }
  bool add(const std::string& name, DWORD type, const void* data, DWORD size) {
    names_.push_back(name);
    return RegSetValueExA(key_, name.c_str(), 0, type, static_cast<const BYTE*>(data), size) ==
           ERROR_SUCCESS;
  }
  bool add_text(const std::string& name, const std::string& port) {
    return add(name, REG_SZ, port.c_str(), static_cast<DWORD>(port.size() + 1));
  }

 private:
  HKEY key_ = nullptr;
  std::vector<std::string> names_;
};

TEST(SerialPortListRegistry, LongNamesAreListedWhole) {
  SerialCommValues values;
  if (!values.ok()) GTEST_SKIP() << "SERIALCOMM cannot be written here";
  const struct {
    const char* what;
    std::string device;
    std::string port;
  } cases[] = {
      {"port name of 255", "\\Device\\VantleTestPort255", "COM" + std::string(252, 'a')},
      {"port name of 256", "\\Device\\VantleTestPort256", "COM" + std::string(253, 'b')},
      {"port name of 600", "\\Device\\VantleTestPort600", "COM" + std::string(597, 'c')},
      {"device name of 300", "\\Device\\VantleTestDevice" + std::string(276, 'd'), "COM71"},
  };
  for (const auto& c : cases) ASSERT_TRUE(values.add_text(c.device, c.port)) << c.what;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(listed(c.device.c_str()), std::vector<std::string>{c.port});
    const std::vector<std::string> all = listed(nullptr);
    EXPECT_EQ(std::count(all.begin(), all.end(), c.port), 1);
  }
  // Listed, yet no port of such a name can be opened: refused as not found, not cut short.
  EXPECT_EQ(_serial_window_open_port(cases[2].port.c_str()), SERIAL_ERROR_NOT_FOUND);
}

TEST(SerialPortListRegistry, OnlyTextValuesArePorts) {
  SerialCommValues values;
  if (!values.ok()) GTEST_SKIP() << "SERIALCOMM cannot be written here";
  const DWORD number = 7;
  const char bytes[] = "COM72";
  const char several[] = "COM73\0COM74\0";
  ASSERT_TRUE(values.add("\\Device\\VantleKindDword", REG_DWORD, &number, sizeof number));
  ASSERT_TRUE(values.add("\\Device\\VantleKindBinary", REG_BINARY, bytes, sizeof bytes));
  ASSERT_TRUE(values.add("\\Device\\VantleKindMulti", REG_MULTI_SZ, several, sizeof several));
  ASSERT_TRUE(values.add_text("\\Device\\VantleKindText", "COM75"));
  EXPECT_EQ(listed("VantleKindDword"), std::vector<std::string>{});
  EXPECT_EQ(listed("VantleKindBinary"), std::vector<std::string>{});
  EXPECT_EQ(listed("VantleKindMulti"), std::vector<std::string>{});
  EXPECT_EQ(listed("VantleKind"), std::vector<std::string>{"COM75"});
  // Text stored without its ending NUL is still read as the whole name.
  ASSERT_TRUE(values.add("\\Device\\VantleKindUnended", REG_SZ, "COM76", 5));
  EXPECT_EQ(listed("VantleKindUnended"), std::vector<std::string>{"COM76"});
}

}  // namespace
}  // namespace vantle::test
