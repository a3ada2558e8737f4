// The live page of a run (quibbit-sim --view): an HTTP and WebSocket server on the loopback
// address, on a thread of its own, that shows the world to at most kMaxViewers pages and takes
// their changes to it. Viewers read the world through the link's lock, never hold it while
// talking to a page, and get the newest state when they are ready for more, so no page can slow
// the robots. The page also offers the run so far as a picture, a sound and a trace to download.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "sim/bridge/world_link.hpp"
#include "sim/challenge/challenge.hpp"
#include "sim/challenge/challenge_judge.hpp"
#include "sim/world/world_record.hpp"

namespace vantle::sim {

class ViewHub;

// How long the server waits on its pages.
struct ViewLimits {
  // A viewer that has not taken the message written to it for this long (it reads nothing, or
  // its machine has stalled) is let go, so that its place is free for another page.
  std::chrono::milliseconds stall{5000};
  // How long the end of the run waits for the pages to take the final state.
  std::chrono::milliseconds finish{1000};
};

class ViewServer {
 public:
  static constexpr int kMaxViewers = 16;

  explicit ViewServer(WorldLink& link, ViewLimits limits = {});
  ~ViewServer();
  ViewServer(const ViewServer&) = delete;
  ViewServer& operator=(const ViewServer&) = delete;

  // Listens on 127.0.0.1:port (0 for any free port). Returns 1, or 0 with `error` set.
  int open(int port, std::string& error);
  int port() const;
  // The run's token, which every change must carry (given to the page it serves).
  const std::string& token() const;
  // The run's clock, shown on the page and paused, stepped or sped from it; before start().
  void set_clock(SimClock* clock);
  // The run's record, which the page offers as a trace and judges the goals on; before
  // start(). It is written and read under the link's lock, and must outlive the server.
  void set_record(const WorldRecorder* record);
  // The run's challenge: the page lists its goals and ticks them as they are met; before
  // start(). It must outlive the server.
  void set_challenge(const Challenge* challenge);
  // The verdict on the run (and its text as the console prints it), shown on the page; give it
  // before show_end() or finish().
  void show_verdict(const ChallengeVerdict& verdict, std::string text);
  // Starts serving on its own thread.
  void start();
  // The run has ended with `status`, and the server goes on showing its final state to pages
  // (new ones too) until finish().
  void show_end(int status);
  // The run has ended with `status`: pages are told so and get the final state (waiting a
  // moment for them), then the server stops.
  void finish(int status);

 private:
  std::unique_ptr<ViewHub> hub_;
};

}  // namespace vantle::sim
