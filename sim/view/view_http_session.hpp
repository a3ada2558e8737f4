// One HTTP connection to the live page: one request, checked and answered, then closed; a
// WebSocket upgrade to /live is handed to a ViewLiveSession. The page's files and the run's
// downloads are the only things served.
#pragma once

#include <memory>
#include <optional>

#include "sim/view/view_net.hpp"

namespace vantle::sim {

class ViewHub;

class ViewHttpSession : public std::enable_shared_from_this<ViewHttpSession> {
 public:
  static constexpr std::size_t kHeaderLimit = 8192;
  static constexpr std::size_t kBodyLimit = 1024;
  static constexpr std::chrono::seconds kReadTime{10};

  ViewHttpSession(net::tcp::socket socket, ViewHub& hub);
  ~ViewHttpSession();

  void run();

 private:
  void on_read(net::error_code ec);
  // `attachment`: the file name a download is saved under (none for a page).
  void answer(net::http::status status, std::string_view type, std::string body,
              std::string_view attachment = {});
  void refuse(net::http::status status, std::string_view why);

  ViewHub& hub_;
  net::beast::tcp_stream stream_;
  net::beast::flat_buffer buffer_;
  std::optional<net::http::request_parser<net::http::string_body>> parser_;
  net::http::response<net::http::string_body> response_;
  bool head_ = false;
};

}  // namespace vantle::sim
