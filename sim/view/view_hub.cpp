// Accepting connections, mirroring the world at the frame rate, and taking changes.
#include "sim/view/view_hub.hpp"

#include <algorithm>
#include <chrono>

#include "sim/challenge/challenge_progress.hpp"
#include "sim/clock/sim_clock_control.hpp"
#include "sim/view/view_change.hpp"
#include "sim/view/view_guard.hpp"
#include "sim/view/view_http_session.hpp"
#include "sim/view/view_live_session.hpp"

namespace vantle::sim {
namespace {

// Runs the live page's server on one I/O thread: a timer chain copies the world into the page
// state under the link's lock and pokes the viewers, while an accept chain turns connections into
// HTTP sessions. A page's change arrives through change(), alters the world or the clock, and is
// shown at once. While the thread runs, show_verdict(), show_end() and finish() post their work to
// it instead of touching the state themselves. The port is opened and the clock, record and
// challenge are set before start().
std::string refusal(std::string_view reason) {
  std::string out = "{\"type\":\"refused\",\"reason\":\"";
  for (const char c : reason) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"}";
}

const char* change_name(ViewChangeKind kind) {
  switch (kind) {
    case ViewChangeKind::kHandAdd:
      return "hand-add";
    case ViewChangeKind::kHandMove:
      return "hand-move";
    case ViewChangeKind::kHandRemove:
      return "hand-remove";
    case ViewChangeKind::kRobotPut:
      return "robot-put";
    case ViewChangeKind::kInput:
      return "input";
    case ViewChangeKind::kTime:
      return "time";
  }
  return "?";
}

}  // namespace

ViewHub::ViewHub(WorldLink& link, int max_viewers, ViewLimits limits)
    : link_(link), max_viewers_(max_viewers), limits_(limits), token_(view_new_token()) {
  link_.with_world(link_.now(), [this](World& world) { hello_ = ViewState::hello(world); });
}

ViewHub::~ViewHub() {
  finish(0);
}

int ViewHub::open(int port, std::string& error) {
  net::error_code ec;
  const net::tcp::endpoint where(net::asio::ip::address_v4::loopback(),
                                 static_cast<unsigned short>(port));
  acceptor_.open(where.protocol(), ec);
#ifdef _WIN32
  // No other program may take the port over while we listen (Windows' SO_REUSEADDR would let it).
  if (!ec) {
    acceptor_.set_option(
        net::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
  }
#else
  // A port in TIME_WAIT from an earlier run is free to take; one with a listener is not.
  if (!ec) acceptor_.set_option(net::asio::socket_base::reuse_address(true), ec);
#endif
  // Options go on before the bind, since they decide whether the address may be taken. Each step
  // is skipped once `ec` is set, so the first failure is the one reported.
  if (!ec) acceptor_.bind(where, ec);
  if (!ec) acceptor_.listen(net::asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot serve the view on 127.0.0.1:" + std::to_string(port) + ": " + ec.message();
    net::error_code ignored;
    // A closed acceptor makes a later start() do nothing.
    acceptor_.close(ignored);
    return 0;
  }
  // Read back from the socket, because port 0 lets the system choose one.
  port_ = acceptor_.local_endpoint(ec).port();
  return 1;
}

void ViewHub::set_challenge(const Challenge* challenge) {
  challenge_ = challenge;
  link_.with_world(link_.now(), [this](World& world) {
    hello_ = ViewState::hello(world, challenge_);
    // Copied so that judge() can work from the start positions without the link's lock.
    starts_ = world.setup().robots;
  });
  if (challenge_ != nullptr) {
    // Every goal pending until the first judgement.
    state_.set_goals(std::vector<ChallengeGoalProgress>(challenge_->goal.goals.size()));
  }
}

void ViewHub::show_verdict(const ChallengeVerdict& verdict, std::string text) {
  if (challenge_ == nullptr || !thread_.joinable()) return;
  // The verdict is captured by value, as the caller's may be gone when the handler runs. Handlers
  // run in the order posted, so a verdict given before show_end() or finish() is in the state
  // before the pages see the end and close.
  net::asio::post(io_, [this, verdict, text = std::move(text)]() mutable {
    // Keeps judge() from overwriting the verdict's goals with a later judgement of its own.
    verdict_shown_ = true;
    state_.set_goals(challenge_progress_of(*challenge_, verdict, world_time_, true));
    state_.set_verdict(verdict.passed, std::move(text));
    poke_all();
  });
}

int ViewHub::download(std::string_view path, ViewDownload& out) {
  std::string name;
  if (challenge_ != nullptr) {
    name = challenge_->name;
  } else {
    link_.with_world(link_.now(), [&](World& world) { name = world.setup().name; });
  }
  return view_download_make(path, link_, record_, name, out);
}

// Under the link's lock.
void ViewHub::follow_record(const World& world) {
  world_time_ = world.time();
  if (challenge_ == nullptr || record_ == nullptr) return;
  const std::vector<WorldRecordEntry>& entries = record_->entries();
  // record_seen_ counts entries looked at and judged_record_ holds those kept, so each call reads
  // just the new tail. An entry exactly at the time limit is kept.
  for (; record_seen_ < entries.size(); ++record_seen_) {
    const WorldRecordEntry& e = entries[record_seen_];
    if (e.time > challenge_->time_limit) continue;  // the judge would not read it
    judged_record_.push_back(e);
  }
}

void ViewHub::judge() {
  if (challenge_ == nullptr || record_ == nullptr || verdict_shown_ || judged_over_) return;
  if (--frames_to_judge_ > 0) return;
  // A long record is judged less often, so that judging stays a small share of the thread.
  frames_to_judge_ = kJudgeFrames + static_cast<int>(judged_record_.size() / kJudgeSlowing);
  const bool over = world_time_ > challenge_->time_limit;
  // Without new entries the goals are left as they are, except for one last judgement after the
  // time limit. last_judged_ starts at the largest value, so an empty record is still judged the
  // first time.
  if (judged_record_.size() == last_judged_ && !over) return;
  last_judged_ = judged_record_.size();
  judged_over_ = over;
  state_.set_goals(challenge_progress(*challenge_, starts_, judged_record_, world_time_));
}

void ViewHub::start() {
  if (!acceptor_.is_open() || thread_.joinable()) return;
  // The first collect runs on the caller's thread, which is fine as no other exists yet. accept()
  // and tick() queue work before the thread starts, since io_.run() returns at once when it has
  // none.
  collect();
  accept();
  tick();
  thread_ = std::thread([this] { io_.run(); });
}

void ViewHub::accept() {
  acceptor_.async_accept(io_, [this](net::error_code ec, net::tcp::socket socket) {
    // A closed acceptor ends the chain; after other errors it goes on to the next connection.
    if (ec == net::asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!ec) {
      if (connections_ >= kMaxConnections || ending_) {
        net::error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<ViewHttpSession>(std::move(socket), *this)->run();
      }
    }
    accept();
  });
}

void ViewHub::collect() {
  const auto now = link_.now();
  // Only copying happens under the lock. Judging and the clock come after it is released, so that
  // a long judgement holds up no robot.
  link_.with_world(now, [this, now](World& world) {
    std::vector<bool> connected(static_cast<std::size_t>(world.robot_count()));
    for (int k = 0; k < world.robot_count(); ++k) {
      connected[static_cast<std::size_t>(k)] = link_.heard_recently(k, now);
    }
    state_.collect(world, connected);
    follow_record(world);
  });
  judge();
  if (clock_ != nullptr) {
    ViewClock shown;
    shown.known = true;
    shown.real = clock_->real_seconds();
    // The rate is in thousandths: 1500 is shown as speed 1.5.
    shown.speed = clock_->rate_milli() / 1000.0;
    shown.lockstep = clock_->lockstep();
    shown.paused = clock_->paused();
    shown.forced_real = clock_->forced_real();
    shown.unrepeatable = clock_->unrepeatable();
    state_.set_clock(shown);
  }
}

void ViewHub::tick() {
  // Cancelling the timer can't recall a handler already queued with success, so the flag stops the
  // chain too.
  if (ending_) return;
  if (ended_) {
    // The final state stands; frames go on only so that pages opened now get it.
    poke_all();
    timer_.expires_after(kFrameInterval);
    timer_.async_wait([this](net::error_code ec) {
      if (!ec) tick();
    });
    return;
  }
  collect();
  poke_all();
  timer_.expires_after(kFrameInterval);
  timer_.async_wait([this](net::error_code ec) {
    if (!ec) tick();
  });
}

void ViewHub::poke_all() {
  // A copy: a session that fails while written to leaves the list.
  const std::vector<ViewLiveSession*> sessions = sessions_;
  for (ViewLiveSession* s : sessions) {
    // A session that has left may be destroyed, so its pointer is only compared, not followed,
    // until it is found in the list.
    if (std::find(sessions_.begin(), sessions_.end(), s) != sessions_.end()) s->poke();
  }
}

bool ViewHub::join(ViewLiveSession* session) {
  if (static_cast<int>(sessions_.size()) >= max_viewers_) return false;
  sessions_.push_back(session);
  return true;
}

void ViewHub::leave(ViewLiveSession* session) {
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
  check_drained();
}

// Called when a viewer leaves and when finish() begins, so that an end without viewers doesn't
// wait out the limit.
void ViewHub::check_drained() {
  if (!ending_ || !sessions_.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  drained_ = true;
  drained_signal_.notify_all();
}

std::string ViewHub::change(std::string_view message, bool own_origin) {
  if (ending_ || ended_) return refusal("the run has ended");
  if (!own_origin) return refusal("changes are taken only from the page's own origin");
  ViewChange change;
  std::string error;
  if (view_change_parse(message, token_, change, error) == 0) return refusal(error);
  int done = 0;
  // Goes into the reply as -1 unless applying the change sets it.
  int hand = -1;
  if (change.kind == ViewChangeKind::kTime) {
    if (clock_ == nullptr) return refusal("this run's time cannot be changed");
    done = sim_clock_control(*clock_, change.action, error);
  } else {
    link_.with_world(link_.now(),
                     [&](World& world) { done = view_change_apply(change, world, hand, error); });
  }
  if (done == 0) return refusal(error);
  // Shown at once rather than at the next frame.
  collect();
  poke_all();
  return std::string("{\"type\":\"done\",\"change\":\"") + change_name(change.kind) +
         "\",\"hand\":" + std::to_string(hand) + "}";
}

void ViewHub::show_end(int status) {
  if (!thread_.joinable()) return;
  net::asio::post(io_, [this, status] {
    ended_ = true;
    // One last copy of the world: from here on tick() no longer collects and change() refuses.
    collect();
    state_.end(status);
    poke_all();
  });
}

void ViewHub::finish(int status) {
  // The first call's status stands; the later calls from the destructors do nothing. It must not
  // be called on the I/O thread, which would then wait for itself.
  if (finished_.exchange(true)) return;
  if (!thread_.joinable()) return;
  net::asio::post(io_, [this, status] {
    ending_ = true;
    timer_.cancel();
    net::error_code ignored;
    acceptor_.close(ignored);
    collect();
    state_.end(status);
    poke_all();
    check_drained();
  });
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The flag is checked under the mutex, so a signal that came before the wait isn't lost.
    // Viewers still there after limits_.finish are not waited for.
    drained_signal_.wait_for(lock, limits_.finish, [this] { return drained_; });
  }
  // Makes run() return even with reads and writes pending; otherwise the join could wait on a
  // silent page.
  io_.stop();
  thread_.join();
}

}  // namespace vantle::sim
