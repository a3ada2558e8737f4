"""Four robots at once: all drive forward, backward and turn together, three times.

Run it with four simulated robots: quibbit-sim --robots 4 -- python3 multiple_basic_movement.py
"""
import vantle

robots = [vantle.quibbit_create() for _ in range(4)]
vantle.wait_until_ready()
for _ in range(3):
    for robot in robots:
        robot.wheels(50, 50)
    vantle.wait(500)
    for robot in robots:
        robot.wheels(-50, -50)
    vantle.wait(500)
    for robot in robots:
        robot.wheels(-50, 50)
    vantle.wait(500)
for robot in robots:
    robot.stop()
vantle.dispose_all()
