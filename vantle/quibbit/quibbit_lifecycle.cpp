// Quibbit lifecycle: creation, the I/O thread, the runner hooks, reset and dispose.
#include "vantle/quibbit/quibbit_lifecycle.hpp"

#include <atomic>
#include <new>
#include <system_error>
#include <thread>

#include "vantle/devices/device.hpp"
#include "vantle/platform/clock.hpp"
#include "vantle/quibbit/quibbit_device_table.hpp"
#include "vantle/quibbit/quibbit_handshake.hpp"
#include "vantle/quibbit/quibbit_motoring.hpp"
#include "vantle/quibbit/quibbit_robot.hpp"
#include "vantle/quibbit/quibbit_sensory.hpp"
#include "vantle/robots/robot_devices.hpp"
#include "vantle/robots/robot_group.hpp"
#include "vantle/robots/robot_use.hpp"
#include "vantle/runtime/creation_gate.hpp"
#include "vantle/runtime/runner.hpp"
#include "vantle/transport/connector.hpp"

namespace vantle {

namespace {

constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kRelease = std::memory_order_release;
constexpr int32_t kThreadPollMs = 1;

// Reports the robot checked unless the I/O thread, creation or dispose already did. The current
// runner is the robot's own while the robot lives: dispose_all retires it only after every
// dispose.
void mark_checked(QuibbitRobot* robot) {
  if (robot->checked.exchange(1, std::memory_order_acq_rel) == 0) _runner_register_checked();
}

int32_t start_thread(QuibbitRobot* robot) {
  robot->clock_reservation = _clock_thread_reserve(THREAD_ROLE_IO);
  try {
    robot->thread = std::thread(_quibbit_thread_proc, robot);
  } catch (...) {
    _clock_thread_cancel(robot->clock_reservation);
    return 0;
  }
  return 1;
}

// Waits for the first decoded sensory line, for at most QUIBBIT_FIRST_LINE_SECONDS; a robot that
// answered the handshake but streams nothing then counts as checked all the same, so that
// wait_until_ready cannot hang on it. Stops looking once the robot is being disposed.
void wait_for_first_line(QuibbitRobot* robot) {
  const double deadline = _clock_monotonic() + QUIBBIT_FIRST_LINE_SECONDS;
  while (robot->ready.load(kAcquire) == 0 && robot->running.load(kAcquire) == 1) {
    if (_clock_monotonic() >= deadline) {
      mark_checked(robot);
      return;
    }
    _clock_sleep_ms(QUIBBIT_READY_POLL_MS);
  }
}

// Records kept rather than released because a cycle thread stuck in a callback may still reach
// them; listed so they stay reachable (not leaked) for the life of the process.
struct KeptRecord {
  QuibbitRobot* robot;
  KeptRecord* next;
};
std::atomic<KeptRecord*> kept_records{nullptr};

void keep(QuibbitRobot* robot) {
  auto* kept = new (std::nothrow) KeptRecord{robot, nullptr};
  if (kept == nullptr) return;
  KeptRecord* head = kept_records.load(kAcquire);
  do {
    kept->next = head;
  } while (!kept_records.compare_exchange_weak(head, kept, std::memory_order_acq_rel, kAcquire));
}

void update_event_flags(Robot* robot, int32_t first, int32_t end) {
  if (robot == nullptr || robot->devices == nullptr || robot->device_count < end) return;
  for (int32_t i = first; i < end; ++i) _device_update_device_state(robot->devices[i]);
}

}  // namespace

int32_t _quibbit_init(QuibbitRobot* robot, int32_t index) {
  if (robot == nullptr) return 0;
  _robot_init(robot, index, QUIBBIT_NAME, QUIBBIT_PACKET_BUFFER_SIZE);
  _quibbit_reset_fields(robot);
  robot->tempo.store(60.0, kRelease);
  robot->board_count.store(0, kRelease);
  robot->board_state.store(0, kRelease);
  robot->checked.store(0, kRelease);
  robot->request_motoring_data = _quibbit_request_motoring_data;
  robot->update_sensory_device_state = _quibbit_update_sensory_device_state;
  robot->update_motoring_device_state = _quibbit_update_motoring_device_state;
  robot->reset = _quibbit_reset;
  robot->dispose = _quibbit_dispose;

  int32_t complete = robot->name != nullptr && robot->packet != nullptr ? 1 : 0;
  Device** devices = new (std::nothrow) Device*[QUIBBIT_DEVICE_COUNT]();
  if (devices != nullptr) {
    for (int32_t i = 0; i < QUIBBIT_DEVICE_COUNT; ++i) {
      const QuibbitDeviceEntry& entry = QUIBBIT_DEVICE_TABLE[i];
      devices[i] = _device_create(entry.id, entry.name, entry.device_type, entry.data_type,
                                  entry.size, entry.minimum, entry.maximum, entry.initial_value);
      if (devices[i] == nullptr) complete = 0;
    }
  } else {
    complete = 0;
  }
  robot->device_count = devices != nullptr ? QUIBBIT_DEVICE_COUNT : 0;
  robot->devices = devices;
  robot->connector.store(nullptr, kRelease);
  robot->enabled.store(1, kRelease);
  return complete;
}

namespace {

// 1 while the robot has not been disposed meanwhile; once it has, creation only finishes its
// own part, reports nothing to the runner (which may already be a fresh one) and lets go.
int32_t still_wanted(QuibbitRobot* robot) {
  return robot->running.load() == 1 ? 1 : 0;
}

// Everything of creation after the robot became visible to other threads.
void connect(QuibbitRobot* robot, const char* port_name, int32_t index, int32_t thread_started) {
  Connector* connector =
      _connector_create(QUIBBIT_NAME, index, QUIBBIT_PACKET_LENGTH, QUIBBIT_DELIMITER);
  if (connector == nullptr) {
    // Without a Connector the robot can never deliver a line.
    if (still_wanted(robot) == 1) mark_checked(robot);
    return;
  }
  connector->check_connection = _quibbit_check_connection;
  // Sequentially consistent with dispose's `running` store and `probing` load: either dispose
  // finds this Connector and cancels it, or this thread finds `running` dropped.
  robot->probing.store(connector);
  if (still_wanted(robot) == 0) _connector_cancel(connector);
  const int32_t result =
      _connector_open(connector, port_name, QUIBBIT_BAUD_RATE, QUIBBIT_FLOW_CONTROL);
  // Published only once opened: the I/O thread then finds a Connector whose port, address and
  // state are complete, and from here on it alone uses it. Dispose closes it ("Disposed").
  robot->connector.store(connector, kRelease);
  robot->probing.store(nullptr);
  if (still_wanted(robot) == 0) return;
  if (result == CONNECTOR_RESULT_NO_BRIDGE) robot->no_bridge.store(1, std::memory_order_relaxed);
  if (thread_started == 0 || result == CONNECTOR_RESULT_NO_BRIDGE) {
    mark_checked(robot);
  } else if (result == CONNECTOR_RESULT_CONNECTED) {
    wait_for_first_line(robot);
  }
}

void release_unpublished(QuibbitRobot* robot) {
  _platform_waker_dispose(robot->io_waker);
  _robot_dispose(robot);
  delete robot;
}

// Takes the next slot and puts the robot into the group and the runner, inside the creation gate:
// one creation at a time, and never while dispose_all runs. The robot is complete (devices,
// hooks, enabled, running) before any other thread can see it, so a dispose that comes at once
// is not undone. The slot, or -1 when refused (slot_limit reached, no memory, on the cycle
// thread while dispose_all runs), the robot then released.
int32_t publish(QuibbitRobot* robot, int32_t slot_limit) {
  if (_creation_gate_enter() == 0) {
    release_unpublished(robot);
    return -1;
  }
  const int32_t index = _robot_group_count_robots(QUIBBIT_GROUP);
  if (index >= slot_limit || _quibbit_init(robot, index) == 0) {
    _creation_gate_leave();
    release_unpublished(robot);
    return -1;
  }
  robot->io_waker = _platform_waker_create();
  robot->creating.store(1, kRelease);
  robot->running.store(1);
  _runner_register_required();
  // The runner first: a robot in the runner but not yet in the group is reachable by no
  // handle, so taking it out again needs only the end of a cycle.
  if (_runner_add_robot(robot) == 0) {
    mark_checked(robot);
    _creation_gate_leave();
    release_unpublished(robot);
    return -1;
  }
  if (_robot_group_add_robot(QUIBBIT_GROUP, robot) == 0) {
    robot->enabled.store(0);
    _runner_remove_robot(robot);
    mark_checked(robot);
    _creation_gate_leave();
    _runner_wait_for_cycle_end();
    release_unpublished(robot);
    return -1;
  }
  _runner_start();
  _creation_gate_leave();
  return index;
}

QuibbitRobot* create(const char* port_name, int32_t slot_limit, int32_t* slot) {
  auto* robot = new (std::nothrow) QuibbitRobot();
  if (robot == nullptr) return nullptr;
  const int32_t index = publish(robot, slot_limit);
  if (index < 0) return nullptr;
  if (slot != nullptr) *slot = index;
  const int32_t thread_started = start_thread(robot);
  connect(robot, port_name, index, thread_started);
  // The last touch of the record: a dispose waiting for this may release it at once.
  robot->creating.store(0, kRelease);
  return robot;
}

}  // namespace

QuibbitRobot* _quibbit_create(const char* port_name) {
  return create(port_name, INT32_MAX, nullptr);
}

int32_t _quibbit_create_in_slot(const char* port_name, int32_t slot_limit) {
  int32_t slot = -1;
  return create(port_name, slot_limit, &slot) != nullptr ? slot : -1;
}

// One receive attempt: every complete line that has arrived is decoded in order and answered
// with its own motoring line, so a burst leaves nothing behind and the devices end on the newest
// reading. The pass ends once no complete line is held rather than asking the port once more:
// the wait that follows it does that anyway. The number of lines answered.
static int32_t receive_pass(QuibbitRobot* robot) {
  int32_t answered = 0;
  while (answered < QUIBBIT_MAX_LINES_PER_PASS && _quibbit_receive(robot) == 1) {
    _quibbit_send(robot);
    ++answered;
    if (_connector_holds_line(robot->connector.load(kAcquire)) == 0) break;
  }
  return answered;
}

int32_t _quibbit_thread_proc(QuibbitRobot* robot) {
  if (robot == nullptr) return 0;
  _clock_thread_begin(robot->clock_reservation, THREAD_ROLE_IO);
  robot->thread_alive.store(1, kRelease);
  bool stop_seen = false;
  int32_t extra_attempts = 0;
  double grace_end = 0.0;
  for (;;) {
    if (receive_pass(robot) > 0 && stop_seen) break;
    // The grace lasts its attempts and their time on the library's clock: under a simulator a
    // busy machine may move that time more slowly than the attempts pass, and the robot's next
    // line is due on it. The safety count ends it when that clock stands still (paused).
    if (stop_seen && ++extra_attempts >= QUIBBIT_STOP_GRACE_ATTEMPTS &&
        (_clock_monotonic() >= grace_end || extra_attempts >= QUIBBIT_STOP_GRACE_SAFETY)) {
      break;
    }
    if (!stop_seen && robot->running.load(kAcquire) == 0) {
      stop_seen = true;
      grace_end = _clock_monotonic() + QUIBBIT_STOP_GRACE_ATTEMPTS * QUIBBIT_IO_PAUSE_MS / 1000.0;
    }
    Connector* connector = robot->connector.load(kAcquire);
    if (stop_seen || connector == nullptr) {
      // The stop grace keeps its 5 ms steps (the waker, once woken, would end every wait at
      // once), and so does the look for the Connector that creation is about to publish.
      _connector_wait_for_line(connector, QUIBBIT_IO_PAUSE_MS);
    } else {
      // Woken by the bytes of the next line, or by dispose; the limit is only a safety net, so
      // that an idle robot costs a few wake-ups a second instead of two hundred.
      _connector_wait_for_line(connector, QUIBBIT_IO_WAIT_MS, robot->io_waker);
    }
  }
  robot->thread_alive.store(0, kRelease);
  return 0;
}

int32_t _quibbit_receive(QuibbitRobot* robot) {
  if (robot == nullptr) return 0;
  Connector* connector = robot->connector.load(kAcquire);
  if (connector == nullptr) return 0;
  if (_connector_read(connector) == 0) return 0;
  // A damaged line is neither decoded nor answered, and does not make the robot ready.
  if (_quibbit_decode_sensory_packet(robot, connector->line) != 1) return 0;
  if (robot->ready.exchange(1, std::memory_order_acq_rel) == 0) mark_checked(robot);
  return 1;
}

void _quibbit_send(QuibbitRobot* robot) {
  if (robot == nullptr || robot->connector.load(kAcquire) == nullptr) return;
  // A disabled robot is being stopped (dispose_all, Ctrl+C): whatever the cycle copied last, or
  // copies still, it answers with its rest state. The cycle may be stuck in a user's callback
  // and never reach the reset.
  if (robot->enabled.load() == 0) _quibbit_reset_fields(robot);
  _quibbit_encode_motoring_packet(robot);
}

void _quibbit_update_sensory_device_state(Robot* robot) {
  update_event_flags(robot, QUIBBIT_FIRST_SENSORY_DEVICE, QUIBBIT_DEVICE_COUNT);
}

void _quibbit_update_motoring_device_state(Robot* robot) {
  update_event_flags(robot, 0, QUIBBIT_FIRST_SENSORY_DEVICE);
}

void _quibbit_reset(Robot* robot) {
  if (robot == nullptr) return;
  _robot_reset(robot);
  _quibbit_reset_fields(static_cast<QuibbitRobot*>(robot));
}

void _quibbit_dispose(Robot* base) {
  if (base == nullptr) return;
  auto* robot = static_cast<QuibbitRobot*>(base);
  _robot_group_remove_robot(QUIBBIT_GROUP, robot);
  _runner_remove_robot(robot);
  robot->running.store(0);
  // After the store: an I/O thread that read `running` as 1 is in, or about to enter, a wait
  // this ends.
  _platform_waker_wake(robot->io_waker);
  // A probe still running (creation, or the I/O thread reopening a lost port) gives up at once.
  _connector_cancel(robot->probing.load());
  _connector_cancel(robot->connector.load(kAcquire));
  while (robot->creating.load(kAcquire) == 1) _clock_sleep_ms(kThreadPollMs);
  // Published by creation meanwhile: its reopening must give up too.
  _connector_cancel(robot->connector.load(kAcquire));
  if (robot->thread_alive.load(kAcquire) == 1) {
    const double deadline = _clock_monotonic() + QUIBBIT_DISPOSE_WAIT_MS / 1000.0;
    while (robot->thread_alive.load(kAcquire) == 1 && _clock_monotonic() < deadline) {
      _clock_sleep_ms(kThreadPollMs);
    }
  }
  // Joined whatever the wait above saw: a thread that has not ended yet (or has not even set
  // thread_alive) must not outlive the record it reads.
  if (robot->thread.joinable()) {
    try {
      robot->thread.join();
    } catch (const std::system_error&) {
      // Not joinable from here (the robot's own thread): the record is left to it.
      return;
    }
  }
  // A cycle thread left stuck in a callback may still reach this record (its executable calling
  // commands): its thread is ended and its port closed, but the record is kept.
  if (_runner_releases_withheld() != 0) {
    // Only the I/O thread, joined above, and creation use the Connector: it goes ("Disposed").
    _connector_dispose(robot->connector.exchange(nullptr, std::memory_order_acq_rel));
    mark_checked(robot);
    keep(robot);
    return;
  }
  // A runner cycle that was calling this robot's hooks when it was removed has ended after
  // this wait (which also orders its last accesses before the release), and surely after the
  // pause.
  _runner_wait_for_cycle_end();
  // A call on another thread that looked the robot up before it left the group ends first.
  _robot_use_wait_for_earlier();
  _clock_sleep_ms(QUIBBIT_DISPOSE_PAUSE_MS);
  // A robot that never reported in (a bridge without its robot) is settled here, so that
  // wait_until_ready does not wait for a robot that is gone.
  mark_checked(robot);
  _platform_waker_dispose(robot->io_waker);
  _robot_dispose(robot);
  delete robot;
}

}  // namespace vantle
