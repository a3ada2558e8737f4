// One page watching the run over a WebSocket. It is written to only when it has taken the last
// message: then it gets a reply it is owed, or else a frame of the newest state, so a page that
// stops reading holds one message and nothing piles up; one that holds a message longer than the
// hub's stall limit is let go. Its change messages are read only while it takes its replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "sim/view/view_net.hpp"
#include "sim/view/view_state.hpp"

namespace vantle::sim {

class ViewHub;

class ViewLiveSession : public std::enable_shared_from_this<ViewLiveSession> {
 public:
  static constexpr std::size_t kMaxMessage = 4096;  // larger ones close the connection
  static constexpr std::size_t kMaxReplies = 8;     // owed replies before reading waits
  static constexpr int kSendBuffer = 32 * 1024;

  // `own_origin`: the upgrade came with the page's own Origin, so changes may be taken.
  ViewLiveSession(net::tcp::socket socket, ViewHub& hub, bool own_origin);
  ~ViewLiveSession();

  void run(net::http::request<net::http::string_body> request);
  // There is something new to show; also the time to let go of a viewer that takes nothing.
  void poke();

 private:
  void on_accept(net::error_code ec);
  void read();
  void on_read(net::error_code ec);
  void write_next();
  void on_write(net::error_code ec);
  void drop();

  ViewHub& hub_;
  net::websocket::stream<net::beast::tcp_stream> ws_;
  bool own_origin_;
  bool joined_ = false;
  bool open_ = false;
  bool writing_ = false;
  bool reading_ = false;
  bool refused_ = false;
  bool closing_ = false;
  bool have_all_ = false;
  std::uint64_t shown_revision_ = 0;
  std::chrono::steady_clock::time_point write_started_{};
  ViewCursor cursor_;
  net::beast::flat_buffer in_;
  std::string out_;
  std::deque<std::string> replies_;
};

}  // namespace vantle::sim
