"""Hand follower with an executable: every 20 ms cycle the library calls follow(), which steers
each wheel by the proximity sensor on its side, while the program only waits for five seconds."""
import vantle


def speed(proximity):
    # Toward a hand that is far, away from one that is near; still when there is none.
    return 4 * (40 - proximity) if proximity > 15 else 0


def follow():
    vantle.quibbit_wheels(speed(vantle.quibbit_left_proximity()),
                          speed(vantle.quibbit_right_proximity()))


vantle.quibbit_create()
vantle.set_executable(follow)
vantle.wait(5000)
vantle.quibbit_stop()
vantle.dispose_all()
