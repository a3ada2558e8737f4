// Plain one-line notices to the person running the program, for mistakes the library cannot
// refuse loudly (its functions report nothing): a command sent to no robot, a call made inside a
// per-cycle function that must not be made there. By default each goes to standard error as one
// line; a host (the Python module) may take them instead, to turn them into its own warnings.
// Standard output, where the console texts go, is never touched.
#pragma once

#include <cstdint>

namespace vantle {

// Receives one notice without its line end. May be called on any library thread.
using NoticeSink = void (*)(const char* text);

// The notices that are given once per program.
enum NoticeKind : int32_t {
  NOTICE_NO_ROBOT,
  NOTICE_NO_BRIDGE,
  NOTICE_DISPOSE_ALL_IN_CYCLE,
  NOTICE_WAIT_UNTIL_IN_CYCLE,
  NOTICE_WAIT_UNTIL_READY_IN_CYCLE,
  NOTICE_KIND_COUNT
};

// Null restores the default (standard error).
void _notice_set_sink(NoticeSink sink);

// While held (calls nest: 1 holds, 0 lets go), no notice is given and none is used up: during
// a shutdown, callbacks and other threads still calling robots being released are expected.
void _notice_hold(int32_t hold);

// Gives the text the first time this kind comes up in the program; later calls do nothing.
// 1 if this call gave it.
int32_t _notice_once(NoticeKind kind, const char* text);

// The no-robot notice, once per program: `operation` was called for an empty robot slot.
void _notice_no_robot(const char* operation, int32_t slot);

// The no-bridge notice, once per program: `operation` was called for the robot in `slot`, whose
// creation found no bridge.
void _notice_no_bridge(const char* operation, int32_t slot);

// Makes every kind due again. For tests.
void _notice_reset_for_tests();

}  // namespace vantle
