#!/usr/bin/python3
"""quibbit-sim end to end with world files, traces and challenges, as a teacher uses them.

A bad world file is one line with its file and line and status 2 before anything runs; a
trace is read back with Python's own json and csv readers and shows the run that happened; the
shipped challenges are passed by their example solutions (the Python one too, where the module
is built) and failed by programs that do not do the task, with the same verdict on every run,
while quibbit-sim's status stays the program's. Programs run with --speed max, in lockstep: as
fast as the machine allows, and repeatable.

Usage: worlds_e2e_test.py SOURCE_DIR BUILD_DIR [python]
"""
import os
import csv
import json
import pathlib
import re
import subprocess
import sys
import tempfile

SOURCE = pathlib.Path(sys.argv[1])
BIN = pathlib.Path(sys.argv[2]) / "bin"
SIM = str(BIN / "quibbit-sim")
EXAMPLE = str(BIN / "run-example")
PYTHON_MODULE = pathlib.Path(sys.argv[2]) / "python"
WITH_PYTHON = len(sys.argv) > 3 and sys.argv[3] == "python"
FIELDS = ["time", "robot", "x", "y", "heading", "left_wheel", "right_wheel", "left_led",
          "right_led", "buzzer", "note", "tracer_mode", "tracer_state", "left_proximity",
          "right_proximity", "left_floor", "right_floor", "acceleration_x", "acceleration_y",
          "acceleration_z", "light", "temperature", "input_a", "input_b", "bumps"]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what)


def sim(*args, env=None):
    return subprocess.run([SIM, "--quiet", "--speed", "max", *args], capture_output=True,
                          text=True, timeout=240, env=env)


def python_program(script):
    """A script of examples/python run as a teacher would: python3 with the built module."""
    env = dict(os.environ)
    env["PYTHONPATH"] = str(PYTHON_MODULE)
    return [sys.executable, str(SOURCE / "examples" / "python" / script)], env


def bad_world_files(folder):
    cases = [
        ("broken.toml", "format = 1\n[arena\n", ":2: "),
        ("typo.toml", "format = 1\n[lanes]\nwidht = 400\n", ":3: unknown key \"lanes.widht\""),
        ("robots.toml", "format = 1\n[arena]\nwidth = 500\nheight = 400\n"
         "[[robots]]\nx = 100\ny = 100\n", "starts for 1 robot, not 2"),
    ]
    for name, text, expected in cases:
        path = folder / name
        path.write_text(text)
        marker = folder / (name + ".ran")
        run = sim("--robots", "2", "--world", str(path), "--", "touch", str(marker))
        lines = run.stderr.splitlines()
        check(run.returncode == 2, f"{name}: status {run.returncode}")
        check(len(lines) == 1 and str(path) in lines[0] and expected in lines[0],
              f"{name}: {run.stderr!r}")
        check(not marker.exists(), f"{name}: the program ran")
        check(run.stdout == "", f"{name}: printed {run.stdout!r}")


def world_file_runs(folder):
    path = folder / "yard.toml"
    path.write_text("format = 1\nname = \"yard\"\n[arena]\nwidth = 600\nheight = 400\n"
                    "[[robots]]\nx = 300\ny = 200\nheading = 90\n")
    trace = folder / "yard.jsonl"
    run = sim("--world", str(path), "--trace", str(trace), "--", EXAMPLE, "simple_movement")
    check(run.returncode == 0, f"yard: status {run.returncode} {run.stderr!r}")
    records = [json.loads(line) for line in trace.read_text().splitlines()]
    check(records and abs(records[0]["x"] - 300) < 1 and abs(records[0]["heading"] - 90) < 1,
          "yard: the robot starts where the file says, facing north")
    check(max(r["y"] for r in records) > 220, "yard: the robot drove north")


def traces(folder):
    jsonl = folder / "run.jsonl"
    table = folder / "run.csv"
    for path in (jsonl, table):
        run = sim("--trace", str(path), "--", EXAMPLE, "simple_movement")
        check(run.returncode == 0, f"trace {path.name}: status {run.returncode} {run.stderr!r}")
    records = [json.loads(line) for line in jsonl.read_text().splitlines()]
    check(len(records) > 20, f"trace: only {len(records)} records")
    check(all(list(r) == FIELDS for r in records), "trace: every record has the fields in order")
    times = [r["time"] for r in records]
    check(times == sorted(times), "trace: time goes forward")
    check(all(0.0 <= t < 60.0 for t in times), "trace: times are the world's, from 0")
    check(any(r["left_wheel"] == 50 and r["right_wheel"] == 50 for r in records),
          "trace: the forward wheels")
    check(any(r["left_wheel"] == -50 for r in records), "trace: the backward wheels")
    start = records[0]["x"]
    check(max(r["x"] for r in records) > start + 20, "trace: the robot went east")
    check(all(r["left_led"] == "off" for r in records), "trace: LEDs by name")
    with table.open(newline="") as f:
        rows = list(csv.DictReader(f))
    check(rows and list(rows[0]) == FIELDS, "csv: the header names the same fields")
    check(rows and float(rows[0]["x"]) == records[0]["x"], "csv: the same start as JSON")
    check(any(int(r["left_wheel"]) == 50 for r in rows), "csv: the forward wheels")


def challenges():
    # Every shipped challenge names its example solution in its head comment; each must pass.
    cases = []
    for path in sorted((SOURCE / "challenges").glob("*.toml")):
        solution = re.search(r"Example solution: run-example (\w+)", path.read_text())
        check(solution is not None, f"{path.name}: names no example solution")
        if solution:
            cases.append((path.stem, solution.group(1), True))
    check(len(cases) >= 6, f"only {len(cases)} challenges with an example solution")
    # Programs that do not do the task fail it.
    cases += [
        ("board-tour", "simple_movement", False),
        ("light-show", "simple_movement", False),
        ("line-patrol", "basic_movement", False),
        ("line-patrol", "move_on_board", False),
        ("hand-alarm", "simple_movement", False),
        ("hand-alarm", "theremin_sound", False),
    ]
    runs = [(c, e, [EXAMPLE, e], None, p) for c, e, p in cases]
    if WITH_PYTHON:
        for challenge, script in (("board-tour", "move_on_board.py"),
                                  ("hand-alarm", "hand_detector.py")):
            command, env = python_program(script)
            runs.append((challenge, script, command, env, True))
    for challenge, example, command, env, passes in runs:
        path = SOURCE / "challenges" / (challenge + ".toml")
        what = f"{challenge} with {example}"
        verdicts = []
        # In lockstep a run repeats: the same program gets the same verdict, word for word.
        for _ in range(2):
            run = sim("--challenge", str(path), "--", *command, env=env)
            verdicts.append([line for line in run.stdout.splitlines()
                             if line.startswith(("challenge ", "  "))])
            check(run.returncode == 0, f"{what}: status {run.returncode} {run.stderr!r}")
        verdict = verdicts[0]
        check(len(verdict) >= 2, f"{what}: verdict {run.stdout!r}")
        check(verdicts[0] == verdicts[1], f"{what}: two runs, two verdicts: {verdicts!r}")
        if verdict:
            expected = f"challenge {challenge}: " + ("passed" if passes else "failed: ")
            check(verdict[0].startswith(expected), f"{what}: {verdict[0]!r}")
    # The program's status is kept, whatever the verdict.
    run = sim("--challenge", str(SOURCE / "challenges" / "board-tour.toml"), "--", "sh", "-c",
              "exit 3")
    check(run.returncode == 3, f"status kept: {run.returncode}")
    check("challenge board-tour: failed: " in run.stdout, f"no robot: {run.stdout!r}")


with tempfile.TemporaryDirectory() as temp:
    folder = pathlib.Path(temp)
    bad_world_files(folder)
    world_file_runs(folder)
    traces(folder)
    challenges()
print("worlds e2e:", "FAILED" if failures else "passed")
sys.exit(1 if failures else 0)
