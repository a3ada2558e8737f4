// The live page's server in-process, spoken to over real loopback sockets: what a viewer gets,
// who may change the world, how many may watch, and the end of the run.
#include "sim/view/view_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/bridge/world_link.hpp"
#include "sim/view/view_net.hpp"
#include "sim/world/world.hpp"
#include "view_test_clients.hpp"
#include "world_test_worlds.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

std::string upgrade_request(int port) {
  return "GET /live HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nOrigin: http://127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\n\r\n";
}

// A viewer below the WebSocket layer: it writes what it is told and reads only when asked, so it
// can stop taking frames (with a small receive buffer, its server's writes soon stall) and still
// send what keeps a connection alive.
class RawViewer {
 public:
  explicit RawViewer(int port) : socket_(io_) {
    socket_.open(net::tcp::v4());
    socket_.set_option(net::asio::socket_base::receive_buffer_size(4096));
    socket_.connect({net::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
  }

  void write(const std::string& bytes) { net::asio::write(socket_, net::asio::buffer(bytes)); }
  void close() {
    net::error_code ignored;
    socket_.close(ignored);
  }

  // An unasked pong, as a client's keep-alive: any frame from the page counts as life to the
  // stream's own idle limit.
  void pong() {
    const char frame[] = {'\x8a', '\x80', 0, 0, 0, 0};  // masked, no payload
    net::error_code ignored;
    net::asio::write(socket_, net::asio::buffer(frame, sizeof frame), ignored);
  }

  // Reads until one of `marks` has come (the server's frames are not masked, so their text can
  // be found in the bytes), the connection ends or `limit` passes. Everything read so far.
  std::string read_until(const std::vector<std::string>& marks, std::chrono::seconds limit) {
    const auto found = [&] {
      for (const std::string& mark : marks) {
        if (got_.find(mark) != std::string::npos) return true;
      }
      return false;
    };
    bool ended = false;
    std::function<void()> more = [&] {
      socket_.async_read_some(net::asio::buffer(chunk_), [&](net::error_code ec, std::size_t n) {
        got_.append(chunk_, n);
        if (ec) ended = true;
        if (!ec && !found()) more();
      });
    };
    io_.restart();
    more();
    io_.run_for(limit);
    if (!ended && !found()) socket_.cancel();
    io_.run();
    return got_;
  }

 private:
  net::asio::io_context io_;
  net::tcp::socket socket_;
  char chunk_[4096];
  std::string got_;
};

class ViewServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_EQ(server_.open(0, error), 1) << error;
    ASSERT_GT(server_.port(), 0);
    server_.start();
  }

  static std::string origin_of(int port) { return "http://127.0.0.1:" + std::to_string(port); }
  std::string origin() const { return origin_of(server_.port()); }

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
  RawViewer frozen(server_.port());
  frozen.write(upgrade_request(server_.port()));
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

TEST_F(ViewServerTest, ViewerThatTakesNoFrameGivesItsPlaceBack) {
#ifdef _WIN32
  // Under wine a write to a viewer that reads nothing completes into wine's own queue, so it is
  // never seen to stall there; the rule itself is the same code on every system.
  GTEST_SKIP() << "a stalled write cannot be seen under wine";
#endif
  ViewLimits limits;
  limits.stall = std::chrono::milliseconds(300);
  ViewServer server(link_, limits);
  std::string error;
  ASSERT_EQ(server.open(0, error), 1) << error;
  server.start();
  const int port = server.port();
  const auto first_message = [&] {
    Viewer probe(port, origin_of(port));
    return probe.read();
  };
  // Every place taken by viewers that read nothing but keep their connections alive.
  std::vector<std::unique_ptr<RawViewer>> frozen;
  for (int k = 0; k < ViewServer::kMaxViewers; ++k) {
    frozen.push_back(std::make_unique<RawViewer>(port));
    frozen.back()->write(upgrade_request(port));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool full = false;
  while (!full && std::chrono::steady_clock::now() < deadline) {
    full = first_message().find("too many viewers") != std::string::npos;
  }
  ASSERT_TRUE(full) << "the frozen viewers took every place";
  bool taken = false;
  while (!taken && std::chrono::steady_clock::now() < deadline) {
    for (auto& f : frozen) f->pong();
    taken = first_message().find("{\"type\":\"hello\"") == 0;
    if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(taken) << "a place came free";
  // A viewer that reads is never let go, however long it watches.
  Viewer reading(port, origin_of(port));
  ASSERT_FALSE(reading.read_type("hello").empty());
  const auto end = std::chrono::steady_clock::now() + 4 * limits.stall;
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_FALSE(reading.read_type("frame").empty());
  }
}

TEST_F(ViewServerTest, PageThatComesAsTheRunEndsIsShownTheEnd) {
  ViewLimits limits;
  limits.finish = std::chrono::seconds(60);  // held open by `holding` until the page has come
  ViewServer server(link_, limits);
  std::string error;
  ASSERT_EQ(server.open(0, error), 1) << error;
  server.start();
  const int port = server.port();
  // One viewer that will not answer the close keeps the end waiting; another shows when the
  // run has begun to end.
  auto holding = std::make_unique<Viewer>(port, origin_of(port));
  holding->read_type("hello");
  // The page's connection was taken while the run went on; its request completes after.
  RawViewer late(port);
  const std::string request = upgrade_request(port);
  late.write(request.substr(0, request.size() - 2));
  // Connected after the page, so once it is greeted the page's connection has been accepted.
  auto told = std::make_unique<Viewer>(port, origin_of(port));
  told->read_type("hello");
  std::thread finishing([&] { server.finish(4); });
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } join{finishing};
  try {
    std::string last;
    for (int k = 0; k < 1000 && last.find("\"ended\":true") == std::string::npos; ++k) {
      last = told->read_type("frame");
    }
    ASSERT_NE(last.find("\"ended\":true"), std::string::npos);
    late.write("\r\n");
    const std::string got =
        late.read_until({"\"ended\":true", "refused"}, std::chrono::seconds(30));
    EXPECT_EQ(got.find("too many viewers"), std::string::npos) << got;
    EXPECT_NE(got.find("\"type\":\"hello\""), std::string::npos) << got;
    EXPECT_NE(got.find("\"ended\":true,\"status\":4"), std::string::npos) << got;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "threw: " << e.what();
  }
  holding.reset();
  told.reset();
  late.close();
}

}  // namespace
}  // namespace vantle::test
