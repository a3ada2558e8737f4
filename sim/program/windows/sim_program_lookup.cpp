// On Windows the system finds the program itself (beside quibbit-sim.exe, in the current folder,
// on the PATH); only a name that leads to something else than a program is caught here, since
// the system's answer to it ("not a valid Win32 application") does not say what went wrong.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>

#include "sim/program/sim_program_lookup.hpp"

namespace vantle::sim {

std::string sim_program_lookup(const std::string& program, const char* path,
                               const std::string& here) {
  (void)path;
  (void)here;
  // A name without an extension gets ".exe" from the system, so whatever else has that name
  // is not what runs.
  const std::size_t slash = program.find_last_of("\\/:");
  const std::size_t dot = program.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  const DWORD attributes = GetFileAttributesA(program.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return "";
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return program + " is a folder, not a program";
  std::string extension = program.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".exe" || extension == ".com" || extension == ".bat" || extension == ".cmd") {
    return "";
  }
  return program + " is not a program (programs end in .exe)";
}

}  // namespace vantle::sim
