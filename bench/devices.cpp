// Device operation costs: single write, put, read and state update, and the per-cycle pass the
// runner makes over 27 devices of each of 10 robots (update, take written, read), reported per
// device.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "support/device_shape.hpp"
#include "vantle/devices/device.hpp"
#include "vantle/quibbit/quibbit_device_table.hpp"

namespace vantle {
namespace {

using test::DeviceShape;

// A Quibbit's devices, as its device table gives them: 5 effectors, 11 commands, 10 sensors, 1
// event.
constexpr int kTableSize = QUIBBIT_DEVICE_COUNT;

constexpr int kRobots = 10;
constexpr int kDevices = kRobots * kTableSize;

Device* make(int32_t index) {
  const QuibbitDeviceEntry& e = QUIBBIT_DEVICE_TABLE[index];
  const DeviceShape shape{e.device_type, e.data_type, e.size,
                          e.minimum,     e.maximum,   e.initial_value};
  return test::make_device(shape, e.id, e.name).release();
}

class Robots {
 public:
  Robots() {
    for (int robot = 0; robot < kRobots; ++robot) {
      for (int32_t i = 0; i < kTableSize; ++i) {
        devices_.push_back(make(i));
      }
    }
  }
  ~Robots() {
    for (Device* d : devices_) _device_dispose(d);
  }
  Robots(const Robots&) = delete;
  Robots& operator=(const Robots&) = delete;
  Device* at(int robot, int index) { return devices_[robot * kTableSize + index]; }

 private:
  std::vector<Device*> devices_;
};

void BM_Write(benchmark::State& state) {
  Device* d = make(0);
  int32_t v = 0;
  for (auto _ : state) benchmark::DoNotOptimize(_device_write(d, (v++ & 255) - 128));
  _device_dispose(d);
}
BENCHMARK(BM_Write);

void BM_WriteFloat(benchmark::State& state) {
  Device* d = make(2);
  float v = 0;
  for (auto _ : state) benchmark::DoNotOptimize(_device_write_float(d, v += 0.5f));
  _device_dispose(d);
}
BENCHMARK(BM_WriteFloat);

void BM_Put(benchmark::State& state) {
  Device* d = make(17);
  int32_t v = 0;
  for (auto _ : state) benchmark::DoNotOptimize(_device_put(d, v++));
  _device_dispose(d);
}
BENCHMARK(BM_Put);

void BM_PutAt(benchmark::State& state) {
  Device* d = make(21);
  int32_t v = 0;
  for (auto _ : state) {
    ++v;
    benchmark::DoNotOptimize(_device_put_at(d, v & 1, v));
  }
  _device_dispose(d);
}
BENCHMARK(BM_PutAt);

void BM_Read(benchmark::State& state) {
  Device* d = make(0);
  _device_write(d, 42);
  for (auto _ : state) benchmark::DoNotOptimize(_device_read(d));
  _device_dispose(d);
}
BENCHMARK(BM_Read);

void BM_ReadFloat(benchmark::State& state) {
  Device* d = make(2);
  _device_write_float(d, 440.0f);
  for (auto _ : state) benchmark::DoNotOptimize(_device_read_float(d));
  _device_dispose(d);
}
BENCHMARK(BM_ReadFloat);

void BM_Update(benchmark::State& state) {
  Device* d = make(0);
  for (auto _ : state) {
    _device_update_device_state(d);
    benchmark::ClobberMemory();
  }
  _device_dispose(d);
}
BENCHMARK(BM_Update);

void BM_TakeWritten(benchmark::State& state) {
  Device* d = make(5);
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
      for (int i = 0; i < kTableSize; ++i) {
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
