"""Shared helpers of the Python module's tests: where the build is, and programs run under the
simulator (quibbit-sim --log), whose log lines are what reached the wire."""

import os
import re
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

SOURCE_DIR = Path(__file__).resolve().parents[2]
BUILD_DIR = Path(os.environ.get("VANTLE_BUILD_DIR", SOURCE_DIR / "build"))
SIM = BUILD_DIR / "bin" / "quibbit-sim"
MODULE_DIR = BUILD_DIR / "python"
EXAMPLES_DIR = SOURCE_DIR / "examples" / "python"

# The tests import the built package; the source tree's vantle/ folder (the C++ library) must not
# pass for it.
sys.path.insert(0, str(MODULE_DIR))

# "[   0.202] robot 0: wheels 50 50, leds off off, silent, tracer off, port A 0:0, port B 0:0,
# bumps 0, at x 100 y 150 mm heading 0"
LOG_LINE = re.compile(
    r"^\[\s*(?P<time>[\d.]+)\] robot (?P<robot>\d+): wheels (?P<left>-?\d+) (?P<right>-?\d+), "
    r"leds (?P<left_led>\S+) (?P<right_led>\S+), (?P<sound>[^,]+), tracer (?P<tracer>[^,]+), "
    r"port A (?P<port_a>\d+:\d+), port B (?P<port_b>\d+:\d+),"
)


def module_environment(module_dir=MODULE_DIR):
    env = dict(os.environ)
    env["PYTHONPATH"] = str(module_dir)
    # Python's own buffering is part of what is tested (the order of the console lines).
    env.pop("PYTHONUNBUFFERED", None)
    return env


def run_python(code, timeout=30, args=()):
    """Runs `code` in a fresh interpreter that imports the built module, without a simulator."""
    return subprocess.run(
        [sys.executable, "-c", code, *args],
        env=module_environment(),
        capture_output=True,
        text=True,
        timeout=timeout,
    )


class State:
    """One log line: what a robot was doing from `time` on (seconds since the simulator began)."""

    def __init__(self, match):
        self.time = float(match["time"])
        self.robot = int(match["robot"])
        self.wheels = (int(match["left"]), int(match["right"]))
        self.leds = (match["left_led"], match["right_led"])
        self.sound = match["sound"]
        self.tracer = match["tracer"]
        self.port_a = match["port_a"]
        self.port_b = match["port_b"]

    def __repr__(self):
        return f"<{self.time} robot {self.robot} wheels {self.wheels} {self.sound}>"


class SimRun:
    """A program run by quibbit-sim --log; its output is collected as it comes."""

    def __init__(self, program, robots=1, world="board", env=None, **popen):
        self.started = time.monotonic()
        # A session of its own (unless the caller makes one), so that a program that hangs is
        # ended with its simulator and cannot keep the output pipes open for ever.
        self._own_session = "preexec_fn" not in popen
        if self._own_session:
            popen["start_new_session"] = True
        self.process = subprocess.Popen(
            [str(SIM), "--log", "--robots", str(robots), "--world", world, "--", *program],
            env=env or module_environment(),
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            **popen,
        )
        self.ended = None
        self._lines = []
        self._errors = []
        self._changed = threading.Condition()
        self._readers = [
            threading.Thread(target=self._read, args=(self.process.stdout, self._lines)),
            threading.Thread(target=self._read, args=(self.process.stderr, self._errors)),
        ]
        for reader in self._readers:
            reader.start()

    def _read(self, stream, into):
        for line in stream:
            with self._changed:
                into.append(line)
                self._changed.notify_all()

    def wait_for_output(self, text, timeout=20):
        """Waits until a line of standard output contains `text`; False on time-out."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while not any(text in line for line in self._lines):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self.process.poll() is not None:
                    return any(text in line for line in self._lines)
                self._changed.wait(min(remaining, 0.1))
        return True

    def interrupt(self):
        """SIGINT to the simulator, which passes it on to the program."""
        self.process.send_signal(signal.SIGINT)

    def finish(self, timeout=30):
        try:
            self.status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            if self._own_session:
                os.killpg(self.process.pid, signal.SIGKILL)
            else:
                self.process.kill()
            self.process.wait()
            for reader in self._readers:
                reader.join()
            pytest.fail(f"{self.process.args} did not end in {timeout} s:\n{self.report()}")
        self.ended = time.monotonic()
        for reader in self._readers:
            reader.join()
        return self

    @property
    def output(self):
        with self._changed:
            return "".join(self._lines)

    @property
    def errors(self):
        with self._changed:
            return "".join(self._errors)

    def program_output(self):
        """Standard output without the simulator's own lines."""
        return "".join(
            line for line in self.output.splitlines(True)
            if not LOG_LINE.match(line) and not line.startswith("robot ")
        )

    def states(self, robot=0):
        """The log's states of one robot, in order."""
        found = []
        for line in self.output.splitlines():
            match = LOG_LINE.match(line)
            if match and int(match["robot"]) == robot:
                found.append(State(match))
        return found

    def report(self):
        return f"status {getattr(self, 'status', None)}\nstdout:\n{self.output}\nstderr:\n{self.errors}"


def run_example(name, robots=1, world="board", timeout=60):
    return SimRun([sys.executable, str(EXAMPLES_DIR / name)], robots=robots, world=world)


def in_sequence(states, *wanted):
    """Whether the states hold, in this order, one that matches each predicate."""
    it = iter(states)
    return all(any(predicate(state) for state in it) for predicate in wanted)


@pytest.fixture(scope="session", autouse=True)
def built_module():
    if not (MODULE_DIR / "vantle").is_dir():
        pytest.fail(f"the module is not built in {MODULE_DIR} (set VANTLE_BUILD_DIR)")
