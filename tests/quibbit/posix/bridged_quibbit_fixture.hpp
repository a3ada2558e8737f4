// A test fixture for Quibbit handles on a robot behind an in-process virtual bridge: create()
// starts the bridge and opens a handle on its port; tear-down releases every robot and stops the
// bridge.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "sim/bridge/virtual_bridge.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {

class BridgedQuibbitTest : public ::testing::Test {
 protected:
  void TearDown() override {
    dispose_all();
    bridge_.stop();
  }
  std::unique_ptr<Quibbit> create() {
    EXPECT_EQ(bridge_.start(), 1);
    std::unique_ptr<Quibbit> handle(quibbit_create_port(bridge_.port_name().c_str()));
    EXPECT_NE(handle, nullptr);
    return handle;
  }
  sim::VirtualBridge bridge_;
};

}  // namespace vantle::test
