"""Robots in a Jupyter notebook: a cell that is run again gets back the robots its last run made.

A program runs once, but a notebook's cells are run again and again. Were each run of
`robot = vantle.quibbit_create()` to make a new robot, every run would take another slot and
another port, while the robots of the earlier runs kept theirs (and kept driving), until no
robot was left to find. So in a notebook the k-th robot a cell creates is the k-th robot that
same cell created on its last run, when that robot still exists and was made on the same port:
it is reset (stopped, LEDs and sound off) and given back. A cell that makes two robots gets
its two back; a new cell makes new ones; after dispose_all() every cell makes new ones again.

A cell is known by its id where the front end sends one (JupyterLab, Notebook 7, VS Code),
otherwise by its text. A cell interrupted by the kernel's interrupt button, or ended by any
other exception, leaves its robots stopped.
"""

import sys


class CellRobots:
    """The robots each cell made, by cell and by order of creation within the cell."""

    def __init__(self, alive):
        self._alive = alive  # alive(robot) -> bool: the robot was not disposed
        self._made = {}  # cell -> [(port, robot), ...] in creation order
        self._cell = None
        self._count = 0

    def start_cell(self, cell):
        """A cell starts running: its creations count from the first again."""
        self._cell = cell
        self._count = 0

    def end_cell(self):
        self._cell = None

    def create(self, make, port):
        """The robot for the next creation in the running cell: the one made there last time,
        reset, or a new one from make()."""
        if self._cell is None:
            return make()
        made = self._made.setdefault(self._cell, [])
        k = self._count
        self._count += 1
        if k < len(made):
            old_port, robot = made[k]
            if old_port == port and self._alive(robot):
                robot.reset()
                return robot
        robot = make()
        if robot is not None:
            if k < len(made):
                made[k] = (port, robot)
            else:
                made.append((port, robot))
        return robot

    def forget(self):
        """Every robot was disposed: cells make new ones from here on."""
        self._made.clear()

    def robots(self):
        return [robot for made in self._made.values() for _, robot in made if self._alive(robot)]


def kernel_shell():
    """The IPython shell of a Jupyter kernel this runs in, or None (a script, a plain REPL)."""
    if "ipykernel" not in sys.modules:
        return None
    try:
        from IPython import get_ipython
    except ImportError:
        return None
    shell = get_ipython()
    if shell is None or not hasattr(shell, "kernel"):
        return None
    return shell


def cell_key(info):
    """A cell's identity from IPython's ExecutionInfo: its id, else its text."""
    cell_id = getattr(info, "cell_id", None)
    if cell_id:
        return ("id", cell_id)
    return ("text", getattr(info, "raw_cell", ""))


def running_cell(shell):
    """The key of the cell running now (the one that imports vantle, whose start was before the
    hooks existed), from the kernel's request; None when unknown."""
    try:
        parent = shell.kernel.get_parent("shell")
    except Exception:
        return None
    if not isinstance(parent, dict) or parent.get("msg_type", parent.get("header", {}).get(
            "msg_type")) != "execute_request":
        return None
    cell_id = (parent.get("metadata") or {}).get("cellId")
    if cell_id:
        return ("id", cell_id)
    return ("text", (parent.get("content") or {}).get("code", ""))


def attach(shell, cells, stop_all):
    """Follows the shell's cells; a cell that ends by an exception leaves the robots stopped."""
    now = running_cell(shell)
    if now is not None:
        cells.start_cell(now)

    def pre_run_cell(info):
        cells.start_cell(cell_key(info))

    def post_run_cell(result):
        cells.end_cell()
        if result.error_before_exec is not None or result.error_in_exec is not None:
            stop_all()

    shell.events.register("pre_run_cell", pre_run_cell)
    shell.events.register("post_run_cell", post_run_cell)
