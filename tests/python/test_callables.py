"""Python callables on the runner's cycle thread, and the GIL: set_executable runs its callable
once per cycle until removed, exceptions are printed once (executable) or raised in the waiting
thread (wait_until), blocking calls let other threads run, and nothing deadlocks when the
library joins its thread while a callable runs or waits for the GIL. Each case runs in a fresh
interpreter on robots without a bridge, under a time limit."""

import textwrap

import pytest

from conftest import run_python

PRELUDE = """
import sys, threading, time
import vantle
robot = vantle.quibbit_create_port("vantle-python-test-no-such-port")
"""


def run(code, timeout=30):
    result = run_python(PRELUDE + textwrap.dedent(code), timeout=timeout)
    assert result.returncode == 0, result.stdout + result.stderr
    return result


def printed(result, key):
    """The rest of the line printed as `key ...`."""
    for line in result.stdout.splitlines():
        if line.startswith(key + " "):
            return line[len(key) + 1 :]
    raise AssertionError(f"no line {key!r} in:\n{result.stdout}{result.stderr}")


def test_executable_runs_once_per_cycle_until_removed_or_replaced():
    result = run(
        """
        calls = []
        vantle.set_executable(lambda: calls.append(time.monotonic()))
        start = time.monotonic()
        vantle.wait(1000)
        vantle.set_executable(None)
        elapsed = time.monotonic() - start
        removed_at = len(calls)
        vantle.wait(200)
        print("rate", len(calls) / elapsed / 50)
        print("after removal", len(calls) - removed_at)
        other = []
        vantle.set_executable(lambda: calls.append(0))
        vantle.wait(100)
        vantle.set_executable(lambda: other.append(0))
        replaced_at = len(calls)
        vantle.wait(200)
        print("after replacement", len(calls) - replaced_at, len(other) > 0)
        """
    )
    # About 50 calls a second. Generous for a loaded machine: owed cycles are made up, so a
    # stall before the second counted can add calls to it and one at its end take some away.
    assert 0.3 < float(printed(result, "rate")) < 1.5
    assert printed(result, "after removal") == "0"
    assert printed(result, "after replacement") == "0 True"


def test_an_executable_that_raises_is_printed_once_and_removed():
    result = run(
        """
        calls = []
        def failing():
            calls.append(0)
            if len(calls) == 3:
                raise ValueError("third call")
        vantle.set_executable(failing)
        vantle.wait(300)
        print("calls", len(calls))
        """
    )
    assert "calls 3" in result.stdout
    assert result.stderr.count("ValueError: third call") == 1
    assert result.stderr.count("Traceback (most recent call last)") == 1
    assert "Exception in the executable given to set_executable" in result.stderr
    assert "in failing" in result.stderr


def test_wait_until_returns_on_a_true_value_and_raises_what_the_condition_raised():
    result = run(
        """
        count = [0]
        def five():
            count[0] += 1
            return count[0] >= 5 and "yes"
        vantle.wait_until(five)
        vantle.wait(100)
        print("evaluated", count[0])
        def broken():
            return 1 / 0
        try:
            vantle.wait_until(broken)
        except ZeroDivisionError:
            print("raised here")
        vantle.wait_until(lambda: True)
        print("waits again")
        """
    )
    assert "evaluated 5" in result.stdout
    assert "raised here" in result.stdout and "waits again" in result.stdout
    assert "ZeroDivisionError" not in result.stderr


BLOCKING_CALLS = [
    "vantle.wait(400)",
    "robot.note(40, 0.4)",
    "vantle.quibbit_beep()",
    "vantle.wait_until(lambda: count[0] > 1000)",
]


def test_other_threads_run_during_blocking_calls():
    calls = "".join(
        f"""
        before = count[0]
        {call}
        print({call!r}, count[0] - before)
        """
        for call in BLOCKING_CALLS
    )
    result = run(
        """
        count = [0]
        stop = False
        def spin():
            while not stop:
                count[0] += 1
        spinner = threading.Thread(target=spin)
        spinner.start()
        time.sleep(0.01)
        """
        + calls
        + """
        stop = True
        spinner.join()
        """
    )
    for call in BLOCKING_CALLS:
        assert int(printed(result, call)) > 1000, call


def test_dispose_all_while_the_cycle_waits_for_the_gil_or_runs_a_callable():
    result = run(
        """
        def slow():
            time.sleep(0.05)  # lets the GIL go in the middle of a call
            sum(range(20000))
        vantle.set_executable(slow)
        # The main thread holds the GIL while the cycle wants it.
        end = time.monotonic() + 0.3
        while time.monotonic() < end:
            pass
        vantle.dispose_all()
        print("disposed with an executable")

        robot = vantle.quibbit_create_port("vantle-python-test-no-such-port")
        def dispose_soon():
            time.sleep(0.3)
            vantle.dispose_all()
        threading.Thread(target=dispose_soon).start()
        vantle.wait_until(lambda: sum(range(1000)) < 0)
        print("wait_until ended by dispose_all")
        robot = vantle.quibbit_create_port("vantle-python-test-no-such-port")
        threading.Thread(target=dispose_soon).start()
        robot.board_forward()
        print("board move ended by dispose_all")
        """,
        timeout=30,
    )
    assert "disposed with an executable" in result.stdout
    assert "wait_until ended by dispose_all" in result.stdout
    assert "board move ended by dispose_all" in result.stdout


def test_callables_may_change_the_executable_and_command_robots():
    result = run(
        """
        calls = []
        def second():
            calls.append("second")
            robot.wheels(25, 25)
            vantle.set_executable(None)
        def first():
            calls.append("first")
            vantle.set_executable(second)
            robot.board_forward()  # on the cycle thread: sets the wheels and returns
        vantle.set_executable(first)
        vantle.wait(300)
        print(calls, robot.read(vantle.QUIBBIT_LEFT_WHEEL))
        """
    )
    assert "['first', 'second'] 25" in result.stdout


def test_a_waiting_command_waits_for_another_threads_to_end():
    result = run(
        """
        order = []
        evaluated, gate = threading.Event(), threading.Event()
        def condition():
            evaluated.set()
            return gate.is_set()
        def first():
            vantle.wait_until(condition)
            order.append("first")
        thread = threading.Thread(target=first)
        thread.start()
        evaluated.wait()
        threading.Timer(0.3, gate.set).start()
        vantle.wait_until(lambda: True)
        order.append("second")
        thread.join()
        print(order)
        """
    )
    assert "['first', 'second']" in result.stdout


# Functions that wait for cycles, called where they would wait for the very cycle that calls
# them: the first words of the RuntimeError each must raise.
CYCLE_REFUSALS = {
    "dispose_all": ("vantle.dispose_all()", "dispose_all() cannot be called inside"),
    "wait_until": ("vantle.wait_until(lambda: True)", "wait_until() cannot be called inside"),
    "wait_until_ready": ("vantle.wait_until_ready()", "wait_until_ready() cannot be called inside"),
}


@pytest.mark.parametrize("inside", ["executable", "condition"])
@pytest.mark.parametrize("name", sorted(CYCLE_REFUSALS))
def test_functions_that_wait_for_cycles_raise_inside_a_callable(name, inside):
    call, message = CYCLE_REFUSALS[name]
    result = run(
        f"""
        outcome = []
        def attempt():
            try:
                {call}
                outcome.append("returned")
            except RuntimeError as error:
                outcome.append(str(error))
            return True
        if "{inside}" == "executable":
            def executable():
                if not outcome:
                    attempt()
            vantle.set_executable(executable)
            vantle.wait_until(lambda: bool(outcome))
            vantle.set_executable(None)
        else:
            vantle.wait_until(attempt)
        print("outcome", outcome[0])
        # Nothing was disposed: the robot and the cycles go on.
        robot.wheels(20, 20)
        vantle.wait_until(lambda: True)
        print("after", robot.get_name(), robot.read(vantle.QUIBBIT_LEFT_WHEEL))
        """
    )
    assert printed(result, "outcome").startswith(message), result.stdout + result.stderr
    assert printed(result, "after") == "Quibbit 20"
    assert "Disposed" not in result.stdout.split("outcome")[0]
