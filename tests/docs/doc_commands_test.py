#!/usr/bin/python3
"""Runs the commands the README and docs/ show, as written, so that none goes stale.

Every fenced block marked `sh` in README.md and docs/*.md runs as one bash script (so an `export`
holds for the lines after it), in a fresh folder whose `build` leads to the build under test and
with HOME set to a fresh folder too. A block right after a `<!-- file: PATH -->` comment is
written to PATH there first, so the commands can build the program the text shows. A line that
says it is not run by the docs test, or that Ctrl+C ends it, or that it needs a robot, is left
out and named. Blocks in other languages (cmd for Windows, C++, CMake) are not commands here.

Usage: doc_commands_test.py SOURCE_DIR BUILD_DIR
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile

SKIP = re.compile(r"not run by the docs test|Ctrl\+C ends it|needs a robot")
FILE = re.compile(r"<!--\s*file:\s*(\S+)\s*-->")
FENCE = re.compile(r"^```(\S*)\s*$")


def blocks(path):
    """(line number, language, text, file name or None) of each fenced block."""
    lines = path.read_text().splitlines()
    pending_file = None
    k = 0
    while k < len(lines):
        marker = FILE.search(lines[k])
        if marker:
            pending_file = marker.group(1)
        fence = FENCE.match(lines[k])
        if fence:
            start = k + 1
            k += 1
            while k < len(lines) and not lines[k].startswith("```"):
                k += 1
            yield start, fence.group(1), "\n".join(lines[start:k]) + "\n", pending_file
            pending_file = None
        k += 1


def main():
    source = pathlib.Path(sys.argv[1]).resolve()
    build = pathlib.Path(sys.argv[2]).resolve()
    documents = [source / "README.md"] + sorted((source / "docs").glob("*.md"))
    failures = 0
    ran = 0
    with tempfile.TemporaryDirectory(prefix="vantle-docs-") as work:
        work = pathlib.Path(work)
        home = work / "home"
        home.mkdir()
        (work / "build").symlink_to(build)
        (work / "examples").symlink_to(source / "examples")
        (work / "challenges").symlink_to(source / "challenges")
        # python3 is Debian's, the interpreter the module is built for, whatever comes first on
        # this machine's PATH.
        env = dict(os.environ, HOME=str(home),
                   PATH="/usr/bin:" + os.environ.get("PATH", ""))
        for document in documents:
            name = document.relative_to(source)
            for line, language, text, file_name in blocks(document):
                where = f"{name}:{line}"
                if file_name:
                    target = work / file_name
                    target.parent.mkdir(parents=True, exist_ok=True)
                    target.write_text(text)
                    continue
                if language != "sh":
                    if language in ("", "cmd", "bat", "powershell"):
                        print(f"docs: not run here ({language or 'cmd'}): {where}")
                    continue
                script = []
                for offset, command in enumerate(text.splitlines()):
                    if SKIP.search(command):
                        print(f"docs: skipped {name}:{line + offset}: {command.strip()}")
                    elif command.strip():
                        script.append(command)
                if not script:
                    continue
                ran += 1
                print(f"docs: running {where}", flush=True)
                result = subprocess.run(
                    ["bash", "-euo", "pipefail", "-xc", "\n".join(script)],
                    cwd=work, env=env, stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=240)
                if result.returncode != 0:
                    failures += 1
                    print(f"docs: FAILED {where} (status {result.returncode}):\n{result.stdout}")
    print(f"docs: {ran} blocks run, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
