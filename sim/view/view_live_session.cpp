// Writing frames and replies to a page and reading its changes.
#include "sim/view/view_live_session.hpp"

#include "sim/view/view_hub.hpp"

namespace vantle::sim {

ViewLiveSession::ViewLiveSession(net::tcp::socket socket, ViewHub& hub, bool own_origin)
    : hub_(hub), ws_(std::move(socket)), own_origin_(own_origin) {
  hub_.connection_opened();
  // A modest send buffer, so that a viewer that takes nothing is found out within seconds
  // rather than after megabytes; a page that reads is never short of it on the loopback.
  net::error_code ignored;
  net::beast::get_lowest_layer(ws_).socket().set_option(
      net::asio::socket_base::send_buffer_size(kSendBuffer), ignored);
}

ViewLiveSession::~ViewLiveSession() {
  if (joined_) hub_.leave(this);
  hub_.connection_closed();
}

void ViewLiveSession::run(net::http::request<net::http::string_body> request) {
  net::websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = std::chrono::seconds(10);
  timeouts.idle_timeout = std::chrono::seconds(30);
  timeouts.keep_alive_pings = true;
  ws_.set_option(timeouts);
  ws_.set_option(net::websocket::stream_base::decorator(
      [](net::websocket::response_type& r) { r.set(net::http::field::server, "quibbit-sim"); }));
  ws_.read_message_max(kMaxMessage);
  ws_.async_accept(request,
                   [self = shared_from_this()](net::error_code ec) { self->on_accept(ec); });
}

void ViewLiveSession::on_accept(net::error_code ec) {
  if (ec) return;
  open_ = true;
  ws_.text(true);
  if (!hub_.join(this)) {
    refused_ = true;
    replies_.push_back(
        "{\"type\":\"refused\",\"reason\":\"too many viewers: 16 pages are watching this run "
        "already\",\"final\":true}");
    write_next();
    return;
  }
  joined_ = true;
  replies_.push_back(hub_.hello());
  write_next();
  read();
}

void ViewLiveSession::poke() {
  if (writing_ && std::chrono::steady_clock::now() - write_started_ > hub_.limits().stall) {
    drop();
    return;
  }
  write_next();
}

// Its reads and writes end with an error, and with them the session, which leaves the hub. Such
// a viewer may still answer pings, so the stream's own idle limit would never end it.
void ViewLiveSession::drop() {
  open_ = false;
  closing_ = true;
  net::beast::get_lowest_layer(ws_).close();
}

void ViewLiveSession::read() {
  if (reading_ || !open_) return;
  reading_ = true;
  ws_.async_read(in_, [self = shared_from_this()](net::error_code ec, std::size_t) {
    self->reading_ = false;
    self->on_read(ec);
  });
}

void ViewLiveSession::on_read(net::error_code ec) {
  if (ec) {
    // Closed, timed out, too large (the stream has closed it with a reason) or broken.
    open_ = false;
    return;
  }
  std::string message = net::beast::buffers_to_string(in_.data());
  in_.consume(in_.size());
  if (!ws_.got_text()) {
    replies_.push_back("{\"type\":\"refused\",\"reason\":\"only text messages are understood\"}");
  } else {
    replies_.push_back(hub_.change(message, own_origin_));
  }
  write_next();
  if (replies_.size() < kMaxReplies) read();
}

void ViewLiveSession::write_next() {
  if (writing_ || !open_ || closing_) return;
  const ViewState& state = hub_.state();
  if (!replies_.empty()) {
    out_ = std::move(replies_.front());
    replies_.pop_front();
  } else if (refused_ || (state.ended() && have_all_ && shown_revision_ == state.revision())) {
    // Everything is said: a refused viewer, or the final state shown.
    closing_ = true;
    ws_.async_close(net::websocket::close_code::normal,
                    [self = shared_from_this()](net::error_code) { self->open_ = false; });
    return;
  } else if (joined_ && (shown_revision_ != state.revision() || !have_all_)) {
    shown_revision_ = state.revision();
    out_ = state.frame(cursor_, have_all_);
  } else {
    return;
  }
  writing_ = true;
  write_started_ = std::chrono::steady_clock::now();
  ws_.async_write(net::asio::buffer(out_),
                  [self = shared_from_this()](net::error_code ec, std::size_t) {
                    self->writing_ = false;
                    self->on_write(ec);
                  });
}

void ViewLiveSession::on_write(net::error_code ec) {
  if (ec) {
    open_ = false;
    return;
  }
  if (!reading_ && joined_ && replies_.size() < kMaxReplies) read();
  write_next();
}

}  // namespace vantle::sim
