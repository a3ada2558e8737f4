// The handshake's request and reply exchange with the virtual bridge: attempts, prefix match,
// refusal at once. Which reply lines are accepted is in quibbit_handshake_reply_test.cpp.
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

// Runs _quibbit_check_connection against a virtual bridge and checks its result code, the number
// of requests the bridge saw, the address kept in the Connector and the text printed. The fixture
// starts the bridge, opens a Serial on its port and makes a Connector. A test then sets the
// bridge's reply and calls handshake(), which leaves the console text in output_. Where a test
// loops over several replies, the same Connector, Serial and bridge serve them one after another.
struct ConnectorDeleter {
  void operator()(Connector* connector) const { _connector_dispose(connector); }
};
using ConnectorPtr = std::unique_ptr<Connector, ConnectorDeleter>;

ConnectorPtr make_connector() {
  return ConnectorPtr(_connector_create("Quibbit", 0, 54, '\r'));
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
    // Reset by hand so that disposal happens inside the capture. Left to the member's destructor,
    // it would run after the capture had ended and could print into the test's own output.
    connector_.reset();
    ::testing::internal::GetCapturedStdout();
    bridge_.stop();
  }
  int32_t handshake() {
    ::testing::internal::CaptureStdout();
    // The result is held back until the capture has been fetched, because standard output must be
    // restored before returning. Each call overwrites output_.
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
  // Nothing here gives the Connector a port name, so the text ends after the colon.
  EXPECT_EQ(output_, "Quibbit[0] Connected: \n");
}

TEST_F(QuibbitHandshakeExchange, KeepsTheFirstTwelveOfALongerAddress) {
  sim::HandshakeReply reply;
  reply.address = "5A6B7C8D9E0F9876";
  bridge_.set_handshake_reply(reply);
  EXPECT_EQ(handshake(), CONNECTOR_RESULT_CONNECTED);
  // Sixteen characters are sent and the last four, 9876, are cut off. Too long is accepted, while
  // too short is refused below.
  EXPECT_STREQ(_connector_get_address(connector_.get()), "5A6B7C8D9E0F");
  EXPECT_EQ(bridge_.handshake_requests(), 1u);
}

TEST_F(QuibbitHandshakeExchange, KeepsAskingUntilARepliesComes) {
  sim::HandshakeReply reply;
  reply.ignore_first = 3;
  bridge_.set_handshake_reply(reply);
  EXPECT_EQ(handshake(), CONNECTOR_RESULT_CONNECTED);
  // Three ignored requests and the one that is answered: 3 + 1 = 4.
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
    // Both cases share one bridge, so the ten requests are counted from what it had already seen.
    const std::size_t before = bridge_.handshake_requests();
    bridge_.set_handshake_reply(c.reply);
    EXPECT_EQ(handshake(), CONNECTOR_RESULT_NO_BRIDGE);
    // The bridge may count the last request only after handshake() has returned, hence the wait.
    // The equality then shows that no eleventh had been counted.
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
  // Eleven characters, one short of the twelve that are kept.
  short_address.address = "0123456789A";
  sim::HandshakeReply too_few;
  too_few.extra_fields = {};
  for (const Case& c : {Case{"kind", kind}, Case{"version", version},
                        Case{"short address", short_address}, Case{"three fields", too_few}}) {
    SCOPED_TRACE(c.what);
    const std::size_t before = bridge_.handshake_requests();
    bridge_.set_handshake_reply(c.reply);
    EXPECT_EQ(handshake(), CONNECTOR_RESULT_NO_BRIDGE);
    // A reply with the right prefix but bad content is final, so one request is enough. A wrong
    // prefix is treated like silence and asked again.
    EXPECT_EQ(bridge_.handshake_requests(), before + 1);
    EXPECT_EQ(_connector_is_connected(connector_.get()), 0);
    EXPECT_EQ(output_, "");
  }
}

TEST(QuibbitHandshake, AbsentConnectorOrSerialIsRefused) {
  ConnectorPtr connector = make_connector();
  // An absent argument gives the same code as a robot that never answers, so a caller cannot tell
  // the two apart by the result.
  EXPECT_EQ(_quibbit_check_connection(nullptr, nullptr), CONNECTOR_RESULT_NO_BRIDGE);
  EXPECT_EQ(_quibbit_check_connection(connector.get(), nullptr), CONNECTOR_RESULT_NO_BRIDGE);
  ::testing::internal::CaptureStdout();
  connector.reset();
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace vantle::test
