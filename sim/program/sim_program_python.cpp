// Starting a Python script through an interpreter that has the vantle module.
#include "sim/program/sim_program_python.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace vantle::sim {
namespace {

// Turns a command whose first word is a Python script into one that starts an interpreter with it,
// and passes other commands through. The interpreter named by the caller comes first, then the
// built one; if neither is a file, the result carries a problem and no command.
bool is_python_script(const std::string& name) {
  // Without this, size() - 3 would wrap around and substr would throw.
  if (name.size() < 3) return false;
  std::string end = name.substr(name.size() - 3);
  // tolower is undefined for negative values, hence the unsigned char.
  std::transform(end.begin(), end.end(), end.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return end == ".py";
}

bool is_file(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(path, error);
}

#ifdef _WIN32
constexpr const char* kPythonCommand = "python";
#else
constexpr const char* kPythonCommand = "python3";
#endif

}  // namespace

SimProgramPython sim_program_python(const std::vector<std::string>& program, const char* chosen,
                                    const std::string& built, const std::string& built_root) {
  if (program.empty() || !is_python_script(program[0])) return {program, "", ""};
  std::string python;
  std::string module_root;
  // A chosen path that is no file falls through to `built`.
  if (chosen != nullptr && is_file(chosen)) {
    python = chosen;
  } else if (is_file(built)) {
    python = built;
    std::error_code error;
    if (!built_root.empty() && std::filesystem::is_directory(built_root + "/vantle", error)) {
      module_root = built_root;
    }
  } else {
    return {{},
            program[0] + " is a Python script: put Python in front of it, as in quibbit-sim -- " +
                kPythonCommand + " " + program[0],
            ""};
  }
  // "lesson.py 3" becomes the interpreter, "lesson.py" and "3".
  std::vector<std::string> command{python};
  command.insert(command.end(), program.begin(), program.end());
  return {command, "", module_root};
}

}  // namespace vantle::sim
