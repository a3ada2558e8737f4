// The public interface of vantle: everything a user program needs to drive Quibbit robots.
#pragma once

#include <cstdint>

namespace vantle {}  // namespace vantle
