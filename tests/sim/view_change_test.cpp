// The live page's change messages as the simulator reads them, and who may reach the page.
#include "sim/view/view_change.hpp"
#include "sim/view/view_guard.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantle::test {
using namespace vantle::sim;
namespace {

// Thirty-two lowercase hex digits, the same shape that view_new_token is tested for below.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// Puts a message in the form the parser expects: the token, one space, then the change. Refusal
// cases that are about the token itself are built without this helper.
std::string with_token(const std::string& rest) {
  return std::string(kToken) + " " + rest;
}

// Each case lists all the fields, including those its message does not carry: they must come out
// as zero or false. An input's letter becomes a number, so "input 1 a press" gives index 1 and
// input 0, and "input 0 b release" gives index 0 and input 1.
TEST(ViewChangeTest, ReadsEveryChange) {
  struct Case {
    std::string message;
    ViewChangeKind kind;
    int index;
    double x, y, angle;
    int input;
    bool pressed;
  };
  const Case cases[] = {
      {"hand-add 250.5 150 3.1416", ViewChangeKind::kHandAdd, 0, 250.5, 150, 3.1416, 0, false},
      {"hand-move 2 -1.5 0.25 -1.5708", ViewChangeKind::kHandMove, 2, -1.5, 0.25, -1.5708, 0,
       false},
      {"hand-remove 7", ViewChangeKind::kHandRemove, 7, 0, 0, 0, 0, false},
      {"robot-put 9 300 250 0.7854", ViewChangeKind::kRobotPut, 9, 300, 250, 0.7854, 0, false},
      {"input 1 a press", ViewChangeKind::kInput, 1, 0, 0, 0, 0, true},
      {"input 0 b release", ViewChangeKind::kInput, 0, 0, 0, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh change for each case, so a value left from the previous message cannot hide a field
    // the parser failed to set.
    ViewChange change;
    std::string error;
    ASSERT_EQ(view_change_parse(with_token(c.message), kToken, change, error), 1) << error;
    EXPECT_EQ(change.kind, c.kind);
    EXPECT_EQ(change.index, c.index);
    EXPECT_DOUBLE_EQ(change.x, c.x);
    EXPECT_DOUBLE_EQ(change.y, c.y);
    EXPECT_DOUBLE_EQ(change.angle, c.angle);
    EXPECT_EQ(change.input, c.input);
    EXPECT_EQ(change.pressed, c.pressed);
  }
}

// The time controls share one kind and differ in the action, which is kept as the word itself.
TEST(ViewChangeTest, ReadsTheTimeControls) {
  for (const char* action : {"pause", "resume", "toggle", "step", "faster", "slower"}) {
    SCOPED_TRACE(action);
    ViewChange change;
    std::string error;
    ASSERT_EQ(view_change_parse(with_token(std::string("time ") + action), kToken, change, error),
              1)
        << error;
    EXPECT_EQ(change.kind, ViewChangeKind::kTime);
    EXPECT_EQ(change.action, action);
  }
  ViewChange change;
  std::string error;
  EXPECT_EQ(view_change_parse("wrong time pause", kToken, change, error), 0)
      << "time controls need the run's token like every change";
}

// Each reason is a fragment looked for inside the error text, so the wording around it may change
// freely.
TEST(ViewChangeTest, RefusesWithAReason) {
  struct Case {
    std::string message;
    const char* reason;
  };
  // The near misses matter most here. A token differing in its last digit, or with one more
  // character attached, must fail, so neither a partial nor a prefix comparison will do. Spaces
  // are not collapsed: a doubled or trailing space changes the number of values. Numbers must be
  // plain, finite and within range, which rules out 1e9, nan, inf and 0x10, and an index must be
  // whole.
  const Case cases[] = {
      {"hand-add 1 2 3", "token"},
      {"", "token"},
      {std::string(kToken), "no change"},
      {"0123456789abcdef0123456789abcdee hand-add 1 2 3", "token"},
      {std::string(kToken) + "0 hand-add 1 2 3", "token"},
      {with_token("hand-fly 1 2 3"), "unknown change"},
      {with_token("hand-add 1 2"), "number of values"},
      {with_token("hand-add 1 2 3 4"), "number of values"},
      {with_token("hand-add  1 2 3"), "number of values"},
      {with_token("hand-add 1 2 3 "), "number of values"},
      {with_token("hand-add 1e9 2 3"), "bad value"},
      {with_token("hand-add nan 2 3"), "bad value"},
      {with_token("hand-add inf 2 3"), "bad value"},
      {with_token("hand-add 0x10 2 3"), "bad value"},
      {with_token("hand-move 1.5 2 3 4"), "bad value"},
      {with_token("hand-remove 99999999999"), "bad value"},
      {with_token("input 0 c press"), "bad value"},
      {with_token("input 0 a push"), "bad value"},
      {with_token("time rewind"), "bad value"},
      {with_token("time"), "number of values"},
      {with_token("time pause now"), "number of values"},
      {with_token("a b c d e f g h i"), "too many words"},
      {with_token(std::string(300, 'x')), "too long"},
  };
  for (const Case& c : cases) {
    // Cut to 60 characters so that the overlong message does not flood a failure report.
    SCOPED_TRACE(c.message.substr(0, 60));
    ViewChange change;
    std::string error;
    EXPECT_EQ(view_change_parse(c.message, kToken, change, error), 0);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  ViewChange change;
  std::string error;
  // Here the message is well formed and the run's own token is the empty one, so a run without a
  // token refuses changes instead of accepting them.
  EXPECT_EQ(view_change_parse(with_token("hand-remove 1"), "", change, error), 0)
      << "an empty token never matches";
}

TEST(ViewGuardTest, OnlyLoopbackNamesWithThePort) {
  struct Case {
    const char* value;
    bool host;
    bool origin;
  };
  const Case cases[] = {
      {"127.0.0.1:8123", true, false},
      {"localhost:8123", true, false},
      {"LocalHost:8123", true, false},
      {"http://127.0.0.1:8123", false, true},
      {"http://localhost:8123", false, true},
      {"127.0.0.1", false, false},
      {"127.0.0.1:8124", false, false},
      {"127.0.0.2:8123", false, false},
      {"evil.example:8123", false, false},
      {"localhost.evil.example:8123", false, false},
      {"127.0.0.1:8123.evil.example", false, false},
      {"[::1]:8123", false, false},
      {"https://127.0.0.1:8123", false, false},
      {"http://127.0.0.1:8123/", false, false},
      {"http://evil.example", false, false},
      {"null", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(view_host_allowed(c.value, 8123), c.host);
    EXPECT_EQ(view_origin_allowed(c.value, 8123), c.origin);
  }
}

// Thirty-two hex digits can hold 32 * 4 = 128 bits. Two calls in a row must differ, which a
// constant token would fail.
TEST(ViewGuardTest, TokensAreLongAndFresh) {
  const std::string a = view_new_token();
  const std::string b = view_new_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vantle::test
