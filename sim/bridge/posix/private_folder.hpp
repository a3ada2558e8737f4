// The user's private folders under /tmp that the simulator shares with programs (port
// announcements, the clock record): made when missing, trusted only when safe.
#pragma once

#include <string>
#include <string_view>

namespace vantle::sim {

// "<what><subject>: <the system's reason>", errno read before anything can change it.
std::string system_failure(std::string_view what, std::string_view subject = {});

// A directory we may put files and links in: a real directory (not a symlink), owned by the real
// user and not writable by group or others. Creates it (mode 0700) when missing. False with `why`
// set when it cannot be used.
bool ensure_private_dir(const std::string& path, std::string& why);

}  // namespace vantle::sim
