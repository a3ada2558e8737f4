// Keeping Python's and the library's console output in order.
#include "output.hpp"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace vantle::python {

void flush_python_stdout() {
  try {
    py::object stream = py::module_::import("sys").attr("stdout");
    if (!stream.is_none()) stream.attr("flush")();
  } catch (const py::error_already_set&) {
  }
}

}  // namespace vantle::python
