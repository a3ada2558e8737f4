// Device operation costs: single write, put, read and state update, and the per-cycle pass the
// runner makes over 27 devices of each of 10 robots (update, take written, read), reported per
// device.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "support/device_shape.hpp"
#include "vantle/devices/device.hpp"

namespace vantle {
namespace {

using test::DeviceShape;

// The shape of a Quibbit's device table: 5 effectors, 11 commands, 10 sensors, 1 event.
constexpr std::array<DeviceShape, 27> kTable{{
    {DEVICE_TYPE_EFFECTOR, DATA_TYPE_INTEGER, 1, -100, 100, 0},
    {DEVICE_TYPE_EFFECTOR, DATA_TYPE_INTEGER, 1, -100, 100, 0},
    {DEVICE_TYPE_EFFECTOR, DATA_TYPE_FLOAT, 1, 0, 167772.15f, 0},
    {DEVICE_TYPE_EFFECTOR, DATA_TYPE_INTEGER, 1, 0, 255, 0},
    {DEVICE_TYPE_EFFECTOR, DATA_TYPE_INTEGER, 1, 0, 255, 0},
    {DEVICE_TYPE_COMMAND, DATA_TYPE_INTEGER, 1, 0, 15, 0},
    {DEVICE_TYPE_COMMAND, DATA_TYPE_INTEGER, 1, 0, 7, 0},
    {DEVICE_TYPE_COMMAND, DATA_TYPE_INTEGER, 1, 0, 7, 0},
    {DEVICE_TYPE_COMMAND, DATA_TYPE_INTEGER, 1, 0, 88, 0},
    {DEVICE_TYPE_COMMAND, DATA_TYPE_INTEGER, 1, 0, 15, 0},
    {DEVICE_TYPE_COMMAND, DATA_TYPE_INTEGER, 1, 1, 8, 5},
    {DEVICE_TYPE_COMMAND, DATA_TYPE_INTEGER, 1, 0, 15, 0},
    {DEVICE_TYPE_COMMAND, DATA_TYPE_INTEGER, 1, 0, 15, 0},
    {DEVICE_TYPE_COMMAND, DATA_TYPE_INTEGER, 1, 1, 7, 2},
    {DEVICE_TYPE_COMMAND, DATA_TYPE_INTEGER, 1, 0, 3, 0},
    {DEVICE_TYPE_COMMAND, DATA_TYPE_INTEGER, 1, 1, 8, 3},
    {DEVICE_TYPE_SENSOR, DATA_TYPE_INTEGER, 1, -128, 0, 0},
    {DEVICE_TYPE_SENSOR, DATA_TYPE_INTEGER, 1, 0, 255, 0},
    {DEVICE_TYPE_SENSOR, DATA_TYPE_INTEGER, 1, 0, 255, 0},
    {DEVICE_TYPE_SENSOR, DATA_TYPE_INTEGER, 1, 0, 255, 0},
    {DEVICE_TYPE_SENSOR, DATA_TYPE_INTEGER, 1, 0, 255, 0},
    {DEVICE_TYPE_SENSOR, DATA_TYPE_INTEGER, 3, -32768, 32767, 0},
    {DEVICE_TYPE_SENSOR, DATA_TYPE_INTEGER, 1, 0, 65535, 0},
    {DEVICE_TYPE_SENSOR, DATA_TYPE_INTEGER, 1, -40, 88, 0},
    {DEVICE_TYPE_SENSOR, DATA_TYPE_INTEGER, 1, 0, 255, 0},
    {DEVICE_TYPE_SENSOR, DATA_TYPE_INTEGER, 1, 0, 255, 0},
    {DEVICE_TYPE_EVENT, DATA_TYPE_INTEGER, 1, 0, 255, 0},
}};

constexpr int kRobots = 10;
constexpr int kDevices = kRobots * static_cast<int>(kTable.size());

Device* make(const DeviceShape& shape, int32_t index) {
  return test::make_device(shape, 0x400000 + index).release();
}

class Robots {
 public:
  Robots() {
    for (int robot = 0; robot < kRobots; ++robot) {
      for (std::size_t i = 0; i < kTable.size(); ++i) {
        devices_.push_back(make(kTable[i], static_cast<int32_t>(i)));
      }
    }
  }
  ~Robots() {
    for (Device* d : devices_) _device_dispose(d);
  }
  Robots(const Robots&) = delete;
  Robots& operator=(const Robots&) = delete;
  Device* at(int robot, int index) { return devices_[robot * kTable.size() + index]; }

 private:
  std::vector<Device*> devices_;
};

void BM_Write(benchmark::State& state) {
  Device* d = make(kTable[0], 0);
  int32_t v = 0;
  for (auto _ : state) benchmark::DoNotOptimize(_device_write(d, (v++ & 255) - 128));
  _device_dispose(d);
}
BENCHMARK(BM_Write);

void BM_WriteFloat(benchmark::State& state) {
  Device* d = make(kTable[2], 2);
  float v = 0;
  for (auto _ : state) benchmark::DoNotOptimize(_device_write_float(d, v += 0.5f));
  _device_dispose(d);
}
BENCHMARK(BM_WriteFloat);

void BM_Put(benchmark::State& state) {
  Device* d = make(kTable[17], 17);
  int32_t v = 0;
  for (auto _ : state) benchmark::DoNotOptimize(_device_put(d, v++));
  _device_dispose(d);
}
BENCHMARK(BM_Put);

void BM_PutAt(benchmark::State& state) {
  Device* d = make(kTable[21], 21);
  int32_t v = 0;
  for (auto _ : state) {
    ++v;
    benchmark::DoNotOptimize(_device_put_at(d, v & 1, v));
  }
  _device_dispose(d);
}
BENCHMARK(BM_PutAt);

void BM_Read(benchmark::State& state) {
  Device* d = make(kTable[0], 0);
  _device_write(d, 42);
  for (auto _ : state) benchmark::DoNotOptimize(_device_read(d));
  _device_dispose(d);
}
BENCHMARK(BM_Read);

void BM_ReadFloat(benchmark::State& state) {
  Device* d = make(kTable[2], 2);
  _device_write_float(d, 440.0f);
  for (auto _ : state) benchmark::DoNotOptimize(_device_read_float(d));
  _device_dispose(d);
}
BENCHMARK(BM_ReadFloat);

void BM_Update(benchmark::State& state) {
  Device* d = make(kTable[0], 0);
  for (auto _ : state) {
    _device_update_device_state(d);
    benchmark::ClobberMemory();
  }
  _device_dispose(d);
}
BENCHMARK(BM_Update);

void BM_TakeWritten(benchmark::State& state) {
  Device* d = make(kTable[5], 5);
  for (auto _ : state) benchmark::DoNotOptimize(_device_take_written(d));
  _device_dispose(d);
}
BENCHMARK(BM_TakeWritten);

// One cycle's pass over every device of 10 robots: update the event flag, take written and read.
// With Arg(1) the wheels and one command of each robot are written before every pass.
void BM_CyclePass(benchmark::State& state) {
  Robots robots;
  const bool with_writes = state.range(0) != 0;
  int32_t v = 0;
  for (auto _ : state) {
    if (with_writes) {
      ++v;
      for (int robot = 0; robot < kRobots; ++robot) {
        _device_write(robots.at(robot, 0), v & 63);
        _device_write(robots.at(robot, 1), -(v & 63));
        _device_write(robots.at(robot, 6), v & 7);
      }
    }
    int32_t sum = 0;
    for (int robot = 0; robot < kRobots; ++robot) {
      for (int i = 0; i < static_cast<int>(kTable.size()); ++i) {
        Device* d = robots.at(robot, i);
        _device_update_device_state(d);
        if (_device_take_written(d) != 0 || i < 5) sum += _device_read(d);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kDevices);
  state.counters["per_device"] = benchmark::Counter(
      kDevices, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CyclePass)->Arg(0)->Arg(1);

}  // namespace
}  // namespace vantle

BENCHMARK_MAIN();
