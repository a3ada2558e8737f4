// The simulated robot's body, wheels and sensors, in its own frame: millimetres, x forward from
// the wheel axle's midpoint, y to the left. Speeds are mm/s, angles radians (left positive).
#pragma once

#include "sim/world/world_vec2.hpp"

namespace vantle::sim::robot_geometry {

inline constexpr double kBodyRadius = 26.0;  // the robot is a disc for collisions and drawing
inline constexpr double kWheelBase = 44.0;   // distance between the wheels
// Wheel speed per unit of the wheel value: 100 drives at 200 mm/s.
inline constexpr double kSpeedPerUnit = 2.0;
// The motors speed a wheel up at this rate at most and brake it (toward standstill) at
// kWheelBraking.
inline constexpr double kWheelAcceleration = 1000.0;
inline constexpr double kWheelBraking = 4000.0;

// Floor sensors: under the front, either side of the middle, each seeing a round spot.
// On a 16 mm line each spot overlaps one edge, so both read about 82 when the robot is centred.
inline constexpr Vec2 kLeftFloorSensor{22.0, 10.0};
inline constexpr Vec2 kRightFloorSensor{22.0, -10.0};
inline constexpr double kFloorSpotRadius = 4.0;
inline constexpr double kFloorWhite = 100.0;
inline constexpr double kFloorBlack = 10.0;

// Proximity sensors: on the front edge, looking ahead and slightly outward. Each sees a cone
// of three rays; the reading falls off with distance d as 255 * exp(-d / 25 mm) and is 0
// beyond 250 mm.
inline constexpr Vec2 kLeftProximitySensor{24.0, 10.0};
inline constexpr Vec2 kRightProximitySensor{24.0, -10.0};
inline constexpr double kProximityAngle = 0.2;     // outward, radians (about 11 degrees)
inline constexpr double kProximitySpread = 0.14;   // half-angle of the cone
inline constexpr double kProximityFalloff = 25.0;  // mm
inline constexpr double kProximityRange = 250.0;   // mm

// Accelerometer: 1 g reads 16384 at range 0 (+-2 g), half as much for each range step. The
// motors' pull reaches it through a low-pass filter (kDriveFilter), which keeps ordinary driving
// below 0.1 g; collisions reach it unfiltered.
inline constexpr double kGravity = 9806.65;  // mm/s^2
inline constexpr double kCountsPerG = 16384.0;
inline constexpr double kDriveFilter = 0.2;  // s
// A collision stops the robot within this time; the jolt it reads is the lost speed divided by
// it, and it is held for kJoltHold so that the next packets carry it.
inline constexpr double kImpactTime = 0.01;
inline constexpr double kJoltHold = 0.04;

}  // namespace vantle::sim::robot_geometry
