// The docstrings of the Quibbit members, which the free quibbit_* functions share: what each
// does, the range of its values and what happens outside it.
#pragma once

#include <string>

namespace vantle::python {

// The docstring of the Quibbit member `name`; empty for an unknown name.
const char* member_doc(const std::string& name);

// The docstring of the free function quibbit_<name>: the member's, said of the first robot.
std::string free_function_doc(const std::string& name);

}  // namespace vantle::python
