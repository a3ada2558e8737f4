"""The module in a Jupyter notebook: a cell run again gets back the robots its last run made
(the bookkeeping alone, then a real kernel under the simulator driven by nbclient), and the
kernel's interrupt stops a wait and the robots."""

import json
import sys
from pathlib import Path

import pytest

from conftest import SimRun, in_sequence

from vantle import _notebook  # the built package, put on sys.path by conftest


class FakeRobot:
    def __init__(self, name):
        self.name = name
        self.alive = True
        self.resets = 0

    def reset(self):
        self.resets += 1

    def __repr__(self):
        return self.name


class Maker:
    """quibbit_create's stand-in: robots r0, r1, ... (None once `limit` were made)."""

    def __init__(self, limit=10):
        self.made = []
        self.limit = limit

    def __call__(self):
        if len(self.made) == self.limit:
            return None
        robot = FakeRobot(f"r{len(self.made)}")
        self.made.append(robot)
        return robot


def run_steps(steps, limit=10):
    """Plays steps on a CellRobots: ("cell", key), ("create", port), ("end",), ("dispose", name),
    ("forget",). Gives the names the creations returned."""
    maker = Maker(limit)
    cells = _notebook.CellRobots(lambda robot: robot.alive)
    got = []
    for step in steps:
        if step[0] == "cell":
            cells.start_cell(step[1])
        elif step[0] == "end":
            cells.end_cell()
        elif step[0] == "create":
            robot = cells.create(maker, step[1])
            got.append(repr(robot))
        elif step[0] == "dispose":
            next(r for r in maker.made if r.name == step[1]).alive = False
        elif step[0] == "forget":
            cells.forget()
    return got, maker


CELL_CASES = {
    "outside a cell every call makes a robot": (
        [("create", None), ("create", None)], ["r0", "r1"]),
    "a cell run again gets its robot back": (
        [("cell", "A"), ("create", None), ("end",), ("cell", "A"), ("create", None)], ["r0", "r0"]),
    "two robots of one cell come back in order": (
        [("cell", "A"), ("create", None), ("create", None), ("end",),
         ("cell", "A"), ("create", None), ("create", None)], ["r0", "r1", "r0", "r1"]),
    "another cell makes its own": (
        [("cell", "A"), ("create", None), ("end",), ("cell", "B"), ("create", None), ("end",),
         ("cell", "A"), ("create", None)], ["r0", "r1", "r0"]),
    "a run cut short keeps its first robot and makes the rest": (
        [("cell", "A"), ("create", None), ("end",),
         ("cell", "A"), ("create", None), ("create", None)], ["r0", "r0", "r1"]),
    "a disposed robot is replaced": (
        [("cell", "A"), ("create", None), ("end",), ("dispose", "r0"),
         ("cell", "A"), ("create", None), ("end",), ("cell", "A"), ("create", None)],
        ["r0", "r1", "r1"]),
    "after dispose_all every cell makes new robots": (
        [("cell", "A"), ("create", None), ("end",), ("forget",),
         ("cell", "A"), ("create", None)], ["r0", "r1"]),
    "another port is another robot": (
        [("cell", "A"), ("create", "/dev/a"), ("end",), ("cell", "A"), ("create", "/dev/b")],
        ["r0", "r1"]),
    "no robot made is not remembered": (
        [("cell", "A"), ("create", None), ("end",), ("cell", "A"), ("create", None)],
        ["None", "None"]),
}


@pytest.mark.parametrize("name", CELL_CASES)
def test_cells_get_their_robots_back(name):
    steps, expected = CELL_CASES[name]
    limit = 0 if name.startswith("no robot") else 10
    got, maker = run_steps(steps, limit)
    assert got == expected
    # A robot given back is reset, as a new one would be.
    for robot in maker.made:
        assert robot.resets == max(0, got.count(robot.name) - 1), robot


def test_cells_are_known_by_id_else_by_text():
    class Info:
        def __init__(self, raw_cell, cell_id=None):
            self.raw_cell, self.cell_id = raw_cell, cell_id

    assert _notebook.cell_key(Info("x = 1", "c-1")) == _notebook.cell_key(Info("x = 2", "c-1"))
    assert _notebook.cell_key(Info("x = 1")) == _notebook.cell_key(Info("x = 1"))
    assert _notebook.cell_key(Info("x = 1")) != _notebook.cell_key(Info("x = 2"))


def test_a_notebook_reuses_its_robots_and_its_interrupt_stops_a_wait():
    pytest.importorskip("nbclient")
    pytest.importorskip("ipykernel")
    run = SimRun([sys.executable, str(Path(__file__).with_name("notebook_driver.py"))], robots=2)
    run.finish(timeout=240)
    assert run.status == 0, run.report()
    line = next((l for l in run.output.splitlines() if l.startswith("RUNS ")), None)
    assert line is not None, run.report()
    runs = json.loads(line[len("RUNS "):])
    said = [(r["cell"], r["text"].strip(), r["error"]) for r in runs]
    assert said == [
        ("create", "index 0", None),
        ("create", "index 0", None),  # run again: the same robot, no second one
        ("drive", "driving", "KeyboardInterrupt"),
        ("check", "wheels 0 0", None),  # the interrupt stopped the robot
        ("create", "index 0", None),
        ("other", "other 1", None),  # a new cell still makes a new robot
        ("release", "", None),
        ("create", "index 0", None),  # after dispose_all: a new robot in the first slot
    ], run.report()
    # On the wire: robot 0 drove, then stopped; robot 1 was reached too.
    drove_then_stopped = (lambda s: s.wheels == (60, 60), lambda s: s.wheels == (0, 0))
    assert in_sequence(run.states(0), *drove_then_stopped), run.report()
    assert run.states(1), run.report()
