// quibbit-sim -- lesson.py: a Python script is started by the interpreter a launcher names, else
// the one the simulator was built beside, else refused with one line that says what to type.
#include "sim/program/sim_program_python.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace vantle::test {
namespace {

using vantle::sim::sim_program_python;
using Words = std::vector<std::string>;

#ifdef _WIN32
// Checks how a command that begins with a Python script gets an interpreter put in front of it, or
// a line of advice instead. The fixture makes a folder with two empty files that stand for the
// launcher's Python and the built one. The tests pass these paths, or ones that are missing or are
// folders, to sim_program_python() and compare the command, the problem and the module root it
// returns. An existing plain file is enough to count as an interpreter here.
constexpr const char* kTyped = "python";
#else
// The expected advice names the command to type on the platform the test was built for.
constexpr const char* kTyped = "python3";
#endif

// GoogleTest makes a new fixture object for each test, so SetUp() and TearDown() give each one a
// folder of its own.
class SimProgramPythonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vantle-sim-python-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "-" +
            // Tests run in processes of their own, where `this` may well be the same.
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir_);
    launcher_ = (dir_ / "venv-python").string();
    built_ = (dir_ / "built-python").string();
    // The temporary stream creates the file and closes it at the end of the statement.
    std::ofstream(launcher_) << "";
    std::ofstream(built_) << "";
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path dir_;
  std::string launcher_;
  std::string built_;
};

TEST_F(SimProgramPythonTest, ChoosesTheInterpreterOrSaysWhatToType) {
  // This path is never created, and stands for an interpreter that has since been removed.
  const std::string gone = (dir_ / "gone-python").string();
  const std::string folder = dir_.string();
  struct Case {
    const char* what;
    Words program;
    // Null means that no launcher named an interpreter. The other values point into launcher_,
    // gone and folder, which must outlive the table.
    const char* chosen;
    std::string built;
    Words command;
    std::string problem;
  };
  // The rows fix the order of choice: the launcher's Python if it is a file, then the built one,
  // then refusal. Words after the script stay behind it in their order.
  const Case cases[] = {
      {"a program is left alone",
       {"examples", "a.py"},
       launcher_.c_str(),
       built_,
       {"examples", "a.py"},
       ""},
      {"no program", {}, launcher_.c_str(), built_, {}, ""},
      {"compiled Python is no script",
       {"lesson.pyc"},
       launcher_.c_str(),
       built_,
       {"lesson.pyc"},
       ""},
      {"the launcher's Python first",
       {"lesson.py", "--fast"},
       launcher_.c_str(),
       built_,
       {launcher_, "lesson.py", "--fast"},
       ""},
      {"any case of the ending",
       {"dir/LESSON.PY"},
       launcher_.c_str(),
       "",
       {launcher_, "dir/LESSON.PY"},
       ""},
      {"the built one without a launcher",
       {"lesson.py"},
       nullptr,
       built_,
       {built_, "lesson.py"},
       ""},
      {"a launcher's Python that is gone",
       {"lesson.py"},
       gone.c_str(),
       built_,
       {built_, "lesson.py"},
       ""},
      {"a folder is no interpreter",
       {"lesson.py"},
       folder.c_str(),
       "",
       {},
       std::string("lesson.py is a Python script: put Python in front of it, as in "
                   "quibbit-sim -- ") +
           kTyped + " lesson.py"},
      {"none known",
       {"lesson.py"},
       nullptr,
       gone,
       {},
       std::string("lesson.py is a Python script: put Python in front of it, as in "
                   "quibbit-sim -- ") +
           kTyped + " lesson.py"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = sim_program_python(c.program, c.chosen, c.built);
    // A refusal has an empty command and a problem, a started script the reverse. With no program
    // both are empty.
    EXPECT_EQ(result.command, c.command);
    EXPECT_EQ(result.problem, c.problem);
  }
}

// A build tree's module goes with the built interpreter only: a launcher's Python has its own.
TEST_F(SimProgramPythonTest, TheBuiltInterpreterGetsTheBuildTreesModule) {
  const std::string tree = (dir_ / "tree").string();
  const std::string bare = (dir_ / "bare").string();
  // An empty vantle folder is enough for a tree to count as having the module; bare lacks it.
  std::filesystem::create_directories(dir_ / "tree" / "vantle");
  std::filesystem::create_directories(dir_ / "bare");
  struct Case {
    const char* what;
    const char* chosen;
    std::string root;
    std::string module_root;
  };
  const Case cases[] = {
      {"built interpreter, module in the tree", nullptr, tree, tree},
      {"built interpreter, no module there", nullptr, bare, ""},
      {"built interpreter, no tree", nullptr, "", ""},
      {"the launcher's interpreter", launcher_.c_str(), tree, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The root comes back only if the built interpreter was chosen and the tree holds the module.
    EXPECT_EQ(sim_program_python({"lesson.py"}, c.chosen, built_, c.root).module_root,
              c.module_root);
  }
  // A program that is no script gets no module root, even with a good tree.
  EXPECT_EQ(sim_program_python({"examples"}, nullptr, built_, tree).module_root, "");
}

}  // namespace
}  // namespace vantle::test
