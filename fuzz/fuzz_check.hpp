// What every fuzz target shares: a property check that keeps the input when it fails, and a
// clock the target moves by hand so that timed paths run without waiting.
#pragma once

#include <cstdio>
#include <cstdlib>

// A failed property: say which, then abort so that libFuzzer keeps the input.
#define check(condition) \
  ((condition)           \
       ? (void)0         \
       : (std::fprintf(stderr, "failed: %s (line %d)\n", #condition, __LINE__), std::abort()))

namespace vantle::fuzz {

inline double fake_now = 0.0;
inline double fake_clock() {
  return fake_now;
}

}  // namespace vantle::fuzz
