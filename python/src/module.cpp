// The extension module vantle._vantle, which the package vantle re-exports.
#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "notice_warning.hpp"
#include "vantle/runtime/runner.hpp"

PYBIND11_MODULE(_vantle, module) {
  module.doc() = "The vantle library for Quibbit robots (see the package vantle).";
  // Python owns SIGINT: Ctrl+C is its KeyboardInterrupt, never the library's exit(1).
  vantle::_runner_set_interrupt_clean_up(0);
  // The library's notices to the person running the program become RuntimeWarnings.
  vantle::python::install_notice_warning();
  vantle::python::bind_quibbit(module);
  vantle::python::bind_control(module);
}
