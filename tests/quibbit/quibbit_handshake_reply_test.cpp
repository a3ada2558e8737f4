// Which handshake replies are accepted and what acceptance stores and prints. No port is
// involved, so the same table runs on every platform.
#include "vantle/quibbit/quibbit_handshake.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "vantle/transport/connector.hpp"

namespace vantle::test {
namespace {

struct ConnectorDeleter {
  void operator()(Connector* connector) const { _connector_dispose(connector); }
};
using ConnectorPtr = std::unique_ptr<Connector, ConnectorDeleter>;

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
      // A longer address field: a bridge may append to it; the first twelve are the address.
      {"FF,Quibbit,04,00,5A6B7C8D9E0F9876\r", "5A6B7C8D9E0F"},
      {"FF,Quibbit,04,00,Y,0123456789AB,extra\r", "0123456789AB"},
      {"FF,Quibbit,04,00,0123456789AB", "0123456789AB"},  // twelve without the CR
      {"FF,Quibbit,04,00,0123456789AB\n", "0123456789AB"},
      // A reply that lost its CR, joined with the sensory line that followed it.
      {"FF,Quibbit,04,00,0123456789AB00200030003A3A0000000000FF0002000000000000000000000\r",
       "0123456789AB"},
      {"FF,Quibbit,04,00,,,,,,,,,,,,,\r", nullptr},
      {"FF,Quibbit,04,00,0123456789AG\r", nullptr},
      {"FF,Quibbit,04,00,0123456789AG9876\r", nullptr},
      {"FF,Quibbit,04,00,01234 6789AB\r", nullptr},
      {"FF,Quibbit,04,00,\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0b\x0c\x0e\r", nullptr},
      {"FF,Quibbit,04,00,0123456789A\xff\r", nullptr},
      {"FF,Quibbit,4,00,0123456789AB\r", nullptr},
      {"FF,Quibbit,05,00,0123456789AB\r", nullptr},
      {"FF,Quibbit ,04,00,0123456789AB\r", nullptr},
      {"FF,Zebra,04,00,0123456789AB\r", nullptr},
      {"FF,,04,00,0123456789AB\r", nullptr},
      // Twelve characters with the CR, but the CR would go on the wire as the address's last.
      {"FF,Quibbit,04,00,0123456789A\r", nullptr},
      {"FF,Quibbit,04,00,01234\r6789AB\r", nullptr},
      {"FF,Quibbit,04,00,0123456789A", nullptr},  // eleven, the line ends
      {"FF,Quibbit,04,00,\r", nullptr},
      {"FF\r", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    ConnectorPtr connector(_connector_create("Quibbit", 0, 54, '\r'));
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

}  // namespace
}  // namespace vantle::test
