"""What a newcomer meets before any robot: a package whose compiled part was never built says
in one line what builds it, and the Quibbit class points to quibbit_create."""

import shutil
import subprocess
import sys
import sysconfig

import pytest

from conftest import SOURCE_DIR, run_python


def import_error(package_root):
    found = subprocess.run([sys.executable, "-c", "import vantle"],
                           env={"PYTHONPATH": str(package_root)}, capture_output=True, text=True,
                           timeout=30)
    assert found.returncode == 1
    return found.stderr.strip().splitlines()[-1]


@pytest.mark.parametrize("where", ["build tree", "source tree"])
def test_a_missing_compiled_part_names_the_command_that_builds_it(tmp_path, where):
    # The pure-Python files alone, in a build tree (beside a CMakeCache.txt) or not.
    build = tmp_path / "build"
    shutil.copytree(SOURCE_DIR / "python" / "vantle", build / "python" / "vantle")
    if where == "build tree":
        (build / "CMakeCache.txt").write_text("")
        command = f"cmake --build {build} --target vantle_python"
    else:
        command = "scripts/demo.sh"
    line = import_error(build / "python")
    assert line.startswith(
        "ImportError: vantle: the compiled part of the module (_vantle) is missing")
    assert command in line


def test_a_compiled_part_that_does_not_load_says_why_itself(tmp_path):
    package = tmp_path / "vantle"
    shutil.copytree(SOURCE_DIR / "python" / "vantle", package)
    (package / ("_vantle" + sysconfig.get_config_var("EXT_SUFFIX"))).write_bytes(b"not a library")
    line = import_error(tmp_path)
    assert "compiled part" not in line and "_vantle" in line


def test_the_class_says_how_to_make_a_robot():
    found = run_python("import vantle\nvantle.Quibbit()")
    assert found.stderr.strip().splitlines()[-1] == (
        "TypeError: vantle.Quibbit() makes no robot: write robot = vantle.quibbit_create()")
