"""The library's notices as RuntimeWarnings: a command or read sent to no robot warns once per
program, from the line that made it; inside a per-cycle function the calls that cannot work there
warn too. Each case runs in a fresh interpreter, since the notices come once per program."""

import subprocess
import sys
import textwrap

import pytest

from conftest import module_environment

NO_PORT = "vantle-python-test-no-such-port"

CASES = {
    "no robot created": (
        """
        import warnings
        import vantle
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            vantle.quibbit_wheels(30, 30)
            vantle.quibbit_left_proximity()
            vantle.quibbit_wheels(30, 30)
        for w in caught:
            print(w.category.__name__, w.lineno, w.message)
        """,
        ["RuntimeWarning 6 vantle: wheels: there is no robot in slot 0"],
    ),
    "a robot used after dispose": (
        f"""
        import warnings
        import vantle
        robot = vantle.quibbit_create_port("{NO_PORT}")
        robot.dispose()
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            robot.left_floor()
            robot.leds(1, 2)
        for w in caught:
            print(w.category.__name__, w.message)
        """,
        ["RuntimeWarning vantle: this robot was disposed, so calls on it do nothing"],
    ),
}


def run(script):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)],
        env=module_environment(),
        capture_output=True,
        text=True,
        timeout=60,
    )


@pytest.mark.parametrize("case", sorted(CASES))
def test_no_robot_warns_once(case):
    script, expected = CASES[case]
    done = run(script)
    assert done.returncode == 0, done.stderr
    warned = [line for line in done.stdout.splitlines() if line.startswith("RuntimeWarning")]
    assert len(warned) == len(expected), done.stdout
    for line, start in zip(warned, expected):
        assert line.startswith(start)


def test_warning_made_an_error_does_not_break_the_call():
    done = subprocess.run(
        [sys.executable, "-W", "error::RuntimeWarning", "-c",
         "import vantle\nvantle.quibbit_stop()\nprint('went on')"],
        env=module_environment(),
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout == "went on\n"
    assert "no robot in slot 0" in done.stderr
