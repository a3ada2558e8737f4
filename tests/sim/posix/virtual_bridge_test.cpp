// The virtual bridge seen from the PC side of its terminal: handshake replies, sensory
// streams, motoring logs, modes, injected bytes and the line-tracer emulation.
#include "sim/bridge/virtual_bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sim/posix/bridge_test_port.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

using namespace std::chrono_literals;

// A packet is known by its length alone: 40 hex digits, a dash, 12 address digits and the CR make
// 54 characters. A full handshake reply has 30, so the two cannot be confused, but the content of
// a packet is not checked here.
bool is_packet(const std::string& line) {
  return line.size() == kPacketLength;
}
// Searching backwards from position 0 can match only at the start of the line. Both cases are
// accepted because the prefix of the reply is configurable.
bool is_reply(const std::string& line) {
  return line.rfind("FF", 0) == 0 || line.rfind("ff", 0) == 0;
}

// The bridge is declared before the port, so the port is destroyed first and the terminal is
// closed while its bridge still exists.
class VirtualBridgeTest : public ::testing::Test {
 protected:
  // Options must be complete before this call, since the bridge takes them when it is made. The
  // port comes second because the bridge has a port name only while it runs. The function returns
  // void, as the ASSERT macros need.
  void start(BridgeOptions options = {}) {
    bridge_ = std::make_unique<VirtualBridge>(std::move(options));
    ASSERT_EQ(bridge_->start(), 1);
    port_ = std::make_unique<SlavePort>(bridge_->port_name());
    ASSERT_TRUE(port_->is_open());
  }

  std::unique_ptr<VirtualBridge> bridge_;
  std::unique_ptr<SlavePort> port_;
};

TEST_F(VirtualBridgeTest, PortNameIsTheSlaveDevice) {
  start();
  EXPECT_EQ(bridge_->port_name().rfind("/dev/pts/", 0), 0u);
  EXPECT_TRUE(bridge_->running());
  bridge_->stop();
  // The name is cleared on stop, so an empty name also tells that there is no terminal to open.
  EXPECT_EQ(bridge_->port_name(), "");
  EXPECT_FALSE(bridge_->running());
}

TEST_F(VirtualBridgeTest, AnswersEveryHandshakeRequestWithOneFramedReply) {
  BridgeOptions options;
  options.address = "A1B2C3D4E5F6";
  start(options);
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(port_->write("FF\r"));
    const auto reply = port_->read_line_where(is_reply);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "FF,Quibbit,04,00,A1B2C3D4E5F6\r");
    // The bridge counts requests over its whole life, so round i waits for a total of i, not for
    // one more.
    ASSERT_TRUE(bridge_->wait_for_handshake_requests(i, kWait));
  }
  EXPECT_EQ(bridge_->handshake_replies(), 3u);
  EXPECT_EQ(bridge_->handshake_request_times().size(), 3u);
  EXPECT_EQ(bridge_->motoring_count(), 0u);  // requests are not motoring packets
  // Packets around the replies stay whole.
  const auto line = port_->read_line();
  ASSERT_TRUE(line);
  EXPECT_TRUE(is_packet(*line)) << *line;
}

// All cases share one bridge and one port. Each sets its reply before it writes the request, and
// the request is counted even when the reply is withheld, which gives the silent case something to
// wait for.
TEST_F(VirtualBridgeTest, SpoiltRepliesAsConfigured) {
  struct Case {
    const char* name;
    HandshakeReply reply;
    std::optional<std::string> expected;  // nothing: no reply at all
  };
  HandshakeReply silent;
  silent.respond = false;
  HandshakeReply lower;
  lower.prefix = "ff";
  HandshakeReply too_few;
  // Without the extra fields the "00" between version and address disappears, leaving four fields
  // after the split at commas instead of five.
  too_few.extra_fields = {};
  HandshakeReply version;
  version.version = "05";
  HandshakeReply raw;
  // A raw text replaces the whole reply; neither the version nor the address is added to it.
  raw.raw = "FF,Quibbit\r";
  const Case cases[] = {
      {"no reply", silent, std::nullopt},
      {"lower-case ff", lower, "ff,Quibbit,04,00,0123456789AB\r"},
      {"too few fields", too_few, "FF,Quibbit,04,0123456789AB\r"},
      {"wrong version", version, "FF,Quibbit,05,00,0123456789AB\r"},
      {"raw", raw, "FF,Quibbit\r"},
  };
  start();
  // Running total over the cases, because the bridge's own count does not start again with a new
  // reply setting.
  std::size_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge_->set_handshake_reply(c.reply);
    ASSERT_TRUE(port_->write("FF\r"));
    ASSERT_TRUE(bridge_->wait_for_handshake_requests(++requests, kWait));
    // A reply is written as the request is counted, so it is already on its way.
    const auto reply =
        port_->read_line_where([](const std::string& l) { return !is_packet(l); }, 300ms);
    // Compares two optionals: in the silent case both must be empty, so that case passes only
    // after the full 300 ms without a line that is not a packet.
    EXPECT_EQ(reply, c.expected);
  }
}

TEST_F(VirtualBridgeTest, IgnoresTheFirstRequestsWhenAsked) {
  start();
  HandshakeReply late;
  // Three requests go out: the first two are counted but left unanswered and the third gets the
  // reply, hence 3 requests and 1 reply below.
  late.ignore_first = 2;
  bridge_->set_handshake_reply(late);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(port_->write("FF\r"));
  ASSERT_TRUE(port_->read_line_where(is_reply));
  EXPECT_EQ(bridge_->handshake_requests(), 3u);
  EXPECT_EQ(bridge_->handshake_replies(), 1u);
}

TEST_F(VirtualBridgeTest, SensoryPacketsCarryTheSensorsSetNow) {
  BridgeOptions options;
  // A fixed selector keeps light in each packet. Left to alternate, some packets would carry
  // temperature in the same place and the comparisons below would depend on which one was read.
  options.selector_mode = SelectorMode::Light;
  options.sensors.light = 0x0456;
  start(options);
  auto first = port_->read_line_where(is_packet);
  ASSERT_TRUE(first);
  EXPECT_EQ(hex_at(*first, 30, 4), 0x456);

  bridge_->set_signal_strength(-64);
  bridge_->set_proximity(10, 20);
  bridge_->set_floor(30, 40);
  bridge_->set_acceleration(-1, 2, -3);
  bridge_->set_light(291);
  bridge_->set_inputs(5, 6);
  // Set last on purpose. Packets keep going out between these calls, so one may hold only some of
  // the new values; a packet that shows 0x41 was built after all the others were set.
  bridge_->set_line_tracer_state(0x41);
  const auto line = port_->read_line_where(
      [](const std::string& l) { return is_packet(l) && hex_at(l, 38, 2) == 0x41; });
  ASSERT_TRUE(line);
  // Signed values are in two's complement: -64 gives C0 at offset 6, and -1, 2, -3 give FFFF 0002
  // FFFD from offset 16. The selector 00 follows at 28, then light 291 as 0123, the inputs 05 and
  // 06, and the state 41 at 38.
  EXPECT_EQ(line->substr(0, 40), "000000C00A141E28FFFF0002FFFD000123050641");
  EXPECT_EQ(line->substr(40), "-0123456789AB\r");

  bridge_->set_temperature_raw(-3);
  // The selector value 2 marks the new packets, so the temperature has to be set before it. The
  // raw -3 then appears as the single byte FD, followed by 00.
  bridge_->set_selector_mode(SelectorMode::Temperature, 2);
  const auto hot = port_->read_line_where(
      [](const std::string& l) { return is_packet(l) && hex_at(l, 28, 2) == 2; });
  ASSERT_TRUE(hot);
  EXPECT_EQ(hot->substr(28, 6), "02FD00");
}

TEST_F(VirtualBridgeTest, SelectorAlternatesBetweenLightAndTemperature) {
  start();
  std::vector<long> selectors;
  while (selectors.size() < 6) {
    const auto line = port_->read_line();
    ASSERT_TRUE(line);
    // Lines of another length are skipped, such as a first one cut short by the flush when the
    // port was opened.
    if (is_packet(*line)) selectors.push_back(hex_at(*line, 28, 2));
  }
  for (std::size_t i = 1; i < selectors.size(); ++i) {
    // Only zero against non-zero is compared, so the test does not depend on which kind comes
    // first. Two neighbours of the same kind would mean a repeated or a lost packet.
    EXPECT_NE(selectors[i] == 0, selectors[i - 1] == 0) << i;
  }
}

TEST_F(VirtualBridgeTest, DecodesAndLogsMotoringPackets) {
  start();
  HandPacket wheels;
  wheels.left_wheel = 50;
  wheels.right_wheel = -50;
  // In hundredths of a hertz: 44000 is read back as 440.0 Hz below.
  wheels.buzzer_hundredths = 44000;
  wheels.address = "0123456789AB";
  const std::string worked = "0000100000000000000000040203000000000000-000000000000\r";
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(port_->write(worked));
  ASSERT_TRUE(port_->write(wheels.text()));
  // A write returns once the bytes are in the terminal, not when the bridge has decoded them, so
  // the log may be read only after this wait.
  ASSERT_TRUE(bridge_->wait_for_motoring(2, kWait));
  const auto log = bridge_->motoring_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].raw, worked);
  EXPECT_TRUE(log[0].valid);
  EXPECT_EQ(log[0].state.line_tracer_speed, 5);
  EXPECT_EQ(log[0].state.config_band_width, 3);
  EXPECT_GE(log[0].time, before);
  EXPECT_LE(log[0].time, log[1].time);
  EXPECT_TRUE(log[1].valid);
  EXPECT_EQ(log[1].state.left_wheel, 50);
  EXPECT_EQ(log[1].state.right_wheel, -50);
  const MotoringState now = bridge_->motoring();
  EXPECT_EQ(now, log[1].state);
  EXPECT_DOUBLE_EQ(now.buzzer_hz(), 440.0);
  EXPECT_EQ(now.address, "0123456789AB");
  EXPECT_EQ(bridge_->valid_motoring_count(), 2u);
  // Asks for a state already logged, so a timeout of zero is enough.
  EXPECT_TRUE(bridge_->wait_for_motoring_state(
      [](const MotoringState& m) { return m.left_wheel == 50; }, 0ms));
}

TEST_F(VirtualBridgeTest, WaitsForAMotoringStateWhateverFollowsIt) {
  start();
  HandPacket target;
  target.note = 60;
  // The wanted packet is followed at once by another; the wait must not miss it, whether it
  // begins before or after they arrive.
  auto note_60 = [](const MotoringState& m) { return m.note == 60; };
  ASSERT_TRUE(port_->write(target.text() + HandPacket{}.text()));
  EXPECT_TRUE(bridge_->wait_for_motoring_state(note_60, kWait));
  ASSERT_TRUE(bridge_->wait_for_motoring(2, kWait));
  // Both packets have been decoded by now and the current state is that of the second. With no
  // time to wait, this can pass only if earlier packets are searched too.
  EXPECT_TRUE(bridge_->wait_for_motoring_state(note_60, 0ms));
  EXPECT_FALSE(
      bridge_->wait_for_motoring_state([](const MotoringState& m) { return m.note == 61; }, 50ms));
  // After clear_logs only new packets count.
  bridge_->clear_logs();
  EXPECT_FALSE(bridge_->wait_for_motoring_state(note_60, 50ms));
  ASSERT_TRUE(port_->write(target.text() + HandPacket{}.text()));
  EXPECT_TRUE(bridge_->wait_for_motoring_state(note_60, kWait));
}

TEST_F(VirtualBridgeTest, FlagsInvalidLinesWithTheirRawText) {
  start();
  const std::string good = HandPacket{}.text();
  const std::string overlong(300, '7');
  // Four lines, each wrong in its own way except the last: no packet at all, a packet one
  // character short, one of 300 digits, and a good one.
  const std::vector<std::string> sent = {"garbage\r", good.substr(1), overlong + "\r", good};
  for (const std::string& s : sent) ASSERT_TRUE(port_->write(s));
  // This count includes invalid lines; only the valid count further down leaves them out.
  ASSERT_TRUE(bridge_->wait_for_motoring(4, kWait));
  const auto log = bridge_->motoring_log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].raw, "garbage\r");
  EXPECT_FALSE(log[0].valid);
  EXPECT_EQ(log[1].raw, good.substr(1));
  EXPECT_FALSE(log[1].valid);
  EXPECT_NE(log[1].error, "");
  // The log keeps the first 256 of the 300 digits and no CR. The other 44 must not become an entry
  // of their own, or the log would hold five.
  EXPECT_EQ(log[2].raw, overlong.substr(0, 256));
  EXPECT_FALSE(log[2].valid);
  EXPECT_NE(log[2].error.find("over-long"), std::string::npos);
  // The rest of the over-long line is skipped; the next packet is read whole.
  EXPECT_EQ(log[3].raw, good);
  EXPECT_TRUE(log[3].valid);
  EXPECT_EQ(bridge_->valid_motoring_count(), 1u);
}

TEST_F(VirtualBridgeTest, ProbingSeesWhatTheModeSends) {
  struct Case {
    const char* name;
    BridgeMode mode;
    // A packet has 54 characters, the bridge alone sends one character and a CR, and 0 stands for
    // no line within the ten attempts of a probe read.
    std::size_t length;  // of the second and third probe lines
  };
  const Case cases[] = {
      {"robot", BridgeMode::Robot, kPacketLength},
      {"bridge alone", BridgeMode::NoRobot, 2},
      {"silent", BridgeMode::Silent, 0},
      {"robot joins", BridgeMode::Robot, kPacketLength},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge_->set_mode(c.mode);
    EXPECT_EQ(bridge_->mode(), c.mode);
    // Drops what the previous mode sent and is still unread; otherwise the probe would measure old
    // lines. The order is mode first, then flush.
    port_->flush();
    const auto lengths = port_->probe();
    // The first read may see the tail of a line from before the flush.
    EXPECT_EQ(lengths[1], c.length);
    EXPECT_EQ(lengths[2], c.length);
  }
}

TEST_F(VirtualBridgeTest, BridgeAloneSendsOneCharacterAndCr) {
  BridgeOptions options;
  options.mode = BridgeMode::NoRobot;
  options.no_robot_char = 'N';
  start(options);
  for (int i = 0; i < 3; ++i) {
    const auto line = port_->read_line();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "N\r");
  }
  ASSERT_TRUE(port_->write("FF\r"));
  // The request is counted although nobody answers it, so the zero replies checked next are not
  // just a matter of looking too early.
  ASSERT_TRUE(bridge_->wait_for_handshake_requests(1, kWait));
  EXPECT_EQ(bridge_->handshake_replies(), 0u);  // no robot, no reply
  EXPECT_EQ(bridge_->sensory_sent(), 0u);
  EXPECT_GT(bridge_->no_robot_lines_sent(), 0u);
}

TEST_F(VirtualBridgeTest, PauseStopsEverythingAndResumeRestarts) {
  start();
  ASSERT_TRUE(port_->read_line_where(is_packet));
  bridge_->set_paused(true);
  EXPECT_TRUE(bridge_->paused());
  // Taken after pausing, as the reference for the check that nothing more is sent. The flush then
  // removes packets from before the pause, so a line read later could only have been sent during
  // it.
  const std::size_t sent = bridge_->sensory_sent();
  port_->flush();
  ASSERT_TRUE(port_->write("FF\r"));
  ASSERT_TRUE(bridge_->wait_for_handshake_requests(1, kWait));
  EXPECT_FALSE(port_->read_line(150ms));
  EXPECT_EQ(bridge_->sensory_sent(), sent);
  EXPECT_EQ(bridge_->handshake_replies(), 0u);
  // Motoring packets are still applied while paused.
  HandPacket p;
  p.left_led = 3;
  ASSERT_TRUE(port_->write(p.text()));
  ASSERT_TRUE(bridge_->wait_for_valid_motoring(1, kWait));
  bridge_->set_paused(false);
  EXPECT_TRUE(port_->read_line_where(is_packet));
  EXPECT_EQ(bridge_->motoring().left_led, 3);
}

TEST_F(VirtualBridgeTest, SensoryPeriodIsConfigurable) {
  BridgeOptions options;
  options.sensory_period = 5ms;
  start(options);
  ASSERT_TRUE(bridge_->wait_for_sensory(20, kWait));
  const auto times = bridge_->sensory_send_times();
  ASSERT_GE(times.size(), 20u);
  // On the whole not faster than the period (upper bounds are left to the benchmarks); a late
  // packet may be followed by one closer to it.
  const auto periods = static_cast<int>(times.size()) - 2;
  // n send times span n - 1 periods, and one more is given up for a late first packet: 20 times
  // must cover at least 18 * 5 = 90 ms.
  EXPECT_GE(times.back() - times.front(), periods * 5ms);
  bridge_->clear_logs();
  // One entry is allowed because a packet may go out between the clearing and this look. The total
  // count below is not reset by clear_logs.
  EXPECT_TRUE(bridge_->sensory_send_times().size() <= 1u);
  EXPECT_GE(bridge_->sensory_sent(), 20u);
}

TEST_F(VirtualBridgeTest, CallbackReadsMotoringAndSetsSensors) {
  start();
  // The callback holds its own share of the counter. A failing ASSERT leaves the test before the
  // callback is removed, while the fixture's bridge is still running and may call it. It is atomic
  // because the bridge does not call it from the test's thread.
  auto calls = std::make_shared<std::atomic<int>>(0);
  bridge_->set_packet_callback([calls](PacketContext& context) {
    ++*calls;
    context.sensors.left_proximity = context.motoring.left_wheel;
    context.sensors.right_proximity = static_cast<int>(context.valid_motoring);
  });
  HandPacket p;
  p.left_wheel = 42;
  ASSERT_TRUE(port_->write(p.text()));
  const auto line = port_->read_line_where(
      [](const std::string& l) { return is_packet(l) && hex_at(l, 8, 2) == 42; });
  ASSERT_TRUE(line);
  EXPECT_EQ(hex_at(*line, 10, 2), 1);
  EXPECT_GT(calls->load(), 0);
  // What the callback writes into the context goes out in the packet and is also stored as the
  // bridge's sensor values.
  EXPECT_EQ(bridge_->sensors().left_proximity, 42);  // the change stays
  bridge_->set_packet_callback(nullptr);
}

TEST_F(VirtualBridgeTest, SettleHandsOnTheLastPacketWithoutWaitingForTheNext) {
  BridgeOptions options;
  options.sensory_period = std::chrono::hours(1);  // one packet at the start, then none due
  start(options);
  // The only packet due must be out before the callback is set. From then on just settle can bring
  // the callback to run, and -1 would show that it did not.
  ASSERT_TRUE(bridge_->wait_for_sensory(1, kWait));
  auto heard = std::make_shared<std::atomic<int>>(-1);
  bridge_->set_packet_callback(
      [heard](PacketContext& context) { heard->store(context.motoring.left_wheel); });
  HandPacket p;
  p.left_wheel = 42;
  ASSERT_TRUE(port_->write(p.text()));
  port_->close();  // as a program that has said its last and ended
  EXPECT_EQ(bridge_->settle(kWait), 1);
  EXPECT_EQ(heard->load(), 42);
  EXPECT_EQ(bridge_->sensory_sent(), 1u) << "no packet was sent for it";
  bridge_->stop();
  EXPECT_EQ(bridge_->settle(kWait), 0) << "a stopped bridge has nothing to settle";
}

TEST_F(VirtualBridgeTest, InjectedBytesArriveWholeAndInOrder) {
  start();
  bridge_->inject("GARBAGE\r");
  const auto garbage = port_->read_line_where([](const std::string& l) { return !is_packet(l); });
  ASSERT_TRUE(garbage);
  EXPECT_EQ(*garbage, "GARBAGE\r");

  // A line without CR runs into the next packet.
  bridge_->inject("NOCR");
  const auto joined = port_->read_line_where([](const std::string& l) { return !is_packet(l); });
  ASSERT_TRUE(joined);
  // The four injected characters and the 54 of the packet behind them arrive as one line of 58,
  // since only a CR ends a line.
  EXPECT_EQ(joined->size(), 4 + kPacketLength);
  EXPECT_EQ(joined->substr(0, 4), "NOCR");

  bridge_->inject(std::string(300, 'X') + "\r");
  const auto longest = port_->read_line_where([](const std::string& l) { return !is_packet(l); });
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->size(), 301u);
  EXPECT_TRUE(bridge_->wait_for_injections(kWait));
}

TEST_F(VirtualBridgeTest, SplitLineKeepsItsPause) {
  start();
  bridge_->inject_split("SPL", 300ms, "IT\r");
  const auto first = port_->wait_for_text("SPL");
  ASSERT_TRUE(first);
  // The first wait leaves "SPL" unread in the port's buffer, so this search finds the joined text
  // only if the second half follows it directly.
  const auto whole = port_->wait_for_text("SPLIT\r");  // nothing came in between
  ASSERT_TRUE(whole);
  // The times are when the reader saw the text, not when it was sent. If the first half is noticed
  // late the measured gap shrinks, so 100 ms is asked for out of the 300.
  EXPECT_GE(*whole - *first, 100ms);
  EXPECT_TRUE(bridge_->wait_for_injections(kWait));
}

TEST_F(VirtualBridgeTest, LineTracerEmulationReportsAManoeuvre) {
  BridgeOptions options;
  options.line_tracer.enabled = true;
  options.line_tracer.duration = 200ms;
  start(options);
  auto command = [&](int mode, bool toggle) {
    HandPacket p;
    // The toggle is the top bit and the mode starts at bit 3: mode 4 with the toggle set gives
    // 0x80 | 0x20 | 0x04 = 0xA4.
    p.line_tracer_byte = (toggle ? 0x80 : 0) | (mode << 3) | 0x04;
    ASSERT_TRUE(port_->write(p.text()));
  };
  // The state bytes reported from now until 0x40 closes the manoeuvre, without repeats. A 0x40
  // held from the previous manoeuvre, in packets built before the command, closes nothing.
  auto states_until_done = [&]() {
    std::vector<long> states;
    bool started = false;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto line = port_->read_line_where(is_packet);
      // A lambda that returns a value cannot use ASSERT, so a missing line ends the loop and the
      // incomplete list fails the caller's comparison.
      if (!line) break;
      const long s = hex_at(*line, 38, 2);
      // Equal neighbours are joined, so 41 41 42 42 40 is recorded as 41, 42, 40 however many
      // packets each state lasts.
      if (states.empty() || states.back() != s) states.push_back(s);
      if (s == 0x41 || s == 0x42) started = true;
      if (s == 0x40 && started) break;
    }
    return states;
  };
  ASSERT_TRUE(port_->read_line_where(is_packet));
  command(4, true);
  auto states = states_until_done();
  ASSERT_FALSE(states.empty());
  if (states.front() == 0) states.erase(states.begin());  // packets built before the command
  EXPECT_EQ(states, (std::vector<long>{0x41, 0x42, 0x40}));
  EXPECT_EQ(bridge_->line_tracer_manoeuvres(), 1u);

  // The same mode repeated (no toggle flip) and a following mode are no manoeuvre.
  command(4, true);
  command(1, false);
  // The total of three covers all commands so far. Without this wait the unchanged manoeuvre count
  // could be read before the last two were decoded.
  ASSERT_TRUE(bridge_->wait_for_valid_motoring(3, kWait));
  EXPECT_EQ(bridge_->line_tracer_manoeuvres(), 1u);

  // The next manoeuvre flips the toggle again; the emulation starts over.
  command(11, true);
  states = states_until_done();
  ASSERT_FALSE(states.empty());
  // Here the leftover state is the 0x40 held since the first manoeuvre, where the first run could
  // begin with 0.
  if (states.front() == 0x40) states.erase(states.begin());
  EXPECT_EQ(states, (std::vector<long>{0x41, 0x42, 0x40}));
  EXPECT_EQ(bridge_->line_tracer_manoeuvres(), 2u);
  EXPECT_EQ(bridge_->sensors().line_tracer_state, 0x40);  // held afterwards

  // Switched off, the state byte is left to whoever sets it.
  bridge_->set_line_tracer_emulation({});
  bridge_->set_line_tracer_state(0x07);
  command(5, false);
  ASSERT_TRUE(bridge_->wait_for_valid_motoring(5, kWait));
  EXPECT_EQ(bridge_->line_tracer_manoeuvres(), 2u);
  // Packets with the old 0x40 may still be unread in the terminal and are passed over; the first
  // different byte must be the one set by hand.
  const auto line = port_->read_line_where(
      [](const std::string& l) { return is_packet(l) && hex_at(l, 38, 2) != 0x40; });
  ASSERT_TRUE(line);
  EXPECT_EQ(hex_at(*line, 38, 2), 0x07);
}

TEST_F(VirtualBridgeTest, ShortManoeuvreStillReportsEveryState) {
  BridgeOptions options;
  options.line_tracer.enabled = true;
  // With no duration each state would be over before the next packet is due; the test requires
  // that each still appears in at least one.
  options.line_tracer.duration = 0ms;
  options.line_tracer.states = {0x41, 0x44, 0x42};
  start(options);
  HandPacket p;
  p.line_tracer_byte = 0x80 | (6 << 3);
  ASSERT_TRUE(port_->write(p.text()));
  std::vector<long> states;
  while (states.empty() || states.back() != 0x40) {
    const auto line = port_->read_line_where(is_packet);
    ASSERT_TRUE(line);
    const long s = hex_at(*line, 38, 2);
    // Zeros come from packets built before the command and are left out. The closing 0x40 is not
    // among the configured states but is still expected after them.
    if (s != 0 && (states.empty() || states.back() != s)) states.push_back(s);
  }
  EXPECT_EQ(states, (std::vector<long>{0x41, 0x44, 0x42, 0x40}));
}

TEST_F(VirtualBridgeTest, SlaveCanBeClosedAndReopenedManyTimes) {
  start();
  const std::string path = bridge_->port_name();
  // The fixture's port has the terminal open exclusively, so it must be released before the loop
  // can open the same path.
  port_.reset();
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    SlavePort port(path);
    ASSERT_TRUE(port.is_open());
    // A negative count would mean that the terminal could not be asked at all; zero is fine.
    EXPECT_GE(port.waiting(), 0);
    ASSERT_TRUE(port.write("FF\r"));
    EXPECT_TRUE(port.read_line_where(is_reply));
    if (i % 10 == 0) std::this_thread::sleep_for(30ms);  // closed while the bridge streams
  }
  // Each round reads its reply before closing, so the total must be exactly one per round, with
  // none lost or repeated over the reopenings.
  EXPECT_EQ(bridge_->handshake_replies(), 30u);
}

}  // namespace
}  // namespace vantle::test
