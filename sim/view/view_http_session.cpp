// Checking and answering one request to the live page.
#include "sim/view/view_http_session.hpp"

#include "sim/view/view_download.hpp"
#include "sim/view/view_guard.hpp"
#include "sim/view/view_hub.hpp"
#include "sim/view/view_live_session.hpp"
#include "sim/view/view_page.hpp"

namespace vantle::sim {

// Serves one HTTP request on one connection and then ends, either with an answer or by handing the
// socket to a live session. The reading step sets limits and a deadline; its handler checks the
// Host, then tells apart live streams, downloads and page files, and refuses the rest. Each
// pending operation holds a shared pointer to the session, so it must be owned by one before it is
// run, and it is destroyed once no operation is left. The hub is told of the opening and the
// closing through the constructor and destructor.
ViewHttpSession::ViewHttpSession(net::tcp::socket socket, ViewHub& hub)
    : hub_(hub), stream_(std::move(socket)) {
  hub_.connection_opened();
}

ViewHttpSession::~ViewHttpSession() {
  hub_.connection_closed();
}

void ViewHttpSession::run() {
  parser_.emplace();
  // A request over either limit ends the read with an error, which on_read() answers as a bad
  // request.
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(kBodyLimit);
  stream_.expires_after(kReadTime);
  net::http::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](net::error_code ec, std::size_t) { self->on_read(ec); });
}

void ViewHttpSession::on_read(net::error_code ec) {
  // The peer has gone, has been too slow or the read was cancelled, so nothing is sent. Returning
  // lets go of the last reference, which closes the socket.
  if (ec == net::http::error::end_of_stream || ec == net::beast::error::timeout ||
      ec == net::asio::error::operation_aborted || ec == net::asio::error::connection_reset) {
    return;
  }
  if (ec) {
    refuse(net::http::status::bad_request, "bad request: " + ec.message());
    return;
  }
  const auto& request = parser_->get();
  const int port = hub_.port();
  // Comes before the target is looked at, so no path is served under a foreign name. A missing
  // Host reads as empty text and is refused too.
  if (!view_host_allowed(net::text(request[net::http::field::host]), port)) {
    refuse(net::http::status::forbidden,
           "this page answers only to 127.0.0.1:" + std::to_string(port) +
               " or localhost:" + std::to_string(port));
    return;
  }
  std::string_view target = net::text(request.target());
  // The query is dropped before paths are compared: "/run.svg?x=1" is looked up as "/run.svg".
  target = target.substr(0, target.find('?'));
  if (net::websocket::is_upgrade(request)) {
    if (target != "/live") {
      refuse(net::http::status::not_found, "no live stream here; it is at /live");
      return;
    }
    const auto origin = request.find(net::http::field::origin);
    const bool has_origin = origin != request.end();
    // A foreign Origin is refused, but a missing one is let through, as programs other than
    // browsers may send none. The live session is told which case it has.
    if (has_origin && !view_origin_allowed(net::text(origin->value()), port)) {
      refuse(net::http::status::forbidden, "foreign origin refused");
      return;
    }
    // The deadline set for reading the request must not run on into a stream that stays open.
    // After the release below, the request reference must not be used, since its message has been
    // moved out.
    stream_.expires_never();
    std::make_shared<ViewLiveSession>(stream_.release_socket(), hub_, has_origin)
        ->run(parser_->release());
    return;
  }
  head_ = request.method() == net::http::verb::head;
  if (request.method() != net::http::verb::get && !head_) {
    refuse(net::http::status::method_not_allowed, "only GET and HEAD are answered");
    return;
  }
  if (view_download_path(target)) {
    ViewDownload download;
    hub_.download(target, download);
    // The body is moved because it can be large, while the file name is only viewed and is copied
    // into the header before the download goes out of scope.
    answer(net::http::status::ok, download.type, std::move(download.body), download.file_name);
    return;
  }
  for (const ViewPageFile& file : view_page_files()) {
    if (file.path != target) continue;
    // A copy is needed, since the token is written into it and the page's own text has to keep its
    // mark for the next request.
    std::string body(file.body);
    if (file.path == "/") {
      // The page carries the run's token; only a page from this origin can read it.
      const std::string_view mark = "@TOKEN@";
      const std::size_t at = body.find(mark);
      if (at != std::string::npos) body.replace(at, mark.size(), hub_.token());
    }
    answer(net::http::status::ok, file.type, std::move(body));
    return;
  }
  refuse(net::http::status::not_found, "not found");
}

void ViewHttpSession::refuse(net::http::status status, std::string_view why) {
  answer(status, "text/plain; charset=utf-8", "quibbit-sim: " + std::string(why) + "\n");
}

void ViewHttpSession::answer(net::http::status status, std::string_view type, std::string body,
                             std::string_view attachment) {
  // The response is a member because the write below goes on after this method returns and reads
  // from it until it is done.
  response_ = {};
  response_.version(11);
  response_.result(status);
  response_.set(net::http::field::server, "quibbit-sim");
  response_.set(net::http::field::content_type, std::string(type));
  response_.set(net::http::field::cache_control, "no-store");
  response_.set("X-Content-Type-Options", "nosniff");
  response_.set("X-Frame-Options", "DENY");
  response_.set("Referrer-Policy", "no-referrer");
  const std::string port = std::to_string(hub_.port());
  response_.set("Content-Security-Policy",
                "default-src 'self'; connect-src ws://127.0.0.1:" + port +
                    " ws://localhost:" + port + "; frame-ancestors 'none'");
  // The name is the program's own, made of plain characters, never the request's.
  if (!attachment.empty()) {
    response_.set(net::http::field::content_disposition,
                  "attachment; filename=\"" + std::string(attachment) + "\"");
  }
  response_.keep_alive(false);
  response_.body() = std::move(body);
  // Sets Content-Length from the body, so it must come before the body is cleared: a HEAD answer
  // then names the length that GET would send.
  response_.prepare_payload();
  if (head_) response_.body().clear();
  stream_.expires_after(kReadTime);
  net::http::async_write(
      stream_, response_, [self = shared_from_this()](net::error_code, std::size_t) {
        // Ending the sending side tells the client that the answer is complete. An error here
        // changes nothing, as the session ends after this handler anyway.
        net::error_code ignored;
        self->stream_.socket().shutdown(net::tcp::socket::shutdown_send, ignored);
      });
}

}  // namespace vantle::sim
