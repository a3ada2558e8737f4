"""Hand detector: waits for a hand before the left proximity sensor, beeps and backs away."""
import vantle

vantle.quibbit_create()
while vantle.quibbit_left_proximity() < 50:
    vantle.wait(10)
vantle.quibbit_beep()
vantle.quibbit_wheels(-50, -50)
vantle.wait(500)
vantle.quibbit_stop()
vantle.dispose_all()
