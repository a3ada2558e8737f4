"""Runs a notebook's cells in a Jupyter kernel as a teacher would, some of them again, and prints
what each run printed as one JSON list: [{"cell": name, "text": output, "error": name}, ...].
Started by quibbit-sim (test_notebook.py), whose robots the kernel finds as its child."""

import json
import sys

import nbformat
from nbclient import NotebookClient

CELLS = {
    "create": "import vantle\nrobot = vantle.quibbit_create()\nprint('index', robot.get_index())",
    # Interrupted by the kernel's interrupt while it waits (the cell's time-out is short).
    "drive": "robot.wheels(60, 60)\nprint('driving', flush=True)\nvantle.wait(600000)",
    "check": "print('wheels', robot.read(vantle.QUIBBIT_LEFT_WHEEL),"
             " robot.read(vantle.QUIBBIT_RIGHT_WHEEL))",
    "other": "other = vantle.quibbit_create()\nprint('other', other.get_index())",
    "release": "vantle.dispose_all()",
}
# The order a teacher runs them in: "create" three times, around an interrupted cell.
ORDER = ["create", "create", "drive", "check", "create", "other", "release", "create"]
INTERRUPT_AFTER = 5  # seconds the "drive" cell runs before the kernel is interrupted


def main():
    nb = nbformat.v4.new_notebook()
    names = list(CELLS)
    nb.cells = [nbformat.v4.new_code_cell(CELLS[name]) for name in names]
    client = NotebookClient(
        nb, kernel_name="python3", timeout=120, allow_errors=True, interrupt_on_timeout=True,
        timeout_func=lambda cell: INTERRUPT_AFTER if "600000" in cell.source else 120)
    runs = []
    with client.setup_kernel():
        for name in ORDER:
            index = names.index(name)
            cell = nb.cells[index]
            cell.outputs = []
            client.execute_cell(cell, index)
            streams = [out for out in cell.outputs if out.output_type == "stream"]
            text = "".join(out.get("text", "") for out in streams)
            errors = [out.ename for out in cell.outputs if out.output_type == "error"]
            runs.append({"cell": name, "text": text, "error": errors[0] if errors else None})
    print("RUNS " + json.dumps(runs), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
