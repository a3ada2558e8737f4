// One-line notices: the sink and the once-per-program flags.
#include "vantle/platform/notice.hpp"

#include <atomic>
#include <cstdio>

namespace vantle {

namespace {

// Gives each kind of notice at most once between test resets. The no-robot and no-bridge functions
// format a text and pass it to _notice_once, which claims the kind's flag and then calls the sink,
// or to_stderr when none is set.
void to_stderr(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

std::atomic<NoticeSink> sink{nullptr};
std::atomic<int32_t> given[NOTICE_KIND_COUNT] = {};
std::atomic<int32_t> held{0};

}  // namespace

void _notice_hold(int32_t hold) {
  // A count rather than a flag: after two holds, notices resume only when both have let go, so
  // calls must be paired.
  held.fetch_add(hold != 0 ? 1 : -1, std::memory_order_acq_rel);
}

void _notice_set_sink(NoticeSink new_sink) {
  sink.store(new_sink, std::memory_order_release);
}

int32_t _notice_once(NoticeKind kind, const char* text) {
  if (kind < 0 || kind >= NOTICE_KIND_COUNT || text == nullptr) return 0;
  // A cheap look first: on the hot path the notice has long been given.
  if (given[kind].load(std::memory_order_relaxed) != 0) return 0;
  // Tested before the flag is claimed, so a notice suppressed by a hold can still be given later.
  if (held.load(std::memory_order_acquire) > 0) return 0;
  // Settles the race between threads that both passed the first look: only the one that gets 0
  // back goes on to the sink.
  if (given[kind].exchange(1, std::memory_order_acq_rel) != 0) return 0;
  const NoticeSink chosen = sink.load(std::memory_order_acquire);
  (chosen != nullptr ? chosen : to_stderr)(text);
  return 1;
}

void _notice_no_robot(const char* operation, int32_t slot) {
  // Saves the formatting once the notice has been given; the flag itself is claimed in
  // _notice_once.
  if (given[NOTICE_NO_ROBOT].load(std::memory_order_relaxed) != 0) return;
  char text[200];
  std::snprintf(text, sizeof text,
                "vantle: %s: there is no robot in slot %d, so this does nothing (reads give 0). "
                "Create the robot with quibbit_create first, and do not use it after dispose.",
                operation != nullptr ? operation : "?", static_cast<int>(slot));
  _notice_once(NOTICE_NO_ROBOT, text);
}

void _notice_no_bridge(const char* operation, int32_t slot) {
  if (given[NOTICE_NO_BRIDGE].load(std::memory_order_relaxed) != 0) return;
  char text[240];
  // A long operation name cuts off the end of the text, which stays terminated within the buffer.
  std::snprintf(text, sizeof text,
                "vantle: %s: robot %d found no USB to BLE bridge, so this reaches nothing (reads "
                "give 0). Plug the bridge in and switch the robot on, or run the program in "
                "quibbit-sim.",
                operation != nullptr ? operation : "?", static_cast<int>(slot));
  _notice_once(NOTICE_NO_BRIDGE, text);
}

void _notice_reset_for_tests() {
  // Only the flags are cleared; the sink and the hold count stay as they are.
  for (auto& flag : given) flag.store(0);
}

}  // namespace vantle
