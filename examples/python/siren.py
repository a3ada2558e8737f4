"""Siren: the buzzer sweeps from 500 Hz to 700 Hz, ten times."""
import vantle

vantle.quibbit_create()
for _ in range(10):
    for hertz in range(500, 701, 10):
        vantle.quibbit_buzzer(hertz)
        vantle.wait(20)
vantle.quibbit_buzzer(0)
vantle.dispose_all()
