// The Quibbit class and the free quibbit_* functions: every member of the C++ handle under its own
// name, and every free function acting on the first robot. Members that only write or read
// devices call the handle's own function pointer (or the free function) with the GIL held; the
// ones that block (beep, note, the manoeuvres, dispose, creation) release it and can be ended by
// Ctrl+C as blocking.hpp says.
#include <pybind11/stl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <vantle/vantle.hpp>

#include "vantle/platform/notice.hpp"

#include "arguments.hpp"
#include "bindings.hpp"
#include "blocking.hpp"
#include "callables.hpp"
#include "docs.hpp"
#include "gil_release.hpp"
#include "output.hpp"
#include "robot_owners.hpp"
#include "vantle/quibbit/quibbit_board.hpp"
#include "vantle/quibbit/quibbit_device_table.hpp"
#include "vantle/quibbit/quibbit_line_tracer.hpp"

namespace py = pybind11;

namespace vantle::python {

namespace {

// A Python Quibbit owns its handle record; the robot itself lives on until disposed. It stands
// for that one robot: once the robot is disposed its members act as on an absent robot, also
// when a later robot has taken the slot (robot_owners.hpp).
struct PyQuibbit {
  PyQuibbit(Quibbit* record, uint64_t owner_serial)
      : handle(record), slot(record->get_index()), serial(owner_serial) {}
  PyQuibbit(const PyQuibbit&) = delete;
  PyQuibbit& operator=(const PyQuibbit&) = delete;
  ~PyQuibbit() { delete handle; }

  bool owns_robot() const { return robot_owner_is(slot, serial); }
  // For a call on the robot: a stale object says so once per program, as calls to no robot do.
  bool live() const {
    if (owns_robot()) return true;
    _notice_once(NOTICE_NO_ROBOT,
                 "vantle: this robot was disposed, so calls on it do nothing (reads give 0). "
                 "Create a new one with quibbit_create.");
    return false;
  }

  Quibbit* handle;
  int32_t slot;
  uint64_t serial;
};

// What a member gives for an absent robot: 0, 0.0, a null text; nothing for a command.
template <class R, class... A>
R absent_robot(A...) {
  return R();
}

template <class R, class... A>
constexpr auto absent_like(R (*)(A...)) -> R (*)(A...) {
  return &absent_robot<R, A...>;
}

// The handle's member `Member`, or its absent-robot stand-in once the object's robot is gone.
template <auto Member>
auto member_of(const PyQuibbit& self) {
  const auto member = self.handle->*Member;
  return self.live() ? member : absent_like(member);
}

// How each C++ parameter type is taken from Python.
template <class T>
struct Arg {
  using type = T;
  static T take(T value) { return value; }
};
template <>
struct Arg<int32_t> {
  using type = Int32;
  static int32_t take(Int32 value) { return value.value; }
};
template <>
struct Arg<float> {
  using type = double;
  static float take(double value) { return narrow_to_float(value); }
};

// A call of the handle member `Member` with Python arguments.
template <auto Member>
struct MemberCall;
template <class R, class... A, R (*Quibbit::*Member)(A...)>
struct MemberCall<Member> {
  static R call(const PyQuibbit& self, typename Arg<A>::type... args) {
    return member_of<Member>(self)(Arg<A>::take(args)...);
  }
};

// A call of the free function `Function` with Python arguments.
template <auto Function>
struct FreeCall;
template <class R, class... A, R (*Function)(A...)>
struct FreeCall<Function> {
  static R call(typename Arg<A>::type... args) { return Function(Arg<A>::take(args)...); }
};

std::string free_name(const char* member) {
  return std::string("quibbit_") + member;
}

// A member that only reads or writes devices, and its free function.
template <auto Member, auto Function, class... Extra>
void bind_plain(py::class_<PyQuibbit>& quibbit, py::module_& module, const char* name,
                const Extra&... extra) {
  quibbit.def(name, &MemberCall<Member>::call, member_doc(name), extra...);
  module.def(free_name(name).c_str(), &FreeCall<Function>::call, free_function_doc(name).c_str(),
             extra...);
}

// A member written out by hand: `call(function pointer, args...)` serves both the handle's
// member (the record's pointer) and the free function.
template <auto Member, auto Function, class R, class F, class... Args, class... Extra>
void bind_both(py::class_<PyQuibbit>& quibbit, py::module_& module, const char* name,
               R (*call)(F, Args...), const Extra&... extra) {
  quibbit.def(
      name,
      [call](const PyQuibbit& self, Args... args) {
        return call(member_of<Member>(self), args...);
      },
      member_doc(name), extra...);
  module.def(
      free_name(name).c_str(), [call](Args... args) { return call(Function, args...); },
      free_function_doc(name).c_str(), extra...);
}

// A waiting command of a slot: the member's slot is its handle's, the free function's slot 0.
template <class... Extra>
void bind_slot_command(py::class_<PyQuibbit>& quibbit, py::module_& module, const char* name,
                       void (*call)(int32_t slot), const Extra&... extra) {
  quibbit.def(
      name,
      [call](const PyQuibbit& self) {
        if (self.live()) call(self.slot);
      },
      member_doc(name), extra...);
  module.def(
      free_name(name).c_str(), [call] { call(0); }, free_function_doc(name).c_str(), extra...);
}

// The largest element count of any device: array reads need no bigger buffer.
int32_t max_device_size() {
  int32_t size = 1;
  for (const QuibbitDeviceEntry& entry : QUIBBIT_DEVICE_TABLE) size = std::max(size, entry.size);
  return size;
}

template <class T>
std::vector<T> read_elements(int32_t (*read)(int32_t, T*, int32_t), Int32 device_id, Int32 length) {
  // A length of 0 or less goes to the library as given (which refuses it); a larger one is
  // limited to what a device can hold.
  const int32_t count =
      length.value <= 0 ? length.value : std::min(length.value, max_device_size());
  std::vector<T> values(static_cast<std::size_t>(std::max(count, 1)));
  const int32_t n = read(device_id.value, values.data(), count);
  values.resize(static_cast<std::size_t>(std::clamp(n, 0, std::max(count, 0))));
  return values;
}

template <class T, class In>
int32_t write_elements(int32_t (*write)(int32_t, const T*, int32_t), Int32 device_id,
                       const std::vector<In>& given, std::optional<Int32> length) {
  std::vector<T> values;
  values.reserve(given.size() + 1);
  for (const In& value : given) values.push_back(Arg<T>::take(value));
  const int32_t available = static_cast<int32_t>(std::min<std::size_t>(given.size(), INT32_MAX));
  int32_t count = available;
  if (length) {
    if (length->value > available) {
      throw py::value_error("length " + std::to_string(length->value) + " exceeds the " +
                            std::to_string(available) + " values given");
    }
    count = length->value;
  }
  // Never a null array: an empty one is refused for its length, as in C++.
  if (values.empty()) values.push_back(T{});
  return write(device_id.value, values.data(), count);
}

void dispose_with(void (*dispose)()) {
  flush_python_stdout();
  without_gil([dispose] { dispose(); });
}

// The dispose member and leaving a `with` block: only the object's own robot, which no object
// stands for from then on.
void dispose_robot(const PyQuibbit& self) {
  if (!self.owns_robot()) return;
  robot_owner_release(self.slot);
  dispose_with(self.handle->dispose);
}

py::object create(const char* port_name) {
  flush_python_stdout();
  Quibbit* handle = nullptr;
  without_gil([&] {
    handle =
        port_name == nullptr ? vantle::quibbit_create() : vantle::quibbit_create_port(port_name);
  });
  if (handle == nullptr) return py::none();
  py::object robot = py::cast(new PyQuibbit(handle, robot_owner_bind(handle->get_index())),
                              py::return_value_policy::take_ownership);
  // Ctrl+C during the creation.
  raise_pending_signals();
  return robot;
}

void line_tracer_mode(int32_t slot, void (*select)(int32_t), Int32 mode) {
  if (_quibbit_line_tracer_mode_waits(mode.value) == 0) {
    select(mode.value);
    return;
  }
  const int32_t value = mode.value;
  run_manoeuvre(slot, &_quibbit_line_tracer_mode_callback, [slot, value](Evaluator evaluator) {
    _quibbit_line_tracer_mode(slot, value, evaluator);
  });
}

void bind_members(py::class_<PyQuibbit>& q, py::module_& m) {
  const auto device_id = py::arg("device_id");
  const auto index = py::arg("index");
  const auto value = py::arg("value");

  bind_both<&Quibbit::get_name, &quibbit_get_name>(
      q, m, "get_name", +[](const char* (*get)()) { return text_of(get()); });
  bind_both<&Quibbit::set_name, &quibbit_set_name>(
      q, m, "set_name",
      +[](void (*set)(const char*), const std::optional<std::string>& name) {
        set(text_argument(name, "name"));
      },
      py::arg("name"));
  // Constants: they need no robot.
  q.def(
      "get_id", [](const PyQuibbit& self) { return text_of(self.handle->get_id()); },
      member_doc("get_id"));
  m.def(
      "quibbit_get_id", [] { return text_of(quibbit_get_id()); },
      free_function_doc("get_id").c_str());
  q.def(
      "get_index", [](const PyQuibbit& self) { return self.slot; }, member_doc("get_index"));

  bind_plain<&Quibbit::e, &quibbit_e>(q, m, "e", device_id);
  bind_plain<&Quibbit::read, &quibbit_read>(q, m, "read", device_id);
  bind_plain<&Quibbit::read_at, &quibbit_read_at>(q, m, "read_at", device_id, index);
  bind_both<&Quibbit::read_array, &quibbit_read_array>(q, m, "read_array", &read_elements<int32_t>,
                                                       device_id, py::arg("length"));
  bind_plain<&Quibbit::read_float, &quibbit_read_float>(q, m, "read_float", device_id);
  bind_plain<&Quibbit::read_float_at, &quibbit_read_float_at>(q, m, "read_float_at", device_id,
                                                              index);
  bind_both<&Quibbit::read_float_array, &quibbit_read_float_array>(
      q, m, "read_float_array", &read_elements<float>, device_id, py::arg("length"));
  bind_plain<&Quibbit::write, &quibbit_write>(q, m, "write", device_id, value);
  bind_plain<&Quibbit::write_at, &quibbit_write_at>(q, m, "write_at", device_id, index, value);
  bind_both<&Quibbit::write_array, &quibbit_write_array>(
      q, m, "write_array", &write_elements<int32_t, Int32>, device_id, py::arg("values"),
      py::arg("length") = py::none());
  bind_plain<&Quibbit::write_float, &quibbit_write_float>(q, m, "write_float", device_id, value);
  bind_plain<&Quibbit::write_float_at, &quibbit_write_float_at>(q, m, "write_float_at", device_id,
                                                                index, value);
  bind_both<&Quibbit::write_float_array, &quibbit_write_float_array>(
      q, m, "write_float_array", &write_elements<float, double>, device_id, py::arg("values"),
      py::arg("length") = py::none());
  bind_plain<&Quibbit::reset, &quibbit_reset>(q, m, "reset");
  q.def("dispose", &dispose_robot, member_doc("dispose"));
  m.def(
      "quibbit_dispose",
      [] {
        robot_owner_release(0);
        dispose_with(&quibbit_dispose);
      },
      free_function_doc("dispose").c_str());

  bind_plain<&Quibbit::wheels, &quibbit_wheels>(q, m, "wheels", py::arg("left"), py::arg("right"));
  bind_plain<&Quibbit::left_wheel, &quibbit_left_wheel>(q, m, "left_wheel", py::arg("speed"));
  bind_plain<&Quibbit::right_wheel, &quibbit_right_wheel>(q, m, "right_wheel", py::arg("speed"));
  bind_plain<&Quibbit::stop, &quibbit_stop>(q, m, "stop");

  // The line tracer's manoeuvres and the board moves wait for the robot, interruptibly.
  q.def(
      "line_tracer_mode",
      [](const PyQuibbit& self, Int32 mode) {
        if (self.live()) line_tracer_mode(self.slot, self.handle->line_tracer_mode, mode);
      },
      member_doc("line_tracer_mode"), py::arg("mode"));
  m.def(
      "quibbit_line_tracer_mode",
      [](Int32 mode) { line_tracer_mode(0, &quibbit_line_tracer_mode, mode); },
      free_function_doc("line_tracer_mode").c_str(), py::arg("mode"));
  bind_plain<&Quibbit::line_tracer_speed, &quibbit_line_tracer_speed>(q, m, "line_tracer_speed",
                                                                      py::arg("speed"));
  bind_slot_command(
      q, m, "board_forward", +[](int32_t slot) {
        run_manoeuvre(slot, &_quibbit_board_forward_callback,
                      [slot](Evaluator evaluator) { _quibbit_board_forward(slot, evaluator); });
      });
  bind_slot_command(
      q, m, "board_left", +[](int32_t slot) {
        run_manoeuvre(slot, &_quibbit_board_left_callback,
                      [slot](Evaluator evaluator) { _quibbit_board_left(slot, evaluator); });
      });
  bind_slot_command(
      q, m, "board_right", +[](int32_t slot) {
        run_manoeuvre(slot, &_quibbit_board_right_callback,
                      [slot](Evaluator evaluator) { _quibbit_board_right(slot, evaluator); });
      });

  bind_plain<&Quibbit::leds, &quibbit_leds>(q, m, "leds", py::arg("left_color"),
                                            py::arg("right_color"));
  bind_plain<&Quibbit::left_led, &quibbit_left_led>(q, m, "left_led", py::arg("color"));
  bind_plain<&Quibbit::right_led, &quibbit_right_led>(q, m, "right_led", py::arg("color"));

  // The sounds that last a while run out on their own after Ctrl+C (the robots are silenced).
  bind_both<&Quibbit::beep, &quibbit_beep>(
      q, m, "beep",
      +[](void (*beep)()) { run_blocking([beep] { beep(); }, {}, AfterInterrupt::kLeave); });
  bind_plain<&Quibbit::buzzer, &quibbit_buzzer>(q, m, "buzzer", py::arg("hertz"));
  bind_plain<&Quibbit::tempo, &quibbit_tempo>(q, m, "tempo", py::arg("beats_per_minute"));
  bind_plain<&Quibbit::pitch, &quibbit_pitch>(q, m, "pitch", py::arg("note_number"));
  bind_both<&Quibbit::note, &quibbit_note>(
      q, m, "note",
      +[](void (*note)(double, double), double note_number, double beats) {
        run_blocking([note, note_number, beats] { note(note_number, beats); }, {},
                     AfterInterrupt::kLeave);
      },
      py::arg("note_number"), py::arg("beats"));

  bind_plain<&Quibbit::io_mode_a, &quibbit_io_mode_a>(q, m, "io_mode_a", py::arg("mode"));
  bind_plain<&Quibbit::io_mode_b, &quibbit_io_mode_b>(q, m, "io_mode_b", py::arg("mode"));
  bind_plain<&Quibbit::output_a, &quibbit_output_a>(q, m, "output_a", value);
  bind_plain<&Quibbit::output_b, &quibbit_output_b>(q, m, "output_b", value);

  bind_plain<&Quibbit::signal_strength, &quibbit_signal_strength>(q, m, "signal_strength");
  bind_plain<&Quibbit::left_proximity, &quibbit_left_proximity>(q, m, "left_proximity");
  bind_plain<&Quibbit::right_proximity, &quibbit_right_proximity>(q, m, "right_proximity");
  bind_plain<&Quibbit::left_floor, &quibbit_left_floor>(q, m, "left_floor");
  bind_plain<&Quibbit::right_floor, &quibbit_right_floor>(q, m, "right_floor");
  bind_plain<&Quibbit::acceleration_x, &quibbit_acceleration_x>(q, m, "acceleration_x");
  bind_plain<&Quibbit::acceleration_y, &quibbit_acceleration_y>(q, m, "acceleration_y");
  bind_plain<&Quibbit::acceleration_z, &quibbit_acceleration_z>(q, m, "acceleration_z");
  bind_plain<&Quibbit::light, &quibbit_light>(q, m, "light");
  bind_plain<&Quibbit::temperature, &quibbit_temperature>(q, m, "temperature");
  bind_plain<&Quibbit::input_a, &quibbit_input_a>(q, m, "input_a");
  bind_plain<&Quibbit::input_b, &quibbit_input_b>(q, m, "input_b");
}

}  // namespace

void bind_quibbit(py::module_& m) {
  py::class_<PyQuibbit> quibbit(m, "Quibbit", R"doc(A robot, in one of the slots 0 to 9.

Made by quibbit_create() or quibbit_create_port(); it has no constructor of its own. A Quibbit
stands for the one robot it was made for. Once that robot is disposed (its dispose(), leaving
its `with` block, quibbit_dispose() for the first robot, or dispose_all()), every member is
harmless for good, also when a later robot has taken the same slot: reads give 0 (0.0, "" or
[]), writes return 0, commands do nothing and waiting commands return at once; get_id() and
get_index() still give their constants. A Quibbit is a context manager: leaving a `with` block,
by an exception too, disposes the robot.)doc");
  quibbit.attr("__module__") = "vantle";
  // A newcomer's first guess, answered with what to write instead.
  quibbit.def(py::init([](const py::args&, const py::kwargs&) -> PyQuibbit* {
                throw py::type_error(
                    "vantle.Quibbit() makes no robot: write robot = vantle.quibbit_create()");
              }),
              "Not for use: make a robot with robot = vantle.quibbit_create().");
  bind_members(quibbit, m);
  quibbit.def(
      "__enter__", [](py::object self) { return self; },
      "Returns the robot itself, for `with vantle.quibbit_create() as robot:`.");
  quibbit.def(
      "__exit__",
      [](const PyQuibbit& self, const py::object&, const py::object&, const py::object&) {
        dispose_robot(self);
        return false;
      },
      "Disposes the robot; an exception that ended the block goes on.");
  quibbit.def("__repr__", [](const PyQuibbit& self) {
    return "<vantle.Quibbit slot " + std::to_string(self.slot) + ">";
  });

  m.def(
      "quibbit_create", [] { return create(nullptr); },
      R"doc(Creates a robot and returns its Quibbit, or None once ten robots were created since the
last dispose_all() (disposing robots one by one does not free their slots).

Tries every serial port in turn until a USB-to-BLE bridge answers (a program that quibbit-sim
starts finds the simulator's robots first) and prints "Quibbit[k] Connected: PORT"; when a
robot answered it returns once the robot's first sensor values have arrived. Without a bridge
it prints "Quibbit[k] No available USB to BLE bridge" and still returns a Quibbit, whose
commands then change nothing on any robot. Blocks while it probes, with the GIL released. The
first robot also answers to the free quibbit_* functions.)doc");
  m.def(
      "quibbit_create_port",
      [](const std::optional<std::string>& port_name) {
        return create(text_argument(port_name, "port_name"));
      },
      R"doc(As quibbit_create(), on the given serial port only (a path such as "/dev/ttyACM0", a
name such as "ttyACM0" taken under /dev, or "COM3" on Windows); None tries every port.)doc",
      py::arg("port_name"));
}

}  // namespace vantle::python
