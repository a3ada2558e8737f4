// How Python values become the library's arguments and results. Integers are taken from any
// Python int (or object with __index__) and saturate at the int32 limits, so that a huge value
// reaches the device as the nearest int32 and is clamped there like any other; floats are not
// integers (TypeError, as Python's own int-only functions do). Floats for float devices are
// narrowed without undefined behaviour. Texts refuse an embedded NUL, which C would cut at.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vantle::python {

// An int argument, saturated to the int32 range.
struct Int32 {
  int32_t value = 0;
};

// The float nearest to `value`: NaN stays NaN, beyond the float range gives an infinity.
float narrow_to_float(double value);

// A str for a C text of the library (null gives ""); bytes that are not UTF-8 are replaced.
pybind11::str text_of(const char* text);

// The text as the library takes it: null for None. Raises ValueError for an embedded NUL.
const char* text_argument(const std::optional<std::string>& text, const char* what);

}  // namespace vantle::python

namespace pybind11::detail {

template <>
struct type_caster<vantle::python::Int32> {
  PYBIND11_TYPE_CASTER(vantle::python::Int32, const_name("int"));

  bool load(handle source, bool) {
    PyObject* object = source.ptr();
    if (object == nullptr || PyFloat_Check(object) || PyIndex_Check(object) == 0) return false;
    auto index = reinterpret_steal<pybind11::object>(PyNumber_Index(object));
    if (!index) {
      PyErr_Clear();
      return false;
    }
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (number == -1 && PyErr_Occurred() != nullptr) {
      PyErr_Clear();
      return false;
    }
    if (overflow > 0 || number > INT32_MAX) {
      value.value = INT32_MAX;
    } else if (overflow < 0 || number < INT32_MIN) {
      value.value = INT32_MIN;
    } else {
      value.value = static_cast<int32_t>(number);
    }
    return true;
  }

  static handle cast(vantle::python::Int32 source, return_value_policy, handle) {
    return PyLong_FromLong(source.value);
  }
};

}  // namespace pybind11::detail
