// The Windows port list with announced simulator pipes: the registry's COM ports first, then the
// announced pipes in name order, with a program's own simulator's pipes (VANTLE_SIM_PORTS) ahead
// of everything. The announcement folder is a private one for this test.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vantle/transport/serial_port.hpp"

namespace vantle::test {
namespace {

// Checks the listing by staging a folder of empty marker files and comparing the result with an
// expected list. The fixture points the port layer at a folder of its own, clears
// VANTLE_SIM_PORTS, and records the COM ports present as a baseline. Each test then creates
// entries through announce() and compares listed() with what with_coms() builds around that
// baseline. The user's SID, read here from the process token, is part of each expected pipe name;
// it comes back empty on failure.
std::string user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  unsigned char buffer[512];
  DWORD size = 0;
  std::string text;
  LPSTR sid = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
    text = sid;
    // The string was allocated by ConvertSidToStringSidA and must go back through LocalFree, after
    // the copy into text.
    LocalFree(sid);
  }
  CloseHandle(token);
  return text;
}

// Copies the names before handing the array back, so callers own plain strings. A null array gives
// an empty list, whatever the count.
std::vector<std::string> listed(const char* filter) {
  int32_t count = 0;
  char** names = _serial_window_get_serial_port_names(filter, &count);
  std::vector<std::string> out;
  for (int32_t i = 0; names != nullptr && i < count; ++i) out.emplace_back(names[i]);
  _serial_window_free_serial_port_names(names, count);
  return out;
}

class AnnouncedPipesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    base_ = std::string(temp) + "vantle-list-test-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(base_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    ports_ = base_ + "\\ports";
    ASSERT_TRUE(CreateDirectoryA(ports_.c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    // Has to precede the baseline listing below, which would otherwise look in another folder.
    _serial_port_set_announcement_base(base_.c_str());
    prefix_ = "\\\\.\\pipe\\vantle-" + user_sid() + "-";
    SetEnvironmentVariableA("VANTLE_SIM_PORTS", nullptr);
    // The C runtime keeps its own copy of the environment, which SetEnvironmentVariableA does not
    // update. Nothing after the "=" removes the variable.
    _putenv("VANTLE_SIM_PORTS=");
    coms_ = listed(nullptr);  // the registry's ports alone, the folder being empty
  }
  void TearDown() override {
    _serial_port_set_announcement_base(nullptr);
    _putenv("VANTLE_SIM_PORTS=");
    // An entry is a file or a folder, so one of the two calls simply fails. RemoveDirectoryA takes
    // only empty folders, hence entries first, then ports_, then base_.
    for (const std::string& made : made_) {
      DeleteFileA(made.c_str());
      RemoveDirectoryA(made.c_str());
    }
    RemoveDirectoryA(ports_.c_str());
    RemoveDirectoryA(base_.c_str());
  }
  // Only the name matters, so the file stays empty. A failed ASSERT here leaves this helper, not
  // the calling test.
  void announce(const std::string& name) {
    const std::string path = ports_ + "\\" + name;
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    CloseHandle(file);
    made_.push_back(path);
  }
  std::vector<std::string> with_coms(const std::vector<std::string>& before,
                                     const std::vector<std::string>& after) const {
    std::vector<std::string> out;
    for (const std::string& name : before) out.push_back(prefix_ + name);
    out.insert(out.end(), coms_.begin(), coms_.end());
    for (const std::string& name : after) out.push_back(prefix_ + name);
    return out;
  }

  std::string base_;
  std::string ports_;
  std::string prefix_;
  std::vector<std::string> coms_;
  std::vector<std::string> made_;
};

TEST_F(AnnouncedPipesTest, PipesComeAfterTheComPortsInNameOrder) {
  // An empty SID would leave two adjacent dashes; stopping here shows that cause instead of a
  // puzzling list mismatch.
  ASSERT_NE(prefix_, "\\\\.\\pipe\\vantle--");
  // Created out of order on purpose. Names sort as text, so 20-0 precedes 7-0 because '2' is less
  // than '7'.
  for (const char* name : {"quibbit-sim-20-1", "quibbit-sim-20-0", "quibbit-sim-7-0"}) {
    announce(name);
  }
  EXPECT_EQ(listed(nullptr),
            with_coms({}, {"quibbit-sim-20-0", "quibbit-sim-20-1", "quibbit-sim-7-0"}));
}

TEST_F(AnnouncedPipesTest, OwnSimulatorsPipesComeFirstInRobotOrder) {
  for (const char* name : {"quibbit-sim-20-0", "quibbit-sim-20-1", "quibbit-sim-7-0"}) {
    announce(name);
  }
  // The first case should list 20-1, 20-0, the COM ports, then 7-0: the variable's order wins over
  // name order.
  const struct {
    const char* variable;
    std::vector<std::string> first;
    std::vector<std::string> last;
  } cases[] = {
      {"quibbit-sim-20-1:quibbit-sim-20-0",
       {"quibbit-sim-20-1", "quibbit-sim-20-0"},
       {"quibbit-sim-7-0"}},
      // Names not announced, repeated, or no entry name at all are ignored.
      {"quibbit-sim-99-0:quibbit-sim-7-0:quibbit-sim-7-0:..\\x:",
       {"quibbit-sim-7-0"},
       {"quibbit-sim-20-0", "quibbit-sim-20-1"}},
      {"", {}, {"quibbit-sim-20-0", "quibbit-sim-20-1", "quibbit-sim-7-0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    _putenv((std::string("VANTLE_SIM_PORTS=") + c.variable).c_str());
    EXPECT_EQ(listed(nullptr), with_coms(c.first, c.last));
  }
}

TEST_F(AnnouncedPipesTest, OnlyPlainFilesWithPlainNamesAreAnnouncements) {
  announce("quibbit-sim-3-0");
  announce("odd name with spaces");
  // The folder's name would be acceptable, so only its being a folder can exclude it.
  const std::string folder = ports_ + "\\quibbit-sim-folder";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  made_.push_back(folder);
  EXPECT_EQ(listed(nullptr), with_coms({}, {"quibbit-sim-3-0"}));
}

TEST_F(AnnouncedPipesTest, TheFilterMatchesTheEntryName) {
  announce("quibbit-sim-3-0");
  announce("quibbit-sim-4-0");
  // Comparing the whole list also shows that the filter drops the COM ports.
  EXPECT_EQ(listed("sim-4"), std::vector<std::string>{prefix_ + "quibbit-sim-4-0"});
  EXPECT_TRUE(listed("no-such-device").empty());
}

TEST_F(AnnouncedPipesTest, AMissingFolderListsTheComPortsAlone) {
  _serial_port_set_announcement_base((base_ + "\\absent").c_str());
  EXPECT_EQ(listed(nullptr), coms_);
}

}  // namespace
}  // namespace vantle::test
