"""The module against the simulator (quibbit-sim --log, whose log shows what reached the wire):
commands and readings, Ctrl+C inside blocking calls, the robots released however the program
ends, and the example programs. The runs of each group go at once, each under a simulator of
its own (a program finds its own simulator's robots first), to keep the suite short."""

import json
import os
import shutil
import subprocess
import sys
import textwrap
import time

import pytest

import vantle
from conftest import BUILD_DIR, EXAMPLES_DIR, SimRun, in_sequence, module_environment, run_example


def python_run(code, world="board", robots=1, env=None):
    return SimRun([sys.executable, "-c", textwrap.dedent(code)], robots=robots, world=world, env=env)


def released_at_rest(run, robots=1):
    for robot in range(robots):
        assert f"Quibbit[{robot}] Disposed" in run.output, run.report()
        last = run.states(robot)[-1]
        assert last.wheels == (0, 0) and last.sound == "silent" and last.tracer == "off", run.report()


def test_commands_reach_the_wire_and_readings_come_back():
    run = python_run(
        """
        import vantle
        robot = vantle.quibbit_create()
        for command in (lambda: robot.wheels(30, -20.7), lambda: robot.leds(4, 2),
                        lambda: robot.buzzer(600), lambda: robot.output_a(100.9),
                        lambda: vantle.quibbit_line_tracer_mode(1)):
            command()
            vantle.wait(150)
        acceleration = robot.read_array(vantle.QUIBBIT_ACCELERATION, 3)
        print("signal", robot.signal_strength(), "temperature", robot.temperature(),
              "floor", robot.left_floor(), robot.right_floor(), "z", robot.acceleration_z(),
              "array", acceleration == [robot.acceleration_x(), robot.acceleration_y(),
                                        robot.acceleration_z()])
        """
    ).finish()
    assert run.status == 0, run.report()
    assert in_sequence(
        run.states(),
        lambda s: s.wheels == (30, -20),
        lambda s: s.leds == ("red", "green"),
        lambda s: s.sound == "buzzer 600 Hz",
        lambda s: s.port_a == "0:100",
        lambda s: s.wheels == (0, 0) and s.tracer == "following the line",
    ), run.report()
    released_at_rest(run)
    words = run.program_output().split("signal ")[1].splitlines()[0].split()
    signal, temperature, z = int(words[0]), int(words[2]), int(words[7])
    # Every sensor starts at 0 until the robot's packets arrive.
    assert -128 <= signal < 0 and temperature != 0 and z != 0, run.report()
    assert words[-1] == "True", run.report()


# Each blocks for a minute unless interrupted; the "open" world has no line to find.
INTERRUPTED = {
    "wait": "robot.wheels(40, 40); ready(); vantle.wait(60000)",
    "board_forward": "ready(); robot.board_forward()",
    "note": "ready(); robot.note(40, 60)",
    "wait_until": "robot.wheels(40, 40); ready(); vantle.wait_until(lambda: False)",
}


@pytest.fixture(scope="module")
def interrupted_runs():
    runs = {}
    for name, code in INTERRUPTED.items():
        runs[name] = python_run(
            f"""
            import vantle
            robot = vantle.quibbit_create()
            def ready():
                print("ready", flush=True)
            {code}
            print("not interrupted")
            """,
            world="open",
        )
    for name, run in runs.items():
        assert run.wait_for_output("ready"), run.report()
    time.sleep(0.5)
    for run in runs.values():
        run.interrupted_at = time.monotonic()
        run.interrupt()
    return {name: run.finish() for name, run in runs.items()}


@pytest.mark.parametrize("name", sorted(INTERRUPTED))
def test_ctrl_c_raises_keyboard_interrupt_and_releases_the_robots(interrupted_runs, name):
    run = interrupted_runs[name]
    took = run.ended - run.interrupted_at
    print(f"{name}: ended {took:.3f} s after SIGINT")
    # Python's exit for an uncaught KeyboardInterrupt: killed by SIGINT, which the simulator
    # reports as 128 + 2.
    assert run.status == 130, run.report()
    assert "KeyboardInterrupt" in run.errors and "not interrupted" not in run.output, run.report()
    released_at_rest(run)
    assert in_sequence(run.states(), lambda s: s.wheels != (0, 0) or s.sound != "silent"), run.report()
    # Well within a second unloaded; generous for a busy machine.
    assert took < 3.0, run.report()


EXITS = {
    "normal": ("print('moving')", 0),
    "exception": ("raise RuntimeError('boom')", 1),
    "sys.exit": ("import sys; sys.exit(3)", 3),
    "keyboard_interrupt": ("raise KeyboardInterrupt", 130),
}


@pytest.fixture(scope="module")
def exit_runs():
    runs = {
        name: python_run(
            f"""
            import vantle
            robot = vantle.quibbit_create()
            robot.wheels(40, 40)
            robot.buzzer(500)
            vantle.wait(200)
            {code}
            """
        )
        for name, (code, _) in EXITS.items()
    }
    return {name: run.finish() for name, run in runs.items()}


@pytest.mark.parametrize("name", sorted(EXITS))
def test_robots_are_released_however_the_program_ends(exit_runs, name):
    run = exit_runs[name]
    assert run.status == EXITS[name][1], run.report()
    assert in_sequence(run.states(), lambda s: s.wheels == (40, 40)), run.report()
    released_at_rest(run)
    if name == "normal":
        # Python's buffered output and the library's lines keep the program's order.
        lines = run.program_output().splitlines()
        assert lines == ["Quibbit[0] Connected: " + lines[0].split(": ", 1)[1], "moving",
                         "Quibbit[0] Disposed"], run.report()


L, R = "vantle.QUIBBIT_LEFT_WHEEL", "vantle.QUIBBIT_RIGHT_WHEEL"
A = "vantle.QUIBBIT_ACCELERATION"
# Every member of a robot object, called on an old object whose robot dispose_all took, while a
# new robot holds its slot: the call and what it must give (the absent robot's answers).
OLD_OBJECT_CALLS = {
    "get_name": ("()", ""),
    "set_name": ("('Intruder',)", None),
    "get_id": ("()", "ID"),
    "get_index": ("()", 0),
    "e": (f"({A},)", 0),
    "read": (f"({L},)", 0),
    "read_at": (f"({A}, 2)", 0),
    "read_array": (f"({A}, 3)", []),
    "read_float": (f"({L},)", 0.0),
    "read_float_at": (f"({A}, 2)", 0.0),
    "read_float_array": (f"({A}, 3)", []),
    "write": (f"({L}, 90)", 0),
    "write_at": (f"({R}, 0, 90)", 0),
    "write_array": (f"({L}, [90])", 0),
    "write_float": (f"({L}, 90.0)", 0),
    "write_float_at": (f"({R}, 0, 90.0)", 0),
    "write_float_array": (f"({L}, [90.0])", 0),
    "reset": ("()", None),
    "wheels": ("(70, 70)", None),
    "left_wheel": ("(70,)", None),
    "right_wheel": ("(70,)", None),
    "stop": ("()", None),
    "line_tracer_mode": ("(4,)", None),
    "line_tracer_speed": ("(2,)", None),
    "board_forward": ("()", None),
    "board_left": ("()", None),
    "board_right": ("()", None),
    "leds": ("(1, 1)", None),
    "left_led": ("(1,)", None),
    "right_led": ("(1,)", None),
    "beep": ("()", None),
    "buzzer": ("(900,)", None),
    "tempo": ("(200,)", None),
    "pitch": ("(10,)", None),
    "note": ("(40, 0.5)", None),
    "io_mode_a": ("(2,)", None),
    "io_mode_b": ("(2,)", None),
    "output_a": ("(200,)", None),
    "output_b": ("(200,)", None),
    "signal_strength": ("()", 0),
    "left_proximity": ("()", 0),
    "right_proximity": ("()", 0),
    "left_floor": ("()", 0),
    "right_floor": ("()", 0),
    "acceleration_x": ("()", 0),
    "acceleration_y": ("()", 0),
    "acceleration_z": ("()", 0),
    "light": ("()", 0),
    "temperature": ("()", 0),
    "input_a": ("()", 0),
    "input_b": ("()", 0),
    "__enter__": ("()", "OLD"),
    # Last, so that a fault here shows once, not in every later row.
    "__exit__": ("(None, None, None)", False),
    "dispose": ("()", None),
}


@pytest.fixture(scope="module")
def old_object_run():
    calls = "".join(f"    ({name!r}, lambda: old.{name}{args}),\n"
                    for name, (args, _) in OLD_OBJECT_CALLS.items())
    script = textwrap.dedent(
        """
        import json
        import vantle
        old = vantle.quibbit_create()
        vantle.dispose_all()
        new = vantle.quibbit_create()
        def set_up():
            # Everything a call through the old object could change on the new robot differs
            # from what that call would set.
            new.set_name("Newbot")
            new.wheels(33, -22)
            new.leds(3, 5)
            new.pitch(30)
            new.tempo(90)
            new.output_a(77)
            new.output_b(66)
            new.io_mode_a(1)
            new.io_mode_b(1)
            new.line_tracer_speed(7)
        set_up()
        vantle.wait(300)
        MOTORING = range(vantle.QUIBBIT_LEFT_WHEEL, vantle.QUIBBIT_CONFIG_BAND_WIDTH + 1)
        def state():
            return [new.get_name()] + [new.read_float(device) for device in MOTORING]
        CALLS = [
        CALLS_HERE]
        for name, call in CALLS:
            set_up()
            before = state()
            result = call()
            result = "ID" if result == vantle.quibbit_get_id() else "OLD" if result is old else result
            print("call", json.dumps([name, result, state() == before]), flush=True)
        print("new robot", json.dumps([new.temperature(), new.acceleration_z(),
                                       new.read(vantle.QUIBBIT_LEFT_WHEEL)]))
        """
    )
    # The board world: on a faulty module the moves drive the new robot, and they end there.
    run = python_run(script.replace("CALLS_HERE", calls)).finish()
    assert run.status == 0, run.report()
    results = {}
    for line in run.program_output().splitlines():
        if line.startswith("call "):
            name, result, unchanged = json.loads(line[5:])
            results[name] = (result, unchanged)
    return run, results


def test_the_old_object_table_covers_every_member():
    members = {name for name in dir(vantle.Quibbit) if not name.startswith("_")}
    assert members | {"__enter__", "__exit__"} == set(OLD_OBJECT_CALLS)


@pytest.mark.parametrize("name", sorted(OLD_OBJECT_CALLS))
def test_an_old_object_never_touches_the_robot_that_took_its_slot(old_object_run, name):
    run, results = old_object_run
    assert name in results, run.report()
    result, unchanged = results[name]
    assert result == OLD_OBJECT_CALLS[name][1], run.report()
    assert unchanged, run.report()


def test_the_robot_that_took_the_slot_keeps_its_own_state(old_object_run):
    run, _ = old_object_run
    # It has sensor values that the old object's reads could have shown, and its wheels stayed
    # on the wire until the end.
    temperature, z, left = json.loads(run.program_output().split("new robot ")[1].splitlines()[0])
    assert temperature != 0 and z != 0 and left == 33, run.report()
    assert in_sequence(run.states(), lambda s: s.wheels == (33, -22),
                       lambda s: s.wheels == (0, 0)), run.report()
    assert not any(70 in s.wheels for s in run.states()), run.report()
    assert run.output.count("Disposed") == 2, run.report()


# Waits that give up the GIL, each repeated in daemon threads that are inside it when the script
# ends; the interpreter's end then stops those threads. Two threads in wait_until: the second
# waits for the waiting-command lock that the first holds.
DAEMON_WAITS = {
    "wait": ("vantle.wait(1000)", 1),
    "wait_until": ("vantle.wait_until(lambda: False)", 1),
    "waiting_command_lock": ("vantle.wait_until(lambda: False)", 2),
    "note": ("robot.note(40, 1)", 1),
    "board_forward": ("robot.board_forward()", 1),
    "set_executable": ("vantle.set_executable(lambda: None)", 1),
}


@pytest.mark.parametrize("name", sorted(DAEMON_WAITS))
def test_daemon_threads_waiting_at_the_end_leave_pythons_exit_status(name):
    call, threads = DAEMON_WAITS[name]
    code = f"""
        import threading
        import vantle
        robot = vantle.quibbit_create()
        inside = threading.Semaphore(0)
        def repeat():
            inside.release()
            while True:
                {call}
        for _ in range({threads}):
            threading.Thread(target=repeat, daemon=True).start()
        for _ in range({threads}):
            inside.acquire()
        vantle.wait(100)
        print("end of the script")
        """
    # The interpreter's end races the threads' returns from their waits: ten runs of each.
    runs = [python_run(code, world="open") for _ in range(10)]
    for run in runs:
        run.finish()
        assert run.status == 0, run.report()
        assert "end of the script" in run.output and "terminate" not in run.errors, run.report()
        released_at_rest(run)


def stretch(states, wheels):
    return [s for s in states if s.wheels == wheels]


EXAMPLES = {
    "simple_movement.py": (1, lambda run: in_sequence(
        run.states(), lambda s: s.wheels == (50, 50), lambda s: s.wheels == (-50, -50),
        lambda s: s.wheels == (0, 0))),
    "siren.py": (1, lambda run: in_sequence(
        run.states(), lambda s: s.sound == "buzzer 500 Hz", lambda s: s.sound == "buzzer 700 Hz",
        lambda s: s.sound == "buzzer 500 Hz", lambda s: s.sound == "silent")),
    "hand_detector.py": (1, lambda run: in_sequence(
        run.states(), lambda s: s.sound == "buzzer 440 Hz", lambda s: s.wheels == (-50, -50),
        lambda s: s.wheels == (0, 0))),
    "advanced_hand_detector.py": (1, lambda run: in_sequence(
        run.states(), lambda s: s.sound == "buzzer 440 Hz", lambda s: s.wheels == (-50, -50),
        lambda s: s.wheels == (0, 0))),
    "move_on_board.py": (1, lambda run: in_sequence(
        run.states(), lambda s: s.wheels == (45, 45), lambda s: s.wheels == (-45, 45),
        lambda s: s.wheels == (45, 45), lambda s: s.wheels == (45, -45),
        lambda s: s.wheels == (45, 45), lambda s: s.wheels == (0, 0))),
    "hand_follower.py": (1, lambda run: any(s.wheels != (0, 0) for s in run.states())),
    "multiple_basic_movement.py": (4, lambda run: all(in_sequence(
        run.states(robot), lambda s: s.wheels == (50, 50), lambda s: s.wheels == (-50, -50),
        lambda s: s.wheels == (-50, 50), lambda s: s.wheels == (0, 0)) for robot in range(4))),
}


@pytest.fixture(scope="module")
def example_runs():
    runs = {name: run_example(name, robots=robots) for name, (robots, _) in EXAMPLES.items()}
    return {name: run.finish(timeout=90) for name, run in runs.items()}


@pytest.mark.parametrize("name", sorted(EXAMPLES))
def test_examples_run_in_the_simulator(example_runs, name):
    run = example_runs[name]
    robots, check = EXAMPLES[name]
    assert run.status == 0, run.report()
    assert run.errors == "", run.report()
    for robot in range(robots):
        assert f"Quibbit[{robot}] Connected: " in run.output, run.report()
    assert check(run), run.report()
    released_at_rest(run, robots)


def in_terminal(terminal):
    """For the child: a session of its own with the terminal as its controlling terminal."""

    def become_terminal_owner():
        import fcntl
        import termios

        os.setsid()
        fcntl.ioctl(terminal, termios.TIOCSCTTY, 0)

    return become_terminal_owner


def test_keyboard_controller_drives_by_keys_and_ends_with_ctrl_c():
    controller, terminal = os.openpty()
    try:
        run = SimRun([sys.executable, str(EXAMPLES_DIR / "keyboard_controller.py")],
                     stdin=terminal, preexec_fn=in_terminal(terminal))
        assert run.wait_for_output("Connected"), run.report()
        for keys, wheels in ((b"\x1b[A", (30, 30)), (b" ", (0, 0)), (b"\x1b[D", (-30, 30)),
                             (b"\x1b[C", (30, -30)), (b"\x1b[B", (-30, -30))):
            time.sleep(0.3)
            os.write(controller, keys)
        time.sleep(0.3)
        os.write(controller, b"\x03")
        run.finish()
    finally:
        os.close(controller)
        os.close(terminal)
    assert run.status == 0, run.report()
    assert in_sequence(run.states(), *(lambda s, w=w: s.wheels == w for w in
                                       ((30, 30), (0, 0), (-30, 30), (30, -30), (-30, -30)))), \
        run.report()
    released_at_rest(run)


def test_an_installed_module_runs_the_examples(tmp_path):
    cmake = os.environ.get("VANTLE_CMAKE") or shutil.which("cmake")
    if cmake is None:
        pytest.skip("no cmake to install with")
    subprocess.run([cmake, "--install", str(BUILD_DIR), "--prefix", str(tmp_path),
                    "--component", "python"], check=True, capture_output=True)
    found = list(tmp_path.rglob("vantle/__init__.py"))
    assert len(found) == 1
    package = found[0].parent
    assert {p.name for p in package.iterdir()} >= {"__init__.py", "__init__.pyi", "py.typed"}
    assert any(p.name.startswith("_vantle.") for p in package.iterdir())
    run = SimRun([sys.executable, str(EXAMPLES_DIR / "simple_movement.py")],
                 env=module_environment(package.parent)).finish()
    assert run.status == 0, run.report()
    assert in_sequence(run.states(), lambda s: s.wheels == (50, 50), lambda s: s.wheels == (0, 0))
    released_at_rest(run)


def test_a_script_named_alone_runs_with_the_build_folders_module(tmp_path):
    # quibbit-sim -- lesson.py, as a newcomer types it: no interpreter, no PYTHONPATH.
    (tmp_path / "lesson.py").write_text(
        "import vantle\nrobot = vantle.quibbit_create()\nrobot.wheels(40, 40)\nvantle.wait(300)\n")
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    run = SimRun(["lesson.py"], env=env, cwd=tmp_path).finish()
    assert run.status == 0, run.report()
    assert in_sequence(run.states(), lambda s: s.wheels == (40, 40)), run.report()
    released_at_rest(run)
