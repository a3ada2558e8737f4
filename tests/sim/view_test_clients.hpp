// Clients of the live page as programs, not browsers, would be: a viewer of the live stream and
// a single HTTP request, each with blocking calls on its own io_context.
#pragma once

#include <string>

#include "sim/view/view_net.hpp"

namespace vantle::test {

class Viewer {
 public:
  Viewer(int port, const std::string& origin, const std::string& host = "") : ws_(io_) {
    using namespace vantle::sim;
    net::tcp::socket& socket = ws_.next_layer();
    socket.connect({net::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
    ws_.set_option(
        net::websocket::stream_base::decorator([origin](net::websocket::request_type& request) {
          if (!origin.empty()) request.set(net::http::field::origin, origin);
        }));
    ws_.handshake(host.empty() ? "127.0.0.1:" + std::to_string(port) : host, "/live");
  }

  std::string read() {
    sim::net::beast::flat_buffer buffer;
    ws_.read(buffer);
    return sim::net::beast::buffers_to_string(buffer.data());
  }

  // The next message of the given type ("hello", "frame", "done", "refused").
  std::string read_type(const std::string& type) {
    for (int k = 0; k < 1000; ++k) {
      std::string message = read();
      if (message.find("{\"type\":\"" + type + "\"") == 0) return message;
    }
    return {};
  }

  void send(const std::string& text) { ws_.write(sim::net::asio::buffer(text)); }

 private:
  sim::net::asio::io_context io_;
  sim::net::websocket::stream<sim::net::tcp::socket> ws_;
};

struct HttpReply {
  int status = 0;
  std::string type;
  std::string disposition;
  std::string body;
};

// One request to the page's server; `host` empty means its own loopback address and port.
inline HttpReply http_fetch(int port, const std::string& target,
                            sim::net::http::verb verb = sim::net::http::verb::get,
                            const std::string& host = "") {
  namespace net = vantle::sim::net;
  net::asio::io_context io;
  net::tcp::socket socket(io);
  socket.connect({net::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
  net::http::request<net::http::empty_body> request(verb, target, 11);
  request.set(net::http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
  net::http::write(socket, request);
  net::beast::flat_buffer buffer;
  net::http::response_parser<net::http::string_body> parser;
  parser.body_limit(256u << 20);
  parser.skip(verb == net::http::verb::head);
  net::http::read(socket, buffer, parser);
  const auto& response = parser.get();
  HttpReply reply;
  reply.status = static_cast<int>(response.result_int());
  reply.type = std::string(net::text(response[net::http::field::content_type]));
  reply.disposition = std::string(net::text(response[net::http::field::content_disposition]));
  reply.body = response.body();
  return reply;
}

}  // namespace vantle::test
