// A simulated robot's end of a named pipe on Windows, announced for discovery: the pipe
// \\.\pipe\vantle-<user SID>-<name>, made as the name's first instance (nobody can have taken the
// name before, nor add an instance after), open to the current user alone and to local clients
// only, and the empty file <base>\ports\<name>, which Windows deletes when this object closes it
// or the process ends however it ends. <base> is %LOCALAPPDATA%\vantle unless a test gives its
// own. The library lists these files after the COM ports and opens the pipes as ports.
#pragma once

#include <string>

namespace vantle::sim {

class RobotPipe {
 public:
  RobotPipe() = default;
  ~RobotPipe();  // close()
  RobotPipe(const RobotPipe&) = delete;
  RobotPipe& operator=(const RobotPipe&) = delete;

  // Makes the pipe (one instance, byte mode, overlapped) and announces it. Refuses (0) a name
  // that is empty, longer than 64 or holds anything but letters, digits, '-', '_' and '.', a
  // pipe name already in use, and an announcement folder that cannot be made. 1 when both are
  // made; a previous pipe of this object is closed first.
  int open(const std::string& name, const std::string& base_dir = {});
  // Withdraws the announcement and closes the pipe (a connected client sees it break).
  void close();

  bool is_open() const { return handle_ != nullptr; }
  const std::string& pipe_name() const { return pipe_name_; }  // "" when closed
  const std::string& announcement_path() const { return announcement_path_; }
  // The pipe's server HANDLE, for overlapped ConnectNamedPipe, ReadFile and WriteFile.
  void* handle() const { return handle_; }

 private:
  void* handle_ = nullptr;
  void* announcement_ = nullptr;
  std::string pipe_name_;
  std::string announcement_path_;
};

}  // namespace vantle::sim
