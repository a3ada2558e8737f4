// Releasing the GIL around the module's waits, and taking it back without harm while the
// interpreter ends.
//
// A thread that asks for the GIL once the interpreter has begun to finalize never gets it: the
// interpreter ends the thread on the spot (on POSIX by a forced unwind of its stack). Asked from
// a destructor, which is noexcept, that unwind aborts the whole process, so a daemon thread
// waiting in the module turned a normal end of the program into an abort. Two things prevent
// it here:
// - the GIL is taken back by a plain call (retake_gil), never from a destructor, so the unwind
//   can pass through to the interpreter's own thread start;
// - from the module's exit hook on, which runs before finalization, a thread that comes back from
//   a wait parks for good without asking for the GIL at all, so the unwind does not happen in
//   the first place. The hook lets the threads already on their way back through first.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace vantle::python {

// Takes the GIL back on a thread that released it (state: what PyEval_SaveThread gave). Once the
// module is closing, a thread other than the closing one and the runner's cycle thread parks
// here for good instead.
void retake_gil(PyThreadState* state);

// Runs `work`, which must not touch Python, with the GIL released, then takes it back by
// retake_gil.
template <class Work>
void without_gil(Work&& work) {
  PyThreadState* state = PyEval_SaveThread();
  try {
    std::forward<Work>(work)();
  } catch (...) {
    retake_gil(state);
    throw;
  }
  retake_gil(state);
}

// From the module's exit hook, with the GIL held: from now on other threads coming back from a
// wait park. Returns once no thread is still on its way back into Python (at most about a
// second), so none is left asking for the GIL when finalization begins.
void close_gil_returns();

// Whether the calling thread holds the GIL.
bool holds_gil();

}  // namespace vantle::python
