"""The simulator and the example programs that come with the module.

    python -m vantle.sim -- python lesson.py
    python -m vantle.sim --robots 4 --view -- python lesson.py

runs quibbit-sim (its options are those of the quibbit-sim program: --help lists them) with the
Python script after `--`. Installed from the wheel, the same is there as the commands
`quibbit-sim` and `run-example`. The script runs with this very interpreter, the one that has the
module: `python`, `python3` or `python3.X` right after `--` stands for it, and a script named
alone (`-- lesson.py`) is run with it too, so a venv or an editor's own Python works without
being activated first.
"""

import os
import re
import shutil
import subprocess
import sys

_PYTHON_WORD = re.compile(r"^python(\d+(\.\d+)?)?(\.exe)?$", re.IGNORECASE)


def _find(name):
    """The program `name`: the one inside the package (a wheel), the build tree's (the module
    staged in <build>/python), or the PATH's (an installed copy)."""
    exe = name + (".exe" if os.name == "nt" else "")
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in (os.path.join(here, "_bin", exe),
                      os.path.join(os.path.dirname(os.path.dirname(here)), "bin", exe)):
        if os.path.isfile(candidate):
            return candidate
    return shutil.which(name)


def _with_this_python(args):
    """The arguments with a bare `python` word after `--` replaced by this interpreter."""
    args = list(args)
    if "--" in args:
        at = args.index("--") + 1
        if at < len(args) and _PYTHON_WORD.match(args[at]):
            args[at] = sys.executable
    return args


def _run(name, args, env=None):
    program = _find(name)
    if program is None:
        print("vantle: %s is not part of this installation of the module" % name, file=sys.stderr)
        return 127
    if os.name != "nt" and not os.access(program, os.X_OK):
        os.chmod(program, 0o755)
    if os.name == "nt":
        child = subprocess.Popen([program] + args, env=env)
        while True:
            # Ctrl+C reaches the program in the same console, which ends it in its own way.
            try:
                return child.wait()
            except KeyboardInterrupt:
                pass
    sys.stdout.flush()
    sys.stderr.flush()
    # Replaced by the program: its signals, exit status and output are the program's own.
    if env is None:
        os.execv(program, [program] + args)
    os.execve(program, [program] + args, env)
    return 127


def main(argv=None):
    """quibbit-sim, with this interpreter for the Python program it runs."""
    args = _with_this_python(sys.argv[1:] if argv is None else argv)
    env = dict(os.environ)
    env["VANTLE_PYTHON"] = sys.executable
    return _run("quibbit-sim", args, env)


def run_example(argv=None):
    """run-example NAME: one of the C++ example programs."""
    return _run("run-example", list(sys.argv[1:] if argv is None else argv))


if __name__ == "__main__":
    sys.exit(main())
