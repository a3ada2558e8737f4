// The live page's server in-process, spoken to over real loopback sockets: what a viewer gets,
// who may change the world, how many may watch, and the end of the run.
#include "sim/view/view_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sim/bridge/world_link.hpp"
#include "sim/view/view_net.hpp"
#include "sim/world/world.hpp"
#include "world_test_worlds.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

// A viewer as a program, not a browser, would be one: blocking calls on its own io_context.
class Viewer {
 public:
  Viewer(int port, const std::string& origin, const std::string& host = "") : ws_(io_) {
    net::tcp::socket& socket = ws_.next_layer();
    socket.connect({net::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
    ws_.set_option(
        net::websocket::stream_base::decorator([origin](net::websocket::request_type& request) {
          if (!origin.empty()) request.set(net::http::field::origin, origin);
        }));
    ws_.handshake(host.empty() ? "127.0.0.1:" + std::to_string(port) : host, "/live");
  }

  std::string read() {
    net::beast::flat_buffer buffer;
    ws_.read(buffer);
    return net::beast::buffers_to_string(buffer.data());
  }

  // The next message of the given type ("hello", "frame", "done", "refused").
  std::string read_type(const std::string& type) {
    for (int k = 0; k < 1000; ++k) {
      std::string message = read();
      if (message.find("{\"type\":\"" + type + "\"") == 0) return message;
    }
    return {};
  }

  void send(const std::string& text) { ws_.write(net::asio::buffer(text)); }

 private:
  net::asio::io_context io_;
  net::websocket::stream<net::tcp::socket> ws_;
};

class ViewServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_EQ(server_.open(0, error), 1) << error;
    ASSERT_GT(server_.port(), 0);
    server_.start();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

  std::size_t hands() {
    std::size_t count = 0;
    link_.with_world(std::chrono::steady_clock::now(), [&](World& w) { count = w.hands().size(); });
    return count;
  }

  World world_{catalog_world("open", 2)};
  WorldLink link_{world_, std::chrono::steady_clock::now()};
  ViewServer server_{link_};
};

TEST_F(ViewServerTest, ViewerGetsTheWorldThenFrames) {
  Viewer viewer(server_.port(), origin());
  const std::string hello = viewer.read_type("hello");
  EXPECT_NE(hello.find("\"robots\":2"), std::string::npos);
  EXPECT_NE(hello.find("class=\\\"walls\\\""), std::string::npos) << "the world's own drawing";
  const std::string frame = viewer.read_type("frame");
  EXPECT_NE(frame.find("\"ended\":false"), std::string::npos);
  EXPECT_NE(frame.find("\"x\":100.0,\"y\":150.0"), std::string::npos) << "robot 0 at its start";
  EXPECT_NE(frame.find("\"logs\":[[0,0,"), std::string::npos) << "its path so far";
}

TEST_F(ViewServerTest, ChangesNeedTheTokenAndThePagesOrigin) {
  Viewer own(server_.port(), origin());
  own.read_type("hello");
  const std::string add = " hand-add 300 150 3.1416";
  own.send("wrongtoken" + add);
  EXPECT_NE(own.read_type("refused").find("token"), std::string::npos);
  Viewer bare(server_.port(), "");
  bare.read_type("hello");
  bare.send(server_.token() + add);
  EXPECT_NE(bare.read_type("refused").find("origin"), std::string::npos);
  EXPECT_EQ(hands(), 0u) << "nothing refused changed the world";
  own.send(server_.token() + add);
  EXPECT_NE(own.read_type("done").find("\"hand\":0"), std::string::npos);
  EXPECT_EQ(hands(), 1u);
  own.send(server_.token() + " robot-put 7 300 150 0");
  EXPECT_NE(own.read_type("refused").find("no such robot"), std::string::npos);
}

TEST_F(ViewServerTest, ForeignOriginAndHostAreRefused) {
  EXPECT_THROW(Viewer(server_.port(), "http://evil.example"), boost::system::system_error);
  EXPECT_THROW(Viewer(server_.port(), origin(), "evil.example:" + std::to_string(server_.port())),
               boost::system::system_error);
  Viewer after(server_.port(), origin());
  EXPECT_FALSE(after.read_type("hello").empty()) << "and the server goes on";
}

TEST_F(ViewServerTest, AtMostSixteenViewers) {
  std::vector<std::unique_ptr<Viewer>> viewers;
  for (int k = 0; k < ViewServer::kMaxViewers; ++k) {
    viewers.push_back(std::make_unique<Viewer>(server_.port(), origin()));
    ASSERT_FALSE(viewers.back()->read_type("hello").empty()) << "viewer " << k;
  }
  Viewer one_more(server_.port(), origin());
  EXPECT_NE(one_more.read_type("refused").find("too many viewers"), std::string::npos);
  viewers.pop_back();
  // The freed place is taken again once the server has seen the viewer go.
  bool taken = false;
  for (int attempt = 0; attempt < 50 && !taken; ++attempt) {
    Viewer next(server_.port(), origin());
    taken = next.read().find("{\"type\":\"hello\"") == 0;
  }
  EXPECT_TRUE(taken);
}

TEST_F(ViewServerTest, TakenPortIsRefusedWithTheReason) {
  ViewServer second(link_);
  std::string error;
  EXPECT_EQ(second.open(server_.port(), error), 0);
  EXPECT_NE(error.find("127.0.0.1:" + std::to_string(server_.port())), std::string::npos) << error;
}

TEST_F(ViewServerTest, EndOfTheRunIsShownWithItsStatus) {
  Viewer viewer(server_.port(), origin());
  viewer.read_type("hello");
  server_.finish(3);
  std::string last;
  for (int k = 0; k < 1000; ++k) {
    last = viewer.read_type("frame");
    if (last.find("\"ended\":true") != std::string::npos) break;
  }
  EXPECT_NE(last.find("\"ended\":true,\"status\":3"), std::string::npos);
}

TEST_F(ViewServerTest, ViewerThatNeverReadsHoldsNobodyUp) {
  net::asio::io_context io;
  net::tcp::socket frozen(io);
  frozen.open(net::tcp::v4());
  frozen.set_option(net::asio::socket_base::receive_buffer_size(4096));
  frozen.connect(
      {net::asio::ip::address_v4::loopback(), static_cast<unsigned short>(server_.port())});
  const std::string upgrade =
      "GET /live HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.port()) +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n\r\n";
  net::asio::write(frozen, net::asio::buffer(upgrade));
  Viewer watching(server_.port(), origin());
  watching.read_type("hello");
  // Frames keep coming to the reading viewer while the other's writes have long stalled.
  int frames = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end) {
    if (!watching.read_type("frame").empty()) ++frames;
  }
  EXPECT_GT(frames, 10);
}

}  // namespace
}  // namespace vantle::test
