"""Keyboard controller: the arrow keys drive the first robot, space stops it, Ctrl+C ends.

Keys are read one at a time without echo (termios on POSIX, msvcrt on Windows); Ctrl+C raises
KeyboardInterrupt, which ends the program quietly, and the robot is released on the way out.
"""
import os
import sys

import vantle

DRIVES = {
    "up": (30, 30),
    "down": (-30, -30),
    "left": (-30, 30),
    "right": (30, -30),
}


def windows_keys():
    import msvcrt

    arrows = {"H": "up", "P": "down", "K": "left", "M": "right"}
    while True:
        key = msvcrt.getwch()
        if key in ("\x00", "\xe0"):
            yield arrows.get(msvcrt.getwch())
        else:
            yield key


def posix_keys():
    import termios
    import tty

    arrows = {b"A": "up", b"B": "down", b"D": "left", b"C": "right"}
    fd = sys.stdin.fileno()
    saved = termios.tcgetattr(fd)
    # Each key at once and without echo; Ctrl+C still interrupts.
    tty.setcbreak(fd)
    try:
        while True:
            key = os.read(fd, 1)
            if key == b"\x1b" and os.read(fd, 1) == b"[":
                yield arrows.get(os.read(fd, 1))
            elif key:
                yield key.decode("latin-1")
            else:
                return
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, saved)


def main():
    vantle.quibbit_create()
    for key in windows_keys() if os.name == "nt" else posix_keys():
        if key == " ":
            vantle.quibbit_stop()
        elif key in DRIVES:
            vantle.quibbit_wheels(*DRIVES[key])


try:
    main()
except KeyboardInterrupt:
    pass
