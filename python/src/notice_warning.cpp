// Notices as RuntimeWarnings: issued with the GIL held, from whichever thread the notice comes.
#include "notice_warning.hpp"

#include <Python.h>

#include <cstdio>

#include "vantle/platform/notice.hpp"

namespace vantle::python {

namespace {

bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

void warn(const char* text) {
  // Taking the GIL while the interpreter ends would stop this thread for good.
  if (!Py_IsInitialized() || finalizing()) {
    std::fprintf(stderr, "%s\n", text);
    return;
  }
  const PyGILState_STATE state = PyGILState_Ensure();
  // The notice may come in the middle of a call that has an error pending: keep it.
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (PyErr_WarnEx(PyExc_RuntimeWarning, text, 1) != 0) {
    // Warnings made errors (-W error): the library call cannot raise, so it is shown instead.
    PyErr_WriteUnraisable(nullptr);
  }
  PyErr_Restore(type, value, traceback);
  PyGILState_Release(state);
}

}  // namespace

void install_notice_warning() {
  _notice_set_sink(&warn);
}

}  // namespace vantle::python
