// Making and checking the user's private folders.
#include "sim/bridge/posix/private_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vantle::sim {

// Call it straight after the failing system call, since a library call in between may replace
// errno.
std::string system_failure(std::string_view what, std::string_view subject) {
  const int error = errno;
  return std::string(what) + std::string(subject) + ": " + std::generic_category().message(error);
}

bool ensure_private_dir(const std::string& path, std::string& why) {
  // Creating first and accepting EEXIST leaves no gap between a look and the making. Only the last
  // path component is made, so announce() passes the base before its ports folder.
  if (::mkdir(path.c_str(), 0700) == 0) {
    ::chmod(path.c_str(), 0700);  // whatever the umask took away
  } else if (errno != EEXIST) {
    why = system_failure("cannot make the folder ", path);
    return false;
  }
  struct stat st {};
  // lstat does not follow a final symlink, so a link to a directory fails the S_ISDIR test below.
  if (::lstat(path.c_str(), &st) != 0) {
    why = system_failure("cannot look at the folder ", path);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    why = path + " is not a folder";
  } else if (st.st_uid != ::getuid()) {
    why = "the folder " + path + " belongs to another user";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    // Only write bits count: mode 0755 passes, while 0775 ends here.
    why = "the folder " + path + " is writable by other users";
  } else {
    return true;
  }
  return false;
}

}  // namespace vantle::sim
