// The parts of the extension module _vantle, each adding its names to it.
#pragma once

#include <pybind11/pybind11.h>

namespace vantle::python {

// The Quibbit class, quibbit_create, quibbit_create_port and the free quibbit_* functions.
void bind_quibbit(pybind11::module_& module);

// wait, wait_until, set_executable, wait_until_ready, dispose_all, scan, the device ids and the
// exit hook.
void bind_control(pybind11::module_& module);

}  // namespace vantle::python
