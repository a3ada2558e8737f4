// A change to the world that a page asks for, as one text message of words separated by single
// spaces: the run's token, a verb and its arguments, millimetres and radians as in the world.
//   TOKEN hand-add X Y FACING
//   TOKEN hand-move HAND X Y FACING
//   TOKEN hand-remove HAND
//   TOKEN robot-put ROBOT X Y HEADING
//   TOKEN input ROBOT a|b press|release
//   TOKEN time pause|resume|toggle|step|faster|slower
// Parsing knows nothing of the world; whether a hand or robot exists is the world's to say.
#pragma once

#include <string>
#include <string_view>

#include "sim/world/world.hpp"

namespace vantle::sim {

enum class ViewChangeKind { kHandAdd, kHandMove, kHandRemove, kRobotPut, kInput, kTime };

struct ViewChange {
  static constexpr std::size_t kMaxLength = 256;

  ViewChangeKind kind = ViewChangeKind::kHandAdd;
  int index = 0;  // hand or robot
  double x = 0.0;
  double y = 0.0;
  double angle = 0.0;
  int input = 0;  // 0 A, 1 B
  bool pressed = false;
  std::string action;  // kTime: the time control
};

// Reads a message. Returns 1 with `out` filled, or 0 with `error` saying why in words. The token
// is compared whole and in constant time; a wrong token fails before anything else is read.
int view_change_parse(std::string_view message, std::string_view token, ViewChange& out,
                      std::string& error);

// Makes the change in the world. Returns 1, or 0 with `error` set when the world refuses it.
// For kHandAdd, `hand` receives the new hand's index. kTime is the clock's, not the world's.
int view_change_apply(const ViewChange& change, World& world, int& hand, std::string& error);

}  // namespace vantle::sim
