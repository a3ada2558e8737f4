// A Python script named as the program (`quibbit-sim -- lesson.py`): a newcomer's natural first
// try. It is run with the Python that has the vantle module, or answered with one line saying to
// put Python in front, rather than failing as a file that is not a program.
#pragma once

#include <string>
#include <vector>

namespace vantle::sim {

// Names the interpreter that has the module; the wheel's launchers set it to their own.
inline constexpr const char* kPythonVariable = "VANTLE_PYTHON";

struct SimProgramPython {
  std::vector<std::string> command;  // what to start (empty when `problem` is set)
  std::string problem;               // one line for the user, or ""
  std::string module_root;           // a folder to put first on PYTHONPATH, or ""
};

// `program` unchanged unless its first word ends in ".py"; then that script run by `chosen`
// (the variable's value, null when unset) or else by `built` (the interpreter this simulator
// was built beside, "" for none) where that file exists; with neither, the problem. With
// `built`, a build tree's module is used: `built_root` when it holds a vantle/ folder.
SimProgramPython sim_program_python(const std::vector<std::string>& program, const char* chosen,
                                    const std::string& built, const std::string& built_root = "");

}  // namespace vantle::sim
