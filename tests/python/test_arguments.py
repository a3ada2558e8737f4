"""Arguments from Python: wrong types raise TypeError, and values out of range end up exactly
where the C++ calls put them (the devices clamp, commands never refuse a value). Runs in this
process on robots without a bridge: their devices work all the same."""

import math

import pytest

import vantle

NO_PORT = "vantle-python-test-no-such-port"


@pytest.fixture(scope="module")
def shared_robot():
    """One robot for the tables of cases, which only write and read its devices."""
    made = vantle.quibbit_create_port(NO_PORT)
    assert made is not None and made.get_index() == 0
    yield made
    vantle.dispose_all()


@pytest.fixture
def robot(shared_robot):
    shared_robot.reset()
    shared_robot.set_name("Quibbit")
    return shared_robot


@pytest.fixture
def own_robot(shared_robot):
    """A robot of its own, for a test that disposes: the shared one goes first, and comes back."""
    vantle.dispose_all()
    made = vantle.quibbit_create_port(NO_PORT)
    yield made
    vantle.dispose_all()
    assert vantle.quibbit_create_port(NO_PORT).get_index() == 0


WRONG_TYPES = [
    ("wheels", ("fast", 0)),
    ("wheels", (None, 0)),
    ("wheels", (1,)),
    ("leds", (1.5, 2)),
    ("leds", ("1", 2)),
    ("write", ("id", 1)),
    ("write", (vantle.QUIBBIT_LEFT_WHEEL, 2.5)),
    ("read_array", (vantle.QUIBBIT_ACCELERATION, None)),
    ("write_array", (vantle.QUIBBIT_LEFT_WHEEL, [1.5])),
    ("write_array", (vantle.QUIBBIT_LEFT_WHEEL, "12")),
    ("write_float_array", (vantle.QUIBBIT_BUZZER, ["a"])),
    ("set_name", (3,)),
    ("note", (40,)),
    ("line_tracer_mode", (1.0,)),
]


@pytest.mark.parametrize("name,args", WRONG_TYPES)
def test_wrong_types_raise_type_error_on_members_and_free_functions(robot, name, args):
    with pytest.raises(TypeError):
        getattr(robot, name)(*args)
    with pytest.raises(TypeError):
        getattr(vantle, "quibbit_" + name)(*args)


@pytest.mark.parametrize(
    "call",
    [
        lambda: vantle.wait("100"),
        lambda: vantle.wait(0.5),
        lambda: vantle.set_executable(42),
        lambda: vantle.wait_until(None),
        lambda: vantle.wait_until(True),
        lambda: vantle.quibbit_create_port(5),
        lambda: vantle.Quibbit(),
    ],
)
def test_wrong_types_raise_type_error_on_module_functions(call):
    with pytest.raises(TypeError):
        call()


L, R = vantle.QUIBBIT_LEFT_WHEEL, vantle.QUIBBIT_RIGHT_WHEEL

# (command, arguments, device, expected value read back)
CLAMPED = [
    ("wheels", (150, -150), (L, R), (100, -100)),
    ("wheels", (50.9, -50.9), (L, R), (50, -50)),
    ("wheels", (math.nan, math.inf), (L, R), (0, 100)),
    ("wheels", (True, 2**80), (L, R), (1, 100)),
    ("left_wheel", (-1e300,), (L,), (-100,)),
    ("leds", (9, -3), (vantle.QUIBBIT_LEFT_LED, vantle.QUIBBIT_RIGHT_LED), (7, 0)),
    ("leds", (2**40, -(2**40)), (vantle.QUIBBIT_LEFT_LED, vantle.QUIBBIT_RIGHT_LED), (7, 0)),
    ("output_a", (180.7,), (vantle.QUIBBIT_OUTPUT_A,), (180,)),
    ("output_b", (-5,), (vantle.QUIBBIT_OUTPUT_B,), (0,)),
    ("io_mode_a", (99,), (vantle.QUIBBIT_IO_MODE_A,), (15,)),
    ("line_tracer_speed", (9.9,), (vantle.QUIBBIT_LINE_TRACER_SPEED,), (8,)),
    ("line_tracer_speed", (0,), (vantle.QUIBBIT_LINE_TRACER_SPEED,), (1,)),
    ("line_tracer_mode", (20,), (vantle.QUIBBIT_LINE_TRACER_MODE,), (15,)),
    ("line_tracer_mode", (-1,), (vantle.QUIBBIT_LINE_TRACER_MODE,), (0,)),
    ("pitch", (40.7,), (vantle.QUIBBIT_NOTE,), (40,)),
    ("pitch", (200,), (vantle.QUIBBIT_NOTE,), (88,)),
]


@pytest.mark.parametrize("command,args,devices,expected", CLAMPED)
def test_values_out_of_range_are_clamped_as_in_cpp(robot, command, args, devices, expected):
    getattr(robot, command)(*args)
    assert tuple(robot.read(device) for device in devices) == expected
    vantle.quibbit_reset()
    getattr(vantle, "quibbit_" + command)(*args)
    assert tuple(vantle.quibbit_read(device) for device in devices) == expected


def test_ignored_values_change_nothing(robot):
    robot.pitch(30)
    robot.pitch(-1)
    assert robot.read(vantle.QUIBBIT_NOTE) == 30
    robot.buzzer(1e9)
    assert robot.read_float(vantle.QUIBBIT_BUZZER) == pytest.approx(167772.15)
    assert robot.read(vantle.QUIBBIT_NOTE) == 0
    robot.buzzer(math.nan)
    assert robot.read_float(vantle.QUIBBIT_BUZZER) == 0.0


def test_generic_device_access(robot):
    acceleration = vantle.QUIBBIT_ACCELERATION
    assert robot.write(vantle.QUIBBIT_LEFT_LED, 9) == 1
    assert robot.read(vantle.QUIBBIT_LEFT_LED) == 7
    assert robot.write(vantle.QUIBBIT_LIGHT, 5) == 0  # a sensor refuses writes
    assert robot.write(0x123456, 5) == 0
    assert robot.read(0x123456) == 0
    assert robot.write_at(vantle.QUIBBIT_LEFT_WHEEL, 0, 30) == 1
    assert robot.write_at(vantle.QUIBBIT_LEFT_WHEEL, 1, 30) == 0
    assert robot.read_at(vantle.QUIBBIT_LEFT_WHEEL, 0) == 30
    assert robot.read_array(acceleration, 10) == [0, 0, 0]
    assert robot.read_array(acceleration, 2) == [0, 0]
    assert robot.read_array(acceleration, 0) == []
    assert robot.read_array(acceleration, -4) == []
    assert robot.read_array(0x123456, 3) == []
    assert robot.write_array(vantle.QUIBBIT_RIGHT_WHEEL, [-300, 7]) == 1
    assert robot.read(vantle.QUIBBIT_RIGHT_WHEEL) == -100
    assert robot.write_array(vantle.QUIBBIT_RIGHT_WHEEL, [5], length=0) == 0
    assert robot.write_array(vantle.QUIBBIT_RIGHT_WHEEL, []) == 0
    with pytest.raises(ValueError):
        robot.write_array(vantle.QUIBBIT_RIGHT_WHEEL, [5], length=2)
    assert robot.write_float(vantle.QUIBBIT_BUZZER, 1e300) == 1
    assert robot.read_float(vantle.QUIBBIT_BUZZER) == pytest.approx(167772.15)
    assert robot.write_float_at(vantle.QUIBBIT_BUZZER, 0, 440.5) == 1
    assert robot.read_float_array(vantle.QUIBBIT_BUZZER, 4) == [440.5]
    assert robot.read_float_at(vantle.QUIBBIT_BUZZER, 0) == 440.5
    assert robot.write_float_array(vantle.QUIBBIT_BUZZER, [300.25]) == 1
    assert robot.read(vantle.QUIBBIT_BUZZER) == 300
    assert robot.e(vantle.QUIBBIT_BUZZER) in (0, 1)


def test_names_ids_and_slots(own_robot):
    robot = own_robot
    assert robot.get_name() == vantle.quibbit_get_name() == "Quibbit"
    robot.set_name("Pip")
    assert vantle.quibbit_get_name() == "Pip"
    robot.set_name("Pïp ✓")
    assert robot.get_name() == "Pïp ✓"
    with pytest.raises(ValueError):
        robot.set_name("a\0b")
    robot.set_name(None)
    assert robot.get_name() == ""
    assert robot.get_id() == vantle.quibbit_get_id() != ""
    second = vantle.quibbit_create_port(NO_PORT)
    assert (robot.get_index(), second.get_index()) == (0, 1)
    second.wheels(20, 20)
    assert robot.read(L) == 0 and second.read(L) == 20
    assert repr(second) == "<vantle.Quibbit slot 1>"


def test_disposed_robot_is_harmless_and_disposing_twice_is_too(own_robot, capfd):
    robot = own_robot
    robot.wheels(30, 30)
    robot.dispose()
    robot.dispose()
    vantle.quibbit_dispose()
    assert capfd.readouterr().out.count("Quibbit[0] Disposed") == 1
    assert robot.get_name() == "" and robot.left_proximity() == 0
    assert robot.write(L, 5) == 0 and robot.read(L) == 0
    robot.wheels(50, 50)
    robot.board_forward()  # returns at once: no robot to wait for
    robot.note(40, 1)
    assert robot.get_index() == 0 and robot.get_id() == vantle.quibbit_get_id()
    vantle.dispose_all()
    vantle.dispose_all()


def test_context_manager_disposes_on_an_exception(shared_robot, capfd):
    vantle.dispose_all()
    with pytest.raises(ZeroDivisionError):
        with vantle.quibbit_create_port(NO_PORT) as robot:
            assert isinstance(robot, vantle.Quibbit)
            robot.wheels(40, 40)
            1 / 0
    assert "Quibbit[0] Disposed" in capfd.readouterr().out
    assert robot.get_name() == "" and robot.read(L) == 0
    vantle.dispose_all()
    assert vantle.quibbit_create_port(NO_PORT).get_index() == 0


def test_the_eleventh_creation_gives_none_until_dispose_all(shared_robot):
    vantle.dispose_all()
    robots = [vantle.quibbit_create_port(NO_PORT) for _ in range(10)]
    robots[3].dispose()
    assert [r.get_index() for r in robots] == list(range(10))
    assert vantle.quibbit_create_port(NO_PORT) is None
    assert vantle.quibbit_create() is None
    vantle.dispose_all()
    again = vantle.quibbit_create_port(NO_PORT)
    assert again.get_index() == 0
