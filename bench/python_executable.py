"""What a Python callable given to set_executable costs the 20 ms cycle, and how late the cycles
start with one installed. Run under the simulator with the robots it should drive:

    PYTHONPATH=build/python quibbit-sim --quiet --robots 10 -- python3 bench/python_executable.py 10

The cost is the whole call as the cycle thread sees it: taking the GIL, calling, giving the GIL
back. Three cases: an empty callable while the main thread waits in vantle.wait (the floor); a
typical one that reads a sensor and sets the wheels of every robot; the typical one while the
main thread computes in Python and so holds the GIL (the cycle then waits for the interpreter
to hand it over, which it does at sys.getswitchinterval()). Cycle start lateness is measured
against the schedule as seen from the calls, as the C++ link figures do.
"""

import os
import sys
import time

import vantle
from vantle import _vantle


def percentile(values, p):
    values = sorted(values)
    return values[int(p * (len(values) - 1))] if values else float("nan")


def measure(executable, seconds, busy_main):
    vantle.set_executable(executable)
    _vantle._executable_timing(True)
    if busy_main:
        end = time.monotonic() + seconds
        n = 0
        while time.monotonic() < end:
            n += 1
    else:
        vantle.wait(int(seconds * 1000))
    calls = _vantle._executable_timing(False)
    vantle.set_executable(None)
    costs = [duration * 1e6 for _, duration in calls]
    starts = [start for start, _ in calls]
    origin = min(t - 0.02 * k for k, t in enumerate(starts))
    lateness = [(t - 0.02 * k - origin) * 1e3 for k, t in enumerate(starts)]
    return {
        "calls": len(calls),
        "cost": (sum(costs) / len(costs), percentile(costs, 0.5), percentile(costs, 0.99), max(costs)),
        "lateness": (percentile(lateness, 0.5), percentile(lateness, 0.99)),
    }


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    count = int(os.environ.get("QUIBBIT_SIM_ROBOTS", "1"))
    robots = [vantle.quibbit_create() for _ in range(count)]
    vantle.wait_until_ready()

    def empty():
        pass

    def typical():
        for robot in robots:
            speed = robot.left_proximity() // 4
            robot.wheels(speed, speed)

    cases = [
        ("empty callable, main thread in wait", empty, False),
        ("typical callable, main thread in wait", typical, False),
        ("typical callable, main thread computing", typical, True),
    ]
    print(f"Python executable with {count} robot(s), {seconds:g} s per case, "
          f"switch interval {sys.getswitchinterval() * 1e3:g} ms")
    print("| case | calls | cost mean / p50 / p99 / max (us) | cycle start lateness p50 / p99 (ms) |")
    print("|---|---|---|---|")
    for name, executable, busy in cases:
        figures = measure(executable, seconds, busy)
        cost = " / ".join(f"{value:.1f}" for value in figures["cost"])
        late = " / ".join(f"{value:.2f}" for value in figures["lateness"])
        print(f"| {name} | {figures['calls']} | {cost} | {late} |", flush=True)
    vantle.dispose_all()


main()
