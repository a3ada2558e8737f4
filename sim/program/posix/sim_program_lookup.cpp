// Looking a program up on the PATH as execvp will, and saying what a miss most likely means.
#include "sim/program/sim_program_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantle::sim {
namespace {

// Returns an empty string when the program can be found, else a sentence for the user. A name with
// a slash is judged as a path by itself; a bare name is tried in each PATH entry in order, and
// only after a miss there is the folder `here` searched, to word the hint.
enum class Kind { kMissing, kFolder, kNotRunnable, kProgram };

Kind kind_of(const std::string& path) {
  struct stat st {};
  // Any failure of stat counts as missing; errno keeps the reason for the message about a path
  // with a slash.
  if (::stat(path.c_str(), &st) != 0) return Kind::kMissing;
  if (S_ISDIR(st.st_mode)) return Kind::kFolder;
  if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) return Kind::kNotRunnable;
  return Kind::kProgram;
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

}  // namespace

std::string sim_program_lookup(const std::string& program, const char* path,
                               const std::string& here) {
  if (program.find('/') != std::string::npos) {
    switch (kind_of(program)) {
      case Kind::kMissing:
        return "cannot run " + program + ": " + std::strerror(errno);
      case Kind::kFolder:
        return program + " is a folder, not a program";
      case Kind::kNotRunnable:
        return program + " is not a program (it is not marked as one that can be run)";
      case Kind::kProgram:
        return "";
    }
  }
  // execvp's own rule: an empty entry of PATH is the current folder, an unset PATH a default.
  const std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = dirs.find(':', start);
    // With "/bin::/usr/bin" the lengths are 4, 0 and 8, so the folders tried are /bin, the current
    // one and /usr/bin. A colon at the end also gives an empty last entry.
    const std::size_t length = end == std::string::npos ? dirs.size() - start : end - start;
    const std::string candidate =
        (length == 0 ? std::string(".") : dirs.substr(start, length)) + "/" + program;
    // A folder or a file that cannot be run does not end the search; a later entry may still hold
    // the program.
    if (kind_of(candidate) == Kind::kProgram) return "";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  switch (kind_of(here + "/" + program)) {
    case Kind::kProgram:
      return "no program " + quoted(program) + " on the PATH; did you mean ./" + program + "?";
    case Kind::kFolder:
      return "no program " + quoted(program) + " on the PATH (./" + program + " is a folder)";
    case Kind::kNotRunnable:
      return program + " is not a program (it is not marked as one that can be run)";
    case Kind::kMissing:
      break;
  }
  return "no program " + quoted(program) + " on the PATH or in this folder";
}

}  // namespace vantle::sim
