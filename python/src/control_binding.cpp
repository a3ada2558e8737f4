// The control functions (wait, wait_until, set_executable, wait_until_ready, dispose_all, scan),
// the device ids and the exit hook of the module.
#include <vantle/vantle.hpp>

#include "arguments.hpp"
#include "bindings.hpp"
#include "blocking.hpp"
#include "callables.hpp"
#include "gil_release.hpp"
#include "output.hpp"
#include "vantle/robots/robot_group.hpp"

namespace py = pybind11;

namespace vantle::python {

namespace {

// Copies the library's device id constants into module attributes spelled the same way, so Python
// code passes the same ids to read, write and e as C++ code does. Each name is typed twice, as a
// string and as a constant, and nothing checks that the two agree, so change both together.
void bind_device_ids(py::module_& m) {
  m.attr("QUIBBIT_LEFT_WHEEL") = QUIBBIT_LEFT_WHEEL;
  m.attr("QUIBBIT_RIGHT_WHEEL") = QUIBBIT_RIGHT_WHEEL;
  m.attr("QUIBBIT_BUZZER") = QUIBBIT_BUZZER;
  m.attr("QUIBBIT_OUTPUT_A") = QUIBBIT_OUTPUT_A;
  m.attr("QUIBBIT_OUTPUT_B") = QUIBBIT_OUTPUT_B;
  m.attr("QUIBBIT_TOPOLOGY") = QUIBBIT_TOPOLOGY;
  m.attr("QUIBBIT_LEFT_LED") = QUIBBIT_LEFT_LED;
  m.attr("QUIBBIT_RIGHT_LED") = QUIBBIT_RIGHT_LED;
  m.attr("QUIBBIT_NOTE") = QUIBBIT_NOTE;
  m.attr("QUIBBIT_LINE_TRACER_MODE") = QUIBBIT_LINE_TRACER_MODE;
  m.attr("QUIBBIT_LINE_TRACER_SPEED") = QUIBBIT_LINE_TRACER_SPEED;
  m.attr("QUIBBIT_IO_MODE_A") = QUIBBIT_IO_MODE_A;
  m.attr("QUIBBIT_IO_MODE_B") = QUIBBIT_IO_MODE_B;
  m.attr("QUIBBIT_CONFIG_PROXIMITY") = QUIBBIT_CONFIG_PROXIMITY;
  m.attr("QUIBBIT_CONFIG_GRAVITY") = QUIBBIT_CONFIG_GRAVITY;
  m.attr("QUIBBIT_CONFIG_BAND_WIDTH") = QUIBBIT_CONFIG_BAND_WIDTH;
  m.attr("QUIBBIT_SIGNAL_STRENGTH") = QUIBBIT_SIGNAL_STRENGTH;
  m.attr("QUIBBIT_LEFT_PROXIMITY") = QUIBBIT_LEFT_PROXIMITY;
  m.attr("QUIBBIT_RIGHT_PROXIMITY") = QUIBBIT_RIGHT_PROXIMITY;
  m.attr("QUIBBIT_LEFT_FLOOR") = QUIBBIT_LEFT_FLOOR;
  m.attr("QUIBBIT_RIGHT_FLOOR") = QUIBBIT_RIGHT_FLOOR;
  m.attr("QUIBBIT_ACCELERATION") = QUIBBIT_ACCELERATION;
  m.attr("QUIBBIT_LIGHT") = QUIBBIT_LIGHT;
  m.attr("QUIBBIT_TEMPERATURE") = QUIBBIT_TEMPERATURE;
  m.attr("QUIBBIT_INPUT_A") = QUIBBIT_INPUT_A;
  m.attr("QUIBBIT_INPUT_B") = QUIBBIT_INPUT_B;
  m.attr("QUIBBIT_LINE_TRACER_STATE") = QUIBBIT_LINE_TRACER_STATE;
}

}  // namespace

// Called once from the module's init. The lambdas stay thin: the GIL is held when each one starts,
// and it is released further down, around the part that waits.
void bind_control(py::module_& m) {
  // Taking a py::object lets None through as an ordinary Python object, so install_executable can
  // tell removal from replacement.
  m.def(
      "set_executable", [](const py::object& executable) { install_executable(executable); },
      R"doc(Calls `executable()` once per 20 ms cycle on the runner's thread, until replaced or removed
(None removes it). Returns once no cycle can still call the one it replaced.

The callable runs with the GIL, between the reading of the sensors and the sending of the
commands of the same cycle, so it should be quick. wait(), beep() and note() called in it hold
the whole cycle for their duration: meanwhile no robot gets new commands and no sensor event is
noticed. wait_until(), wait_until_ready() and dispose_all() raise RuntimeError there (they would
wait for the cycle that is calling them); a board move or a waiting line-tracer mode starts
the move and returns at once. An exception in the callable is printed once with its traceback,
and the executable is removed; the robots go on. dispose_all() forgets it.)doc",
      py::arg("executable"));
  // The number goes on as given; zero and negative values are not sorted out here.
  m.def(
      "wait", [](Int32 milliseconds) { interruptible_wait(milliseconds.value); },
      R"doc(Returns after `milliseconds` milliseconds (at once for 0 or less); the robots go on meanwhile.
The GIL is released while it waits, and Ctrl+C raises KeyboardInterrupt at once, after the
robots are stopped and silenced. Inside a callable given to set_executable or wait_until it
holds the whole cycle for its duration.)doc",
      py::arg("milliseconds"));
  // The condition runs on the cycle thread while the caller is held here, so it must not depend on
  // anything the caller does afterwards. It is sampled once per cycle: a state that comes and goes
  // between two samples is missed.
  m.def(
      "wait_until", [](const py::object& condition) { wait_until_callable(condition); },
      R"doc(Calls `condition()` once per cycle on the runner's thread (with the GIL) and returns once it
gave a true value. An exception in it ends the wait and is raised here. Returns at once when no
robot has started the cycles; raises RuntimeError inside a callable given to set_executable or
wait_until, where no cycle could answer. Only one
waiting command (wait_until, board moves, line-tracer manoeuvres) runs at a time in the
program: another thread's waits for it. The GIL is released while it waits; Ctrl+C raises
KeyboardInterrupt at once, after the robots are stopped and silenced.)doc",
      py::arg("condition"));
  m.def(
      "wait_until_ready",
      [] {
        // Has to come before the wait starts: on the cycle thread the wait would block the very
        // cycle it depends on.
        refuse_on_cycle_thread("wait_until_ready()",
                               "it would hold every robot's cycle until all have reported");
        // The work runs without the GIL, so it must touch no Python object. Unlike wait, the
        // docstring here does not promise that Ctrl+C stops the robots.
        run_blocking([] { vantle::wait_until_ready(); }, {}, AfterInterrupt::kLeave);
      },
      R"doc(Returns once every robot created so far has sent its first sensor values or was found to
have no bridge. No time limit; the GIL is released and Ctrl+C raises KeyboardInterrupt. Raises
RuntimeError inside a callable given to set_executable or wait_until.)doc");
  // Goes through dispose_everything, not straight to the library, because the module must drop its
  // own reference to the executable too.
  m.def(
      "dispose_all", [] { dispose_everything(); },
      R"doc(Stops every robot (wheels, sound, lights, line tracer), closes their ports (each prints
"Quibbit[k] Disposed") and releases them, with the runner and its executable. Creating a robot
afterwards starts afresh at slot 0; the Quibbit objects of the released robots stay harmless
for good, also once a new robot has taken their slot. Calling it again does nothing. Raises
RuntimeError inside a callable given to set_executable or wait_until (it would wait for the
cycle that is calling it). The module calls it when the interpreter exits, however it exits.)doc");
  m.def(
      "scan",
      [] {
        // Python buffers its output separately from the library's, so without this flush text
        // printed earlier by the script could appear after the port list. It needs the GIL, hence
        // its place before the release.
        flush_python_stdout();
        without_gil([] { vantle::scan(); });
      },
      "Prints the serial ports present (\"Serial ports:\" and one per line, or \"No available "
      "serial port\").");
  bind_device_ids(m);
  m.def(
      "_executable_timing",
      [](bool record) {
        // Recording is switched first, so with False the list is read after recording has stopped.
        record_executable_timing(record ? 1 : 0);
        py::list calls;
        // Starting gives an empty list. At one call per 20 ms cycle, the 65536 calls kept cover
        // about 1310 seconds, or nearly 22 minutes.
        if (!record) {
          for (const ExecutableTiming& call : executable_timing()) {
            calls.append(py::make_tuple(call.start, call.seconds));
          }
        }
        return calls;
      },
      "For the benchmark: True starts recording the executable's calls, False stops and gives "
      "them as (start, seconds) on the library's monotonic clock.",
      py::arg("record"));
  // The pointer is only compared with null, never kept, so the answer holds just for the moment of
  // the call.
  m.def(
      "_slot_has_robot", [](int32_t slot) { return _robot_group_get_robot(0, slot) != nullptr; },
      "Whether a robot is in the slot (for reusing a notebook cell's robots).", py::arg("slot"));
  // This only makes the hook callable from Python. It must run with the GIL held and before the
  // interpreter finalizes.
  m.def(
      "_at_exit", [] { shut_down_at_exit(); },
      "The module's exit hook: no Python callable runs any more, and everything is disposed.");
}

}  // namespace vantle::python
