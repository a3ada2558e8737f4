// quibbit-sim looks the program up before anything starts: a bare name only on the PATH, as a
// shell does, with a hint when the program is in the current folder instead, and plain words for
// what is no program.
#include "sim/program/sim_program_lookup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "support/posix/temp_dir.hpp"

namespace vantle::test {
namespace {

using vantle::sim::sim_program_lookup;

class SimProgramLookupTest : public ::testing::Test {
 protected:
  // bin/tool (a program on the PATH), here/my_robot (a program), here/notes.txt (a file that is
  // not a program), here/folder.
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_EQ(::mkdir(bin().c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(here().c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((here() + "/folder").c_str(), 0700), 0);
    make_file(bin() + "/tool", 0700);
    make_file(here() + "/my_robot", 0700);
    make_file(here() + "/notes.txt", 0600);
  }

  static void make_file(const std::string& path, mode_t mode) {
    std::ofstream(path) << "#!/bin/sh\n";
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }

  std::string bin() const { return dir_.path() + "/bin"; }
  std::string here() const { return dir_.path() + "/here"; }

  TempDir dir_;
};

TEST_F(SimProgramLookupTest, SaysWhatAMissAmountsTo) {
  struct Case {
    std::string program;
    std::string says;  // "" for a program that can be started
  };
  const std::string path = "/nowhere:" + bin();
  const Case cases[] = {
      {"tool", ""},
      {bin() + "/tool", ""},
      {here() + "/my_robot", ""},
      {"my_robot", "no program \"my_robot\" on the PATH; did you mean ./my_robot?"},
      {"notes.txt", "notes.txt is not a program"},
      {here() + "/notes.txt", "/notes.txt is not a program"},
      {"folder", "no program \"folder\" on the PATH (./folder is a folder)"},
      {here() + "/folder", "/folder is a folder, not a program"},
      {"nothing", "no program \"nothing\" on the PATH or in this folder"},
      {here() + "/nothing", "cannot run " + here() + "/nothing: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string said = sim_program_lookup(c.program, path.c_str(), here());
    if (c.says.empty()) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
  }
}

TEST_F(SimProgramLookupTest, APathWithAnEmptyEntryTakesTheCurrentFolderAsExecvpDoes) {
  // The folder given as `here` stands for the current one only in hints; an empty entry of PATH
  // means the process's current folder, which holds none of these files.
  EXPECT_NE(sim_program_lookup("my_robot", (bin() + ":").c_str(), here()), "");
  EXPECT_EQ(sim_program_lookup("tool", (":" + bin()).c_str(), here()), "");
  // Unset PATH: execvp's default folders, where sh is.
  EXPECT_EQ(sim_program_lookup("sh", nullptr, here()), "");
}

}  // namespace
}  // namespace vantle::test
