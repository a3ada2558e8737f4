"""Move on board: steps along the lines of a board, crossing by crossing."""
import vantle

vantle.quibbit_create()
vantle.quibbit_board_forward()
vantle.quibbit_board_left()
vantle.quibbit_board_forward()
vantle.quibbit_board_right()
vantle.quibbit_board_forward()
vantle.dispose_all()
