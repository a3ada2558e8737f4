// The live page's server, kept apart from its networking so that the program needs no network
// headers.
#include "sim/view/view_server.hpp"

#include "sim/view/view_hub.hpp"

namespace vantle::sim {

// Passes each call on to a ViewHub that it creates with room for kMaxViewers and owns, so the
// order of calls and the threading rules are the hub's.
ViewServer::ViewServer(WorldLink& link, ViewLimits limits)
    : hub_(std::make_unique<ViewHub>(link, kMaxViewers, limits)) {}

ViewServer::~ViewServer() {
  // Does nothing after an earlier finish(), so a status already shown stays. The destructor is
  // defined here because unique_ptr needs the complete ViewHub to delete it.
  hub_->finish(0);
}

int ViewServer::open(int port, std::string& error) {
  return hub_->open(port, error);
}

int ViewServer::port() const {
  return hub_->port();
}

const std::string& ViewServer::token() const {
  return hub_->token();
}

void ViewServer::set_clock(SimClock* clock) {
  hub_->set_clock(clock);
}

void ViewServer::set_record(const WorldRecorder* record) {
  hub_->set_record(record);
}

void ViewServer::set_challenge(const Challenge* challenge) {
  hub_->set_challenge(challenge);
}

void ViewServer::show_verdict(const ChallengeVerdict& verdict, std::string text) {
  hub_->show_verdict(verdict, std::move(text));
}

void ViewServer::start() {
  hub_->start();
}

void ViewServer::show_end(int status) {
  hub_->show_end(status);
}

void ViewServer::finish(int status) {
  hub_->finish(status);
}

}  // namespace vantle::sim
