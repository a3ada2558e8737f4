// Moved to the test-support kit; kept for the suites that still name it here.
#pragma once

#include "support/fake_robot.hpp"

namespace vantle {
namespace fake = test;
}  // namespace vantle
