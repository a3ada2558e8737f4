// Who may reach the live page: requests must name the loopback address or localhost with the
// page's port as their Host, so that a page elsewhere cannot reach it by renaming itself (DNS
// rebinding); world changes must come from the page's own Origin. Also the run's token.
#pragma once

#include <string>
#include <string_view>

namespace vantle::sim {

// "127.0.0.1:PORT" or "localhost:PORT" (any case), nothing else.
bool view_host_allowed(std::string_view host, int port);
// "http://127.0.0.1:PORT" or "http://localhost:PORT" (any case), nothing else.
bool view_origin_allowed(std::string_view origin, int port);
// A fresh random token: 32 hexadecimal digits.
std::string view_new_token();

}  // namespace vantle::sim
