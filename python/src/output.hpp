// The library prints its console lines (Connected, Disposed, the port list) through C's stdout,
// which it flushes at once; Python's sys.stdout has a buffer of its own. Flushing it before a
// call that may print keeps the two in the order the program wrote them, also into a pipe.
#pragma once

namespace vantle::python {

// Flushes sys.stdout (GIL held); a missing or failing stream is ignored.
void flush_python_stdout();

}  // namespace vantle::python
