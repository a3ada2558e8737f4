// The networking library the live page is served with (Boost.Beast over Boost.Asio), under
// short names.
#pragma once

#if defined(_WIN32) && !defined(_WIN32_WINNT)
#define _WIN32_WINNT 0x0A00  // Windows 10
#endif

#include <string_view>
#include <utility>  // Asio's coroutine support uses std::exchange without including it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#ifdef _WIN32
// Windows' headers define these as empty words, which the world's fields are named.
#undef near
#undef far
#endif

namespace vantle::sim::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using error_code = boost::beast::error_code;

inline std::string_view text(boost::beast::string_view s) {
  return {s.data(), s.size()};
}

}  // namespace vantle::sim::net
