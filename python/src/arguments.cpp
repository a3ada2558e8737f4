// Argument and result conversions of the Python module.
#include "arguments.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace py = pybind11;

namespace vantle::python {

float narrow_to_float(double value) {
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  // The cast below is undefined for a double outside float's range, so 1e39 becomes infinity here
  // and -1e39 minus infinity.
  if (std::fabs(value) > std::numeric_limits<float>::max()) {
    return std::copysign(std::numeric_limits<float>::infinity(),
                         static_cast<float>(value > 0 ? 1 : -1));
  }
  return static_cast<float>(value);
}

py::str text_of(const char* text) {
  if (text == nullptr) return py::str("");
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace");
  if (decoded == nullptr) throw py::error_already_set();
  // The decoder returned a new reference; stealing it hands over ownership without a second count,
  // which would leak the string.
  return py::reinterpret_steal<py::str>(decoded);
}

const char* text_argument(const std::optional<std::string>& text, const char* what) {
  if (!text) return nullptr;
  if (text->find('\0') != std::string::npos) {
    throw py::value_error(std::string(what) + " must not contain a NUL character");
  }
  // Points into the caller's string, so it is valid only while `text` lives unchanged; an empty
  // string gives a non-null pointer, unlike None.
  return text->c_str();
}

}  // namespace vantle::python
