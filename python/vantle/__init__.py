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

from . import _vantle
from ._vantle import *  # noqa: F401,F403

__all__ = sorted(name for name in dir(_vantle) if not name.startswith("_"))

# Registered at import: it runs before the interpreter finalizes, while Python still works, so
# the robots are released even when the program ends by an uncaught exception or Ctrl+C.
_atexit.register(_vantle._at_exit)
