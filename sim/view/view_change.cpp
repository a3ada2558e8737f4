// Reading and making the page's changes to the world.
#include "sim/view/view_change.hpp"

#include <charconv>
#include <cmath>

#include "sim/clock/sim_clock_control.hpp"

namespace vantle::sim {
namespace {

// Turns a text message from the page into a checked change, and carries out such a change on the
// world. Parsing splits the message into words, compares the token, looks up the verb and its
// number of values in a table, and then reads each value by kind. Applying hands the values to the
// world and turns its refusal into an error text. The two steps share only the ViewChange, so a
// message can be judged without a world at hand.
bool same_token(std::string_view given, std::string_view token) {
  // An empty token matches nothing; otherwise a message with an empty first word would pass.
  if (given.size() != token.size() || token.empty()) return false;
  unsigned char differ = 0;
  for (std::size_t k = 0; k < token.size(); ++k) {
    // Differences are gathered over all characters instead of stopping at the first, so the time
    // taken does not tell how many characters were right.
    differ |= static_cast<unsigned char>(given[k] ^ token[k]);
  }
  return differ == 0;
}

bool read_int(std::string_view word, int& out) {
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
  // from_chars stops at the first character it can't use, so the end is compared too: "12x" fails
  // instead of giving 12.
  return ec == std::errc() && end == word.data() + word.size();
}

bool read_number(std::string_view word, double& out) {
  if (word.empty() || word.size() > 24) return false;
  // The fixed format leaves exponents unread, so "1e3" stops at the e and fails the end check.
  // Words such as "inf" and "nan" do parse, which is why the result must also be finite.
  const auto [end, ec] =
      std::from_chars(word.data(), word.data() + word.size(), out, std::chars_format::fixed);
  return ec == std::errc() && end == word.data() + word.size() && std::isfinite(out);
}

struct Verb {
  std::string_view name;
  ViewChangeKind kind;
  std::size_t words;  // after the verb
};

// The word counts guard the indexing in the parser: a verb's case may read v[0] up to its count
// less one, so both must be changed together.
constexpr Verb kVerbs[] = {
    {"hand-add", ViewChangeKind::kHandAdd, 3},
    {"hand-move", ViewChangeKind::kHandMove, 4},
    {"hand-remove", ViewChangeKind::kHandRemove, 1},
    {"robot-put", ViewChangeKind::kRobotPut, 4},
    {"input", ViewChangeKind::kInput, 3},
    {"time", ViewChangeKind::kTime, 1},
};

}  // namespace

int view_change_parse(std::string_view message, std::string_view token, ViewChange& out,
                      std::string& error) {
  if (message.size() > ViewChange::kMaxLength) {
    error = "message too long";
    return 0;
  }
  std::string_view words[8];
  std::size_t count = 0;
  std::size_t at = 0;
  // The end is included so that an empty message or a trailing space still gives an empty word.
  // Two spaces in a row give one as well, which then fails the word count or the reading of the
  // value.
  while (at <= message.size()) {
    const std::size_t space = message.find(' ', at);
    const std::size_t end = space == std::string_view::npos ? message.size() : space;
    if (count == std::size(words)) {
      error = "too many words";
      return 0;
    }
    words[count++] = message.substr(at, end - at);
    if (space == std::string_view::npos) break;
    at = space + 1;
  }
  if (!same_token(words[0], token)) {
    error = "wrong or missing token";
    return 0;
  }
  if (count < 2) {
    error = "no change named";
    return 0;
  }
  const Verb* verb = nullptr;
  for (const Verb& v : kVerbs) {
    if (v.name == words[1]) verb = &v;
  }
  if (verb == nullptr) {
    error = "unknown change";
    return 0;
  }
  if (count != 2 + verb->words) {
    error = "wrong number of values for " + std::string(verb->name);
    return 0;
  }
  // The change is built apart and copied out only at the end, so a failed parse leaves the
  // caller's value as it was.
  ViewChange change;
  change.kind = verb->kind;
  const std::string_view* v = words + 2;
  bool ok = true;
  switch (verb->kind) {
    case ViewChangeKind::kHandAdd:
      ok = read_number(v[0], change.x) && read_number(v[1], change.y) &&
           read_number(v[2], change.angle);
      break;
    case ViewChangeKind::kHandMove:
    case ViewChangeKind::kRobotPut:
      ok = read_int(v[0], change.index) && read_number(v[1], change.x) &&
           read_number(v[2], change.y) && read_number(v[3], change.angle);
      break;
    case ViewChangeKind::kHandRemove:
      ok = read_int(v[0], change.index);
      break;
    case ViewChangeKind::kInput:
      ok = read_int(v[0], change.index) && (v[1] == "a" || v[1] == "b") &&
           (v[2] == "press" || v[2] == "release");
      change.input = v[1] == "b" ? 1 : 0;
      change.pressed = v[2] == "press";
      break;
    case ViewChangeKind::kTime:
      ok = sim_clock_control_known(v[0]);
      // The word is copied because the views point into the message, which the change may outlive.
      change.action = std::string(v[0]);
      break;
  }
  if (!ok) {
    error = "bad value for " + std::string(verb->name);
    return 0;
  }
  out = change;
  return 1;
}

int view_change_apply(const ViewChange& change, World& world, int& hand, std::string& error) {
  // Stays -1 for changes that concern no hand. A move or removal reports the index asked for, even
  // when the world refuses it.
  hand = -1;
  int done = 0;
  switch (change.kind) {
    case ViewChangeKind::kHandAdd:
      hand = world.add_hand({change.x, change.y}, change.angle);
      done = hand >= 0 ? 1 : 0;
      if (done == 0) error = "no hand added: outside the world or too many hands";
      break;
    case ViewChangeKind::kHandMove:
      done = world.move_hand(change.index, {change.x, change.y}, change.angle);
      if (done == 0) error = "no such hand, or outside the world";
      hand = change.index;
      break;
    case ViewChangeKind::kHandRemove:
      done = world.remove_hand(change.index);
      if (done == 0) error = "no such hand";
      hand = change.index;
      break;
    case ViewChangeKind::kRobotPut:
      done = world.put_robot(change.index, {change.x, change.y}, change.angle);
      if (done == 0) error = "no such robot, or outside the world";
      break;
    case ViewChangeKind::kInput:
      done = world.set_input(change.index, change.input, change.pressed);
      if (done == 0) error = "no such robot";
      break;
    case ViewChangeKind::kTime:
      // Reached only when a time change is passed here by mistake; done is still 0, so it counts
      // as refused.
      error = "not a change to the world";
      break;
  }
  return done;
}

}  // namespace vantle::sim
