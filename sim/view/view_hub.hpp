// The live page's server side on its I/O thread: the listening socket, the viewers, the mirror
// of the world they are shown, and the changes they ask for. Everything here but the public
// start and finish runs on that one thread, so none of it needs a lock of its own; the world is
// reached only through the link's lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/bridge/world_link.hpp"
#include "sim/challenge/challenge.hpp"
#include "sim/challenge/challenge_judge.hpp"
#include "sim/view/view_download.hpp"
#include "sim/view/view_net.hpp"
#include "sim/view/view_server.hpp"
#include "sim/view/view_state.hpp"

namespace vantle::sim {

class ViewLiveSession;

class ViewHub {
 public:
  static constexpr int kMaxConnections = 64;  // open TCP connections, viewers included
  static constexpr std::chrono::milliseconds kFrameInterval{30};
  // The goals are judged again every this many frames while the record grows.
  static constexpr int kJudgeFrames = 5;
  // ... and one frame later for each this many entries of the record.
  static constexpr std::size_t kJudgeSlowing = 10000;

  ViewHub(WorldLink& link, int max_viewers, ViewLimits limits);
  ~ViewHub();

  int open(int port, std::string& error);
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  void start();
  void finish(int status);
  // The run has ended with `status`: pages show the final state from now on and may change
  // nothing, but the server goes on until finish().
  void show_end(int status);
  // The run's clock, shown on the page and controlled from it; set before start().
  void set_clock(SimClock* clock) { clock_ = clock; }
  // The run's record, for the trace download and the goals; set before start(). It is written
  // under the link's lock and read only under it.
  void set_record(const WorldRecorder* record) { record_ = record; }
  // The run's challenge, whose regions and goals the pages show; set before start(). It must
  // outlive the hub.
  void set_challenge(const Challenge* challenge);
  // The run has been judged: the pages show each goal as the verdict has it, and its text.
  void show_verdict(const ChallengeVerdict& verdict, std::string text);

  // For the sessions, on the I/O thread.
  net::asio::io_context& io() { return io_; }
  const std::string& hello() const { return hello_; }
  const ViewState& state() const { return state_; }
  const ViewLimits& limits() const { return limits_; }
  // A viewer joins; false when max_viewers are watching already. A page that comes while the
  // run is ending still joins, and is shown the final state.
  bool join(ViewLiveSession* session);
  void leave(ViewLiveSession* session);
  void connection_opened() { ++connections_; }
  void connection_closed() { --connections_; }
  // Handles a change message; returns the reply for the page.
  std::string change(std::string_view message, bool own_origin);
  // The run so far as the download at `path`; 0 when `path` is none.
  int download(std::string_view path, ViewDownload& out);

 private:
  void accept();
  void tick();
  void collect();
  void poke_all();
  void check_drained();
  void follow_record(const World& world);
  void judge();

  WorldLink& link_;
  SimClock* clock_ = nullptr;
  const WorldRecorder* record_ = nullptr;
  const Challenge* challenge_ = nullptr;
  std::vector<WorldRobotStart> starts_;
  // The record within the challenge's time limit, copied as it grows, so that judging it holds
  // up no robot.
  std::vector<WorldRecordEntry> judged_record_;
  std::size_t record_seen_ = 0;
  double world_time_ = 0.0;
  int frames_to_judge_ = 0;
  std::size_t last_judged_ = ~std::size_t{0};
  bool judged_over_ = false;  // judged once the time limit had passed: nothing changes after
  bool verdict_shown_ = false;
  int max_viewers_;
  ViewLimits limits_;
  int port_ = 0;
  std::string token_;
  std::string hello_;
  ViewState state_;
  std::vector<ViewLiveSession*> sessions_;
  int connections_ = 0;
  bool ending_ = false;
  bool ended_ = false;  // show_end() came
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable drained_signal_;
  bool drained_ = false;
  std::atomic<bool> finished_{false};
  // Declared last so they go first: pending handlers still find the members above.
  net::asio::io_context io_{1};
  net::tcp::acceptor acceptor_{io_};
  net::asio::steady_timer timer_{io_};
};

}  // namespace vantle::sim
