// Plane vectors and angles for the simulated world. Lengths are millimetres, angles radians
// measured counter-clockwise from the +x axis.
#pragma once

#include <cmath>
#include <numbers>

namespace vantle::sim {

struct Vec2 {
  double x = 0.0;
  double y = 0.0;
};

inline Vec2 operator+(Vec2 a, Vec2 b) {
  return {a.x + b.x, a.y + b.y};
}
inline Vec2 operator-(Vec2 a, Vec2 b) {
  return {a.x - b.x, a.y - b.y};
}
inline Vec2 operator*(Vec2 a, double k) {
  return {a.x * k, a.y * k};
}
inline Vec2 operator*(double k, Vec2 a) {
  return {a.x * k, a.y * k};
}
inline double dot(Vec2 a, Vec2 b) {
  return a.x * b.x + a.y * b.y;
}
inline double cross(Vec2 a, Vec2 b) {
  return a.x * b.y - a.y * b.x;
}
inline double length(Vec2 a) {
  return std::hypot(a.x, a.y);
}
inline Vec2 unit(double angle) {
  return {std::cos(angle), std::sin(angle)};
}

// Turns a vector given in a frame rotated by `angle` into the outer frame.
inline Vec2 rotate(Vec2 a, double angle) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  return {a.x * c - a.y * s, a.x * s + a.y * c};
}

// The same angle in the range (-pi, pi].
inline double wrap_angle(double a) {
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  a = std::fmod(a, kTwoPi);
  if (a <= -std::numbers::pi) a += kTwoPi;
  if (a > std::numbers::pi) a -= kTwoPi;
  return a;
}

inline double degrees(double radians) {
  return radians * 180.0 / std::numbers::pi;
}
inline double radians(double degrees) {
  return degrees * std::numbers::pi / 180.0;
}

}  // namespace vantle::sim
