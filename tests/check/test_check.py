"""quibbit-check end to end: a class of small programs, each misbehaving in its own way, checked
together; each must end as its own failure with the right reason, the good ones must pass, the
reports must say so, and nothing a program started may be left running."""

import html.parser
import json
import os
import random
import shutil
import subprocess
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

SOURCE_DIR = Path(__file__).resolve().parents[2]
BUILD_DIR = Path(os.environ.get("VANTLE_BUILD_DIR", SOURCE_DIR / "build"))
CHECK = BUILD_DIR / "bin" / "quibbit-check"
RUN_EXAMPLE = BUILD_DIR / "bin" / "run-example"
MODULE_DIR = BUILD_DIR / "python"

CHALLENGE = """\
format = 1
world = "open"
name = "tiny-lights"
description = "show red and end where you began"

[limits]
time = 4

[[goals]]
kind = "show_colour"
colour = "red"
score = 2

[[goals]]
kind = "end_near_start"
distance = 20
"""

GOOD_PY = """\
import vantle

vantle.quibbit_create()
vantle.quibbit_leds(4, 4)
vantle.wait(300)
vantle.quibbit_leds(0, 0)
vantle.dispose_all()
"""

# Waits in vantle for ever: in lockstep its simulator ends it at the limit in simulated time,
# long before the same limit in real time.
WAITS_PY = """\
import vantle

vantle.quibbit_create()
while True:
    vantle.wait(100)
"""

# A token in the command line of whatever a program leaves behind, to look for it afterwards.
TOKEN = f"9{random.randrange(10**5, 10**6)}"

# name, the program's text, passed, what the reason must hold. Names are file names.
CASES = [
    ("good.py", GOOD_PY, True, ""),
    ("good-example.sh", f"#!/bin/sh\nexec {RUN_EXAMPLE} led\n", True, ""),
    ("idle <&\"'>.sh", "#!/bin/sh\nexit 0\n", False, "goals not met: "),
    ("crash.sh", "#!/bin/sh\nkill -SEGV $$\n", False, "crashed (SIGSEGV)"),
    ("status.sh", "#!/bin/sh\nexit 3\n", False, "ended with status 3"),
    ("hang.sh", f"#!/bin/sh\nexec sleep {TOKEN}.1\n", False, "still running after"),
    ("waits.py", WAITS_PY, False, "s of simulated time"),
    ("busy.sh", f"#!/bin/sh\n: {TOKEN}.2\nwhile :; do :; done\n", False, "still running after"),
    ("flood.sh", f"#!/bin/sh\nexec yes {TOKEN}.3\n", False, "printed more than 64 KB"),
    ("memory.py", "bytes = bytearray(3 << 30)\n", False, "ended with status 1"),
    ("missing.sh", None, False, "no such program"),
]
# A process that leaves its group: found and ended in a plain process group, ended with its
# namespace in a box.
ESCAPE = ("escape.sh", f"#!/bin/sh\nsetsid sleep {TOKEN}.4 &\nexit 0\n", False)


def leftovers():
    """Processes still running with the token in their command line."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            cmdline = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode()
        except OSError:
            continue
        if TOKEN in cmdline and "pytest" not in cmdline:
            found.append(f"{entry.name}: {cmdline}")
    return found


def make_class(folder):
    programs = []
    for name, text, *_ in CASES + [ESCAPE + ("",)]:
        path = folder / name
        if text is not None:
            path.write_text(text)
            path.chmod(0o755)
        programs.append(str(path))
    return programs


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.links = []
        self.cells = []

    def handle_starttag(self, tag, attrs):
        self.links += [v for k, v in attrs if k in ("href", "src")]

    def handle_data(self, data):
        self.cells.append(data)


def bwrap_runs():
    if shutil.which("bwrap") is None:
        return False
    probe = subprocess.run(["bwrap", "--ro-bind", "/", "/", "--unshare-pid", "true"],
                           capture_output=True)
    return probe.returncode == 0


def run_check(tmp_path, isolation, user=None):
    folder = tmp_path / "class"
    folder.mkdir()
    challenge = tmp_path / "tiny-lights.toml"
    challenge.write_text(CHALLENGE)
    report = tmp_path / "report"
    programs = make_class(folder)
    command = [str(CHECK), "--report", str(report), "--jobs", "4", "--margin", "4",
               "--output", "64", "--memory", "1024", "--isolation", isolation,
               str(challenge), *programs]
    if user is not None:
        # The unprivileged user owns the class's folder, as a teacher owns theirs.
        for path in [tmp_path, challenge, folder, *folder.iterdir()]:
            os.chown(path, 65534, 65534)
        command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
    env = dict(os.environ, PATH="/usr/bin:/bin")
    done = subprocess.run(command, capture_output=True, text=True, timeout=240, env=env)
    return done, report, programs


@pytest.mark.parametrize("isolation,user", [
    ("group", None),
    ("bwrap", None),
    ("auto", "nobody"),
    ("group", "nobody"),
])
def test_a_class_of_misbehaving_programs(tmp_path, isolation, user):
    if isolation == "bwrap" and not bwrap_runs():
        pytest.skip("bubblewrap cannot start here")
    if user is not None and (os.geteuid() != 0 or shutil.which("setpriv") is None):
        pytest.skip("needs root to become an unprivileged user")
    if user is not None:
        # The build must be readable by that user, as a classroom install is.
        probe = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                str(CHECK), "--help"], capture_output=True)
        if probe.returncode != 0:
            pytest.skip("the build cannot be run by an unprivileged user here")
    if user is not None:
        # pytest's own folder is open to its user alone.
        tmp_path = Path(tempfile.mkdtemp(prefix="quibbit-check-test-"))
    try:
        done, report, programs = run_check(tmp_path, isolation, user)
        check_class(done, report, programs, isolation)
    finally:
        if user is not None:
            shutil.rmtree(tmp_path, ignore_errors=True)


def check_class(done, report, programs, isolation):
    assert done.returncode == 1, done.stdout + done.stderr
    assert leftovers() == []

    results = json.loads((report / "results.json").read_text())
    assert results["challenge"] == "tiny-lights"
    expected_isolation = {"group": "process group", "bwrap": "bubblewrap"}.get(isolation)
    if expected_isolation is not None:
        assert results["isolation"] == expected_isolation
    else:
        assert results["isolation"] in ("process group", "bubblewrap")
    subs = results["submissions"]
    assert [s["program"] for s in subs] == programs
    for (name, _, passed, reason), sub in zip(CASES, subs):
        assert sub["passed"] is passed, (name, sub["reason"], sub["output"][-2000:])
        assert reason in sub["reason"], (name, sub["reason"])
        if passed:
            assert sub["reason"] == ""
            assert sub["score"] == sub["worth"] > 0
            assert all(g["passed"] for g in sub["goals"])
            assert (report / sub["picture"]).is_file()
    escape = subs[-1]
    assert escape["passed"] is False
    if results["isolation"] == "process group":
        assert "left 1 process running outside its process group" in escape["reason"]

    # JUnit: one case per program, a failure for each that failed, with its reason.
    suite = ET.parse(report / "junit.xml").getroot()
    cases = suite.findall("./testsuite/testcase")
    assert [c.get("name") for c in cases] == programs
    for case, sub in zip(cases, subs):
        failure = case.find("failure")
        assert (failure is None) == sub["passed"]
        if failure is not None:
            assert failure.get("message") == sub["reason"]
    assert suite.get("failures") == str(sum(not s["passed"] for s in subs))

    # The page: every link local and present, every name shown as written.
    page = Links()
    page.feed((report / "index.html").read_text())
    for link in page.links:
        assert "://" not in link and not link.startswith("/"), link
        assert (report / link).is_file(), link
    assert any(p.endswith("idle <&\"'>.sh") for p in page.cells)
    assert sum(1 for link in page.links if link.endswith(".svg")) >= 2


@pytest.mark.parametrize("bwrap,isolation,status,said", [
    ("none", "auto", 0, "isolation: process group"),
    ("broken", "auto", 0, "isolation: process group"),
    ("broken", "bwrap", 2, "bubblewrap (bwrap) cannot start here"),
    ("none", "bwrap", 2, "bubblewrap (bwrap) is not installed"),
])
def test_without_a_working_box_runs_fall_back_to_process_groups(tmp_path, bwrap, isolation,
                                                                status, said):
    challenge = tmp_path / "tiny-lights.toml"
    challenge.write_text(CHALLENGE)
    good = tmp_path / "good.py"
    good.write_text(GOOD_PY)
    # A PATH with the system's tools but no working bwrap on it.
    tools = tmp_path / "tools"
    tools.mkdir()
    for name in ("sh", "true"):
        (tools / name).symlink_to(shutil.which(name))
    if bwrap == "broken":
        (tools / "bwrap").write_text("#!/bin/sh\necho 'no user namespaces' >&2\nexit 1\n")
        (tools / "bwrap").chmod(0o755)
    env = dict(os.environ, PATH=str(tools))
    done = subprocess.run([str(CHECK), "--isolation", isolation, str(challenge), str(good)],
                          capture_output=True, text=True, timeout=120, env=env)
    assert done.returncode == status, done.stdout + done.stderr
    assert said in (done.stdout if status == 0 else done.stderr)
    if status == 0:
        assert "1 of 1 passed" in done.stdout


@pytest.mark.parametrize("arguments,message", [
    ([], "no challenge given"),
    (["CHALLENGE"], "no program given"),
    (["--jobs", "0", "CHALLENGE", "x"], "--jobs takes"),
    (["--isolation", "jail", "CHALLENGE", "x"], "--isolation takes"),
    (["--bogus", "CHALLENGE", "x"], "unknown option"),
    (["MISSING", "x"], "MISSING"),
    (["BAD", "x"], "BAD"),
])
def test_usage_errors_and_bad_challenges_end_with_status_two(tmp_path, arguments, message):
    (tmp_path / "CHALLENGE").write_text(CHALLENGE)
    (tmp_path / "BAD").write_text(CHALLENGE.replace('colour = "red"', 'colour = "plaid"'))
    done = subprocess.run([str(CHECK), *arguments], capture_output=True, text=True, timeout=60,
                          cwd=tmp_path)
    assert done.returncode == 2
    assert done.stdout == ""
    lines = done.stderr.splitlines()
    assert len(lines) == 1 and message in lines[0], done.stderr
