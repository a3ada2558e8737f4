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

  // The robot's side of the line, none of which waits: a program opens the port, talks, closes
  // it, and the next program may open it again, like a bridge that stays plugged in.
  // True while a program holds the port; takes a program that has just opened it.
  bool client_connected();
  // Up to `size` received bytes; 0 when none wait or no program holds the port. A program that
  // closed the port is let go here, and the pipe listens for the next one.
  int read(char* destination, int size);
  // Writes what the pipe takes at once; the bytes taken (0 when no program holds the port or
  // the pipe's buffer is full: a robot's packets are dropped when nobody reads them), or -1
  // when the pipe is closed.
  int write(const char* bytes, int size);

 private:
  void listen();
  void let_go();

  void* handle_ = nullptr;
  void* connect_event_ = nullptr;
  bool listening_ = false;
  bool connected_ = false;
  alignas(8) unsigned char connect_overlapped_[32] = {};  // an OVERLAPPED, kept while listening
  void* announcement_ = nullptr;
  std::string pipe_name_;
  std::string announcement_path_;
};

}  // namespace vantle::sim
