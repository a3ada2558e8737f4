// The Quibbit device table and kind identifier.
#include "vantle/quibbit/quibbit_device_table.hpp"

#include "vantle/devices/device.hpp"

namespace vantle {

namespace {
// These entries describe each device a Quibbit has: its id, name, type, range and starting value,
// in the order of the QuibbitDeviceIndex values. A caller picks an entry with such an index and
// takes its properties from there. The short constants turn the device and data type codes into
// int32_t, the type of the fields they fill, and keep each entry on one line. The table and the
// kind identifier are constant, so nothing has to run before they are used.
constexpr int32_t kEffector = DEVICE_TYPE_EFFECTOR;
constexpr int32_t kCommand = DEVICE_TYPE_COMMAND;
constexpr int32_t kSensor = DEVICE_TYPE_SENSOR;
constexpr int32_t kEvent = DEVICE_TYPE_EVENT;
constexpr int32_t kInt = DATA_TYPE_INTEGER;
constexpr int32_t kFloat = DATA_TYPE_FLOAT;
}  // namespace

// An entry's id is 0x400000 plus its index: Acceleration stands at index 21, hence 0x400015, and
// is the one device of size 3. A new device therefore needs its place here, its enumerator and a
// larger count, all in step.
const QuibbitDeviceEntry QUIBBIT_DEVICE_TABLE[QUIBBIT_DEVICE_COUNT] = {
    {0x400000, "LeftWheel", kEffector, kInt, 1, -100.0f, 100.0f, 0.0f},
    {0x400001, "RightWheel", kEffector, kInt, 1, -100.0f, 100.0f, 0.0f},
    {0x400002, "Buzzer", kEffector, kFloat, 1, 0.0f, 167772.15f, 0.0f},
    {0x400003, "OutputA", kEffector, kInt, 1, 0.0f, 255.0f, 0.0f},
    {0x400004, "OutputB", kEffector, kInt, 1, 0.0f, 255.0f, 0.0f},
    {0x400005, "Topology", kCommand, kInt, 1, 0.0f, 15.0f, 0.0f},
    {0x400006, "LeftLed", kCommand, kInt, 1, 0.0f, 7.0f, 0.0f},
    {0x400007, "RightLed", kCommand, kInt, 1, 0.0f, 7.0f, 0.0f},
    {0x400008, "Note", kCommand, kInt, 1, 0.0f, 88.0f, 0.0f},
    {0x400009, "LineTracerMode", kCommand, kInt, 1, 0.0f, 15.0f, 0.0f},
    {0x40000A, "LineTracerSpeed", kCommand, kInt, 1, 1.0f, 8.0f, 5.0f},
    {0x40000B, "IoModeA", kCommand, kInt, 1, 0.0f, 15.0f, 0.0f},
    {0x40000C, "IoModeB", kCommand, kInt, 1, 0.0f, 15.0f, 0.0f},
    {0x40000D, "ConfigProximity", kCommand, kInt, 1, 1.0f, 7.0f, 2.0f},
    {0x40000E, "ConfigGravity", kCommand, kInt, 1, 0.0f, 3.0f, 0.0f},
    {0x40000F, "ConfigBandWidth", kCommand, kInt, 1, 1.0f, 8.0f, 3.0f},
    {0x400010, "SignalStrength", kSensor, kInt, 1, -128.0f, 0.0f, 0.0f},
    {0x400011, "LeftProximity", kSensor, kInt, 1, 0.0f, 255.0f, 0.0f},
    {0x400012, "RightProximity", kSensor, kInt, 1, 0.0f, 255.0f, 0.0f},
    {0x400013, "LeftFloor", kSensor, kInt, 1, 0.0f, 255.0f, 0.0f},
    {0x400014, "RightFloor", kSensor, kInt, 1, 0.0f, 255.0f, 0.0f},
    {0x400015, "Acceleration", kSensor, kInt, 3, -32768.0f, 32767.0f, 0.0f},
    {0x400016, "Light", kSensor, kInt, 1, 0.0f, 65535.0f, 0.0f},
    {0x400017, "Temperature", kSensor, kInt, 1, -40.0f, 88.0f, 0.0f},
    {0x400018, "inputA", kSensor, kInt, 1, 0.0f, 255.0f, 0.0f},
    {0x400019, "inputB", kSensor, kInt, 1, 0.0f, 255.0f, 0.0f},
    {0x40001A, "LineTracerState", kEvent, kInt, 1, 0.0f, 255.0f, 0.0f},
};

const char* _quibbit_get_id() {
  // Static storage keeps the text alive after the return, so the pointer stays valid.
  static constexpr char kId[] = "dev.vantle.physical.quibbit";
  return kId;
}

}  // namespace vantle
