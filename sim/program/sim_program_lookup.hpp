// Finding the program quibbit-sim is asked to run before anything starts, so that a newcomer's
// slip gets an answer that says what to do rather than a bare "No such file or directory".
// POSIX (posix/sim_program_lookup.cpp): a name without a slash is looked for on the PATH only,
// as a shell does; one found in the current folder instead is named as ./NAME, never run unasked.
// Windows (windows/sim_program_lookup.cpp): the system's own search also takes the current
// folder, so only a file that is no program is called that.
#pragma once

#include <string>

namespace vantle::sim {

// "" when `program` can be started, else one line saying why not. `path` is the PATH variable's
// value (null when unset); `here` the folder a bare name is also looked for in, to suggest it.
std::string sim_program_lookup(const std::string& program, const char* path,
                               const std::string& here = ".");

}  // namespace vantle::sim
