"""Drive Quibbit robots from Python: the vantle library, with Python's habits.

A first program::

    import vantle

    with vantle.quibbit_create() as robot:
        robot.wheels(50, 50)
        vantle.wait(500)
        robot.stop()

Everything the C++ header <vantle/vantle.hpp> offers is here under the same name: the Quibbit
class with every member, the free quibbit_* functions acting on the first robot, the device ids
(QUIBBIT_LEFT_WHEEL, ...), wait, wait_until, set_executable, wait_until_ready, dispose_all and
scan. Callables given to set_executable and wait_until run on the library's 20 ms cycle thread.

Blocking calls release the GIL. Ctrl+C raises KeyboardInterrupt at once, also inside wait() and
the board and line-tracer moves, and stops the robots. However the interpreter ends (normally,
by an exception, KeyboardInterrupt or sys.exit), every robot is stopped and released, each
printing "Quibbit[k] Disposed", before the process ends with Python's usual exit status.
"""

import atexit as _atexit
import functools as _functools
import os as _os


def _missing_part():
    """One line naming the command that builds the compiled part, which is not beside us."""
    here = _os.path.dirname(_os.path.abspath(__file__))
    build = _os.path.dirname(_os.path.dirname(here))
    if _os.path.isfile(_os.path.join(build, "CMakeCache.txt")):
        how = "cmake --build %s --target vantle_python" % build
    else:
        how = "scripts/demo.sh in the vantle folder, then PYTHONPATH=build/python"
    return ("vantle: the compiled part of the module (_vantle) is missing from %s: "
            "build it with %s (it needs python3-dev and pybind11-dev)" % (here, how))


try:
    from . import _vantle
except ImportError:
    # A compiled part that is there but does not load says why itself.
    if any(name.startswith("_vantle.") for name in _os.listdir(_os.path.dirname(__file__))):
        raise
    raise ImportError(_missing_part()) from None
from ._vantle import *  # noqa: F401,F403,E402
from . import _notebook  # noqa: E402

__all__ = sorted(name for name in dir(_vantle) if not name.startswith("_"))

# Registered at import: it runs before the interpreter finalizes, while Python still works, so
# the robots are released even when the program ends by an uncaught exception or Ctrl+C.
_atexit.register(_vantle._at_exit)


def _alive(robot):
    try:
        return _vantle._slot_has_robot(robot.get_index())
    except Exception:
        return False


_cells = _notebook.CellRobots(_alive)


def _stop_cell_robots():
    for robot in _cells.robots():
        robot.stop()
        robot.buzzer(0)


@_functools.wraps(_vantle.quibbit_create)
def quibbit_create():
    return _cells.create(_vantle.quibbit_create, None)


@_functools.wraps(_vantle.quibbit_create_port)
def quibbit_create_port(port_name):
    return _cells.create(lambda: _vantle.quibbit_create_port(port_name), port_name)


@_functools.wraps(_vantle.dispose_all)
def dispose_all():
    _cells.forget()
    _vantle.dispose_all()


# In a Jupyter kernel, a cell run again gets back the robots its last run made (see _notebook).
_shell = _notebook.kernel_shell()
if _shell is not None:
    _notebook.attach(_shell, _cells, _stop_cell_robots)
del _shell
