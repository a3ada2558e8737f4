// The life of a Quibbit robot: creation (record, devices, group, runner, I/O thread, Connector),
// the I/O thread that answers every sensory line with one motoring line, the runner hooks, reset
// and dispose.
#pragma once

#include <cstdint>

namespace vantle {

struct Robot;
struct QuibbitRobot;

inline constexpr char QUIBBIT_NAME[] = "Quibbit";
inline constexpr int32_t QUIBBIT_GROUP = 0;
inline constexpr int32_t QUIBBIT_PACKET_BUFFER_SIZE = 55;
inline constexpr int32_t QUIBBIT_PACKET_LENGTH = 54;
inline constexpr char QUIBBIT_DELIMITER = '\r';
inline constexpr int32_t QUIBBIT_BAUD_RATE = 115200;
inline constexpr int32_t QUIBBIT_FLOW_CONTROL = 3;
inline constexpr int32_t QUIBBIT_IO_PAUSE_MS = 5;
// Longest wait of the I/O thread for bytes from a connected port. Dispose wakes it at once, so
// this bounds only how long a silent port goes unchecked, not how long stopping takes.
inline constexpr int32_t QUIBBIT_IO_WAIT_MS = 100;
// Receive attempts the I/O thread still makes after it has seen `running` drop.
inline constexpr int32_t QUIBBIT_STOP_GRACE_ATTEMPTS = 6;
// The most it makes when the library's clock does not move meanwhile (a paused simulator).
inline constexpr int32_t QUIBBIT_STOP_GRACE_SAFETY = 200;
// Most lines one pass of the I/O thread answers before it looks at `running` again.
inline constexpr int32_t QUIBBIT_MAX_LINES_PER_PASS = 128;
inline constexpr int32_t QUIBBIT_READY_POLL_MS = 10;
// Longest wait of creation for the first sensory line of a connected robot.
inline constexpr double QUIBBIT_FIRST_LINE_SECONDS = 3.0;
inline constexpr int32_t QUIBBIT_DISPOSE_WAIT_MS = 1000;
inline constexpr int32_t QUIBBIT_DISPOSE_PAUSE_MS = 100;

// Creates a Quibbit on the given port (null: every serial port in turn) as the next slot of the
// Quibbit group, runs it under the runner and returns it; null only when memory ran out, or when
// called on the cycle thread while a dispose_all runs. Returns
// after the first sensory line of a connected robot has been decoded (at most 3 s later), at
// once otherwise. The robot counts as checked once it delivered a line, or at once when no
// bridge was found, or when the 3 s ran out.
// The record may be released by a dispose_all on another thread as soon as this returns: callers
// that need more than the pointer's nullness use _quibbit_create_in_slot.
QuibbitRobot* _quibbit_create(const char* port_name);
// The same, returning the new robot's slot, or -1 when that slot would be slot_limit or beyond
// (nothing is then created or printed), when memory ran out, or on the cycle thread while a
// dispose_all runs. Safe from several threads at once: each gets a slot of its own. A dispose_all
// on another thread while this runs cuts the probe short, waits for it, and prints "Disposed"
// for it.
int32_t _quibbit_create_in_slot(const char* port_name, int32_t slot_limit = INT32_MAX);

// Fills a freshly constructed record as slot `index`: name, packet buffer, field values, hooks
// and the 27 devices; `enabled` 1, no Connector, no thread, in no group or runner. 1 when every
// part could be made. Creation's first half; also lets tests drive the hooks on their own.
int32_t _quibbit_init(QuibbitRobot* robot, int32_t index);

// The I/O thread's entry: one receive attempt every 5 ms, each sensory line answered at once;
// after `running` drops, answers one more line or gives up after six attempts. Returns 0.
int32_t _quibbit_thread_proc(QuibbitRobot* robot);
// 1 when the Connector handed over a sensory line and it was decoded (the first one makes the
// robot ready and reports it checked); 0 otherwise, also for a damaged line.
int32_t _quibbit_receive(QuibbitRobot* robot);
// Writes the motoring line built from the record, if the robot has a Connector; a disabled robot's
// record is first put back to rest, so it answers with wheels stopped, lights and sound off.
void _quibbit_send(QuibbitRobot* robot);

// Runner hooks.
void _quibbit_update_sensory_device_state(Robot* robot);   // event flags of devices 16-26
void _quibbit_update_motoring_device_state(Robot* robot);  // event flags of devices 0-15
// Devices back to their initial values, motoring fields to rest, line-tracer bookkeeping, light
// and temperature cleared; tempo and the board fields kept.
void _quibbit_reset(Robot* robot);
// Leaves the group and the runner, cuts short a creation in progress and waits for it to end,
// stops the I/O thread (waits for it to end however long it takes) and releases the robot and
// the record (kept instead, once a cycle thread has been left stuck in a callback).
void _quibbit_dispose(Robot* robot);

}  // namespace vantle
