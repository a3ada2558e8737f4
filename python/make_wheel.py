"""Makes the wheel of the Python module from a build folder: the package as the build staged it
(<build>/python/vantle: the compiled part, the pure-Python files, the stubs) with the build's
quibbit-sim and run-example inside (vantle/_bin/), reached as `python -m vantle.sim` and as the
console scripts quibbit-sim and run-example. Debian's python3-wheel packs it (`wheel pack`
writes the RECORD and the file's name from the tags given here).

Run it with the interpreter the build was made for, since the wheel's tags are that
interpreter's: python3 python/make_wheel.py BUILD_DIR OUT_DIR
"""

import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile

SUMMARY = "Drive Quibbit robots from Python, with the quibbit-sim simulator inside"
DESCRIPTION = """\
vantle drives Quibbit robots (small two-wheeled educational robots reached through a USB-to-BLE
bridge) from Python, and comes with quibbit-sim, a simulator of up to ten robots:

    python -m vantle.sim -- python lesson.py

where lesson.py holds, for example:

    import vantle

    with vantle.quibbit_create() as robot:
        robot.wheels(50, 50)
        vantle.wait(500)
        robot.stop()
"""


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    return ""


def tags():
    """cpXY-cpXY-<platform> of this interpreter, which must be the one the module was built for."""
    python = "cp%d%d" % sys.version_info[:2]
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return python, python, platform


def strip(path):
    """Debug information out of a copied program or library, when strip is there."""
    tool = shutil.which("strip")
    if tool is not None:
        subprocess.run([tool, "--strip-unneeded", path], check=True)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_wheel.py BUILD_DIR OUT_DIR")
    build, out = (os.path.abspath(arg) for arg in sys.argv[1:])
    version = cache_value(build, "CMAKE_PROJECT_VERSION")
    built_for = cache_value(build, "Python3_EXECUTABLE")
    if os.path.realpath(built_for) != os.path.realpath(sys.executable):
        sys.exit("make_wheel: run it with %s, the Python the module was built for" % built_for)
    package = os.path.join(build, "python", "vantle")
    if not any(name.startswith("_vantle.") for name in os.listdir(package)):
        sys.exit("make_wheel: %s holds no compiled module" % package)
    python_tag, abi_tag, platform_tag = tags()
    with tempfile.TemporaryDirectory() as staging:
        root = os.path.join(staging, "vantle-%s" % version)
        target = os.path.join(root, "vantle")
        shutil.copytree(package, target, ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))
        for name in os.listdir(target):
            if name.startswith("_vantle."):
                strip(os.path.join(target, name))
        os.mkdir(os.path.join(target, "_bin"))
        suffix = ".exe" if os.name == "nt" else ""
        for program in ("quibbit-sim", "run-example"):
            copy = os.path.join(target, "_bin", program + suffix)
            shutil.copy2(os.path.join(build, "bin", program + suffix), copy)
            strip(copy)
            os.chmod(copy, 0o755)
        info = os.path.join(root, "vantle-%s.dist-info" % version)
        os.mkdir(info)
        with open(os.path.join(info, "METADATA"), "w", encoding="utf-8") as f:
            f.write("Metadata-Version: 2.1\nName: vantle\nVersion: %s\nSummary: %s\n"
                    "Requires-Python: ==%d.%d.*\nDescription-Content-Type: text/plain\n\n%s"
                    % (version, SUMMARY, sys.version_info[0], sys.version_info[1], DESCRIPTION))
        with open(os.path.join(info, "WHEEL"), "w", encoding="utf-8") as f:
            f.write("Wheel-Version: 1.0\nGenerator: vantle make_wheel.py\n"
                    "Root-Is-Purelib: false\nTag: %s-%s-%s\n" % (python_tag, abi_tag, platform_tag))
        with open(os.path.join(info, "entry_points.txt"), "w", encoding="utf-8") as f:
            f.write("[console_scripts]\nquibbit-sim = vantle.sim:main\n"
                    "run-example = vantle.sim:run_example\n")
        os.makedirs(out, exist_ok=True)
        subprocess.run([sys.executable, "-m", "wheel", "pack", "--dest-dir", out, root],
                       check=True, stdout=subprocess.DEVNULL)
    name = "vantle-%s-%s-%s-%s.whl" % (version, python_tag, abi_tag, platform_tag)
    if not os.path.isfile(os.path.join(out, name)):
        sys.exit("make_wheel: %s was not made" % name)
    print(os.path.join(out, name))


if __name__ == "__main__":
    main()
