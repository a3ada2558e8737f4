// The library's one-line notices (a command sent to no robot, a call that cannot work inside a
// per-cycle function) as Python RuntimeWarnings.
#pragma once

namespace vantle::python {

// Makes every later notice a RuntimeWarning (on standard error while Python is ending).
void install_notice_warning();

}  // namespace vantle::python
