"""Hand detector with a condition: the library checks it every 20 ms cycle until it holds."""
import vantle

with vantle.quibbit_create() as robot:
    vantle.wait_until(lambda: robot.left_proximity() > 50)
    robot.beep()
    robot.wheels(-50, -50)
    vantle.wait(500)
    robot.stop()
