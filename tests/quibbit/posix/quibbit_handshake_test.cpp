// The handshake: which reply lines are accepted and what acceptance stores, then the request and
// reply exchange with the virtual bridge (attempts, prefix match, refusal at once).
#include "vantle/quibbit/quibbit_handshake.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "sim/bridge/virtual_bridge.hpp"
#include "vantle/transport/connector.hpp"
#include "vantle/transport/serial.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;

struct ConnectorDeleter {
  void operator()(Connector* connector) const { _connector_dispose(connector); }
};
using ConnectorPtr = std::unique_ptr<Connector, ConnectorDeleter>;

ConnectorPtr make_connector() {
  return ConnectorPtr(_connector_create("Quibbit", 0, 54, '\r'));
}

TEST(QuibbitHandshakeReply, AcceptanceRules) {
  const struct {
    const char* reply;
    const char* address;  // null: refused
  } cases[] = {
      {"FF,Quibbit,04,X,0123456789AB\r", "0123456789AB"},
      {"FF,Quibbit,04,0123456789AB\r", nullptr},  // three fields cut only
      {"FF,quibbit,04,00,0123456789AB\r", "0123456789AB"},
      {"FF,QUIBBIT,04,00,0123456789AB\r", "0123456789AB"},
      {"FF,Quibbit,04,X,Y,0123456789AB\r", "0123456789AB"},
      {"FF,Quibbit,04,X,Y,Z,0123456789AB\r", nullptr},  // the sixth field is no address
      {"FF,Quibbit,04,00,0123456789ab\r", "0123456789ab"},
      {"FF,Quibbit,04,00,0123456789ABCDEF\r", nullptr},  // longer than 12
      {"FF,Quibbit,04,00,0123456789AB", nullptr},        // no CR at all
      {"FF,Quibbit,04,00,0123456789AB\n", nullptr},
      {"FF,Quibbit,04,00,0123456789AB\rFF\r", nullptr},  // something after the CR
      // A reply that lost its CR, joined with the sensory line that followed it.
      {"FF,Quibbit,04,00,0123456789AB00200030003A3A0000000000FF0002000000000000000000000\r",
       nullptr},
      {"FF,Quibbit,04,00,,,,,,,,,,,,,\r", nullptr},
      {"FF,Quibbit,04,00,0123456789AG\r", nullptr},
      {"FF,Quibbit,04,00,01234 6789AB\r", nullptr},
      {"FF,Quibbit,04,00,\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0b\x0c\x0e\r", nullptr},
      {"FF,Quibbit,04,00,0123456789A\xff\r", nullptr},
      {"FF,Quibbit,4,00,0123456789AB\r", nullptr},
      {"FF,Quibbit,05,00,0123456789AB\r", nullptr},
      {"FF,Quibbit ,04,00,0123456789AB\r", nullptr},
      {"FF,Zebra,04,00,0123456789AB\r", nullptr},
      {"FF,,04,00,0123456789AB\r", nullptr},
      {"FF,Quibbit,04,00,0123456789A\r", nullptr},  // 11 characters before the CR
      {"FF,Quibbit,04,00,01234\r6789AB\r", nullptr},
      {"FF,Quibbit,04,00,\r", nullptr},
      {"FF\r", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    ConnectorPtr connector = make_connector();
    char line[CONNECTOR_LINE_SIZE] = {};
    std::snprintf(line, sizeof line, "%s", c.reply);
    ::testing::internal::CaptureStdout();
    const int32_t result = _quibbit_accept_handshake_reply(connector.get(), line);
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (c.address != nullptr) {
      EXPECT_EQ(result, CONNECTOR_RESULT_CONNECTED);
      EXPECT_STREQ(_connector_get_address(connector.get()), c.address);
      EXPECT_EQ(_connector_is_connected(connector.get()), 1);
      EXPECT_EQ(out, "Quibbit[0] Connected: \n");
    } else {
      EXPECT_EQ(result, CONNECTOR_RESULT_NO_BRIDGE);
      EXPECT_STREQ(_connector_get_address(connector.get()), "000000000000");
      EXPECT_EQ(_connector_is_connected(connector.get()), 0);
      EXPECT_EQ(out, "");
    }
    ::testing::internal::CaptureStdout();  // "Disposed" on release
    connector.reset();
    ::testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(_quibbit_accept_handshake_reply(nullptr, nullptr), CONNECTOR_RESULT_NO_BRIDGE);
}

// A Connector and an open Serial on a started virtual bridge, as probing holds them.
class QuibbitHandshakeExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bridge_.start(), 1);
    serial_ = _serial_create();
    ASSERT_EQ(_serial_open(serial_, bridge_.port_name().c_str(), 115200, 3), 1);
    connector_ = make_connector();
  }
  void TearDown() override {
    _serial_dispose(serial_);
    ::testing::internal::CaptureStdout();
    connector_.reset();
    ::testing::internal::GetCapturedStdout();
    bridge_.stop();
  }
  int32_t handshake() {
    ::testing::internal::CaptureStdout();
    const int32_t result = _quibbit_check_connection(connector_.get(), serial_);
    output_ = ::testing::internal::GetCapturedStdout();
    return result;
  }

  sim::VirtualBridge bridge_;
  Serial* serial_ = nullptr;
  ConnectorPtr connector_;
  std::string output_;
};

TEST_F(QuibbitHandshakeExchange, AcceptsTheRobotsReply) {
  bridge_.set_address("A1B2C3D4E5F6");
  EXPECT_EQ(handshake(), CONNECTOR_RESULT_CONNECTED);
  EXPECT_STREQ(_connector_get_address(connector_.get()), "A1B2C3D4E5F6");
  EXPECT_EQ(_connector_is_connected(connector_.get()), 1);
  EXPECT_EQ(output_, "Quibbit[0] Connected: \n");
}

TEST_F(QuibbitHandshakeExchange, KeepsAskingUntilARepliesComes) {
  sim::HandshakeReply reply;
  reply.ignore_first = 3;
  bridge_.set_handshake_reply(reply);
  EXPECT_EQ(handshake(), CONNECTOR_RESULT_CONNECTED);
  EXPECT_EQ(bridge_.handshake_requests(), 4u);
}

TEST_F(QuibbitHandshakeExchange, GivesUpAfterTenUnansweredRequests) {
  struct Case {
    const char* what;
    sim::HandshakeReply reply;
  };
  sim::HandshakeReply silent;
  silent.respond = false;
  sim::HandshakeReply lower_case;  // not taken as a reply: the prefix match is exact
  lower_case.prefix = "ff";
  for (const Case& c : {Case{"no reply", silent}, Case{"lower-case prefix", lower_case}}) {
    SCOPED_TRACE(c.what);
    const std::size_t before = bridge_.handshake_requests();
    bridge_.set_handshake_reply(c.reply);
    EXPECT_EQ(handshake(), CONNECTOR_RESULT_NO_BRIDGE);
    EXPECT_TRUE(bridge_.wait_for_handshake_requests(before + 10, 5s));
    EXPECT_EQ(bridge_.handshake_requests(), before + 10);
    EXPECT_STREQ(_connector_get_address(connector_.get()), "000000000000");
    EXPECT_EQ(output_, "");
  }
}

TEST_F(QuibbitHandshakeExchange, RefusesABadReplyAtOnce) {
  struct Case {
    const char* what;
    sim::HandshakeReply reply;
  };
  sim::HandshakeReply kind;
  kind.kind = "Zebra";
  sim::HandshakeReply version;
  version.version = "03";
  sim::HandshakeReply short_address;
  short_address.address = "0123456789A";
  sim::HandshakeReply too_few;
  too_few.extra_fields = {};
  for (const Case& c : {Case{"kind", kind}, Case{"version", version},
                        Case{"short address", short_address}, Case{"three fields", too_few}}) {
    SCOPED_TRACE(c.what);
    const std::size_t before = bridge_.handshake_requests();
    bridge_.set_handshake_reply(c.reply);
    EXPECT_EQ(handshake(), CONNECTOR_RESULT_NO_BRIDGE);
    EXPECT_EQ(bridge_.handshake_requests(), before + 1);
    EXPECT_EQ(_connector_is_connected(connector_.get()), 0);
    EXPECT_EQ(output_, "");
  }
}

TEST(QuibbitHandshake, AbsentConnectorOrSerialIsRefused) {
  ConnectorPtr connector = make_connector();
  EXPECT_EQ(_quibbit_check_connection(nullptr, nullptr), CONNECTOR_RESULT_NO_BRIDGE);
  EXPECT_EQ(_quibbit_check_connection(connector.get(), nullptr), CONNECTOR_RESULT_NO_BRIDGE);
  ::testing::internal::CaptureStdout();
  connector.reset();
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace vantle::test
