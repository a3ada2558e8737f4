"""Simple movement: the first robot drives forward and backward for half a second each."""
import vantle

with vantle.quibbit_create() as robot:
    robot.wheels(50, 50)
    vantle.wait(500)
    robot.wheels(-50, -50)
    vantle.wait(500)
    robot.stop()
