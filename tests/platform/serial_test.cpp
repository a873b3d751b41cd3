#include "platform/serial.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "fakes/manual_clock.h"
#include "tools/sim/pty_peer.h"
#include "support/child_process.h"
#include "support/port_holder.h"
#include "support/wait.h"

namespace kestrova {
namespace {

using sim::PtyPeer;

std::string allByteValues() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

TEST(SerialSettingsTest, ParsesTheSettingsText) {
  struct Case {
    const char* text;
    bool ok;
    LineSettings want;
  };
  const Case cases[] = {
      {"9600,N,8,1", true, {9600, Parity::None, 8, 1}},
      {"19200,E,7,2", true, {19200, Parity::Even, 7, 2}},
      {"115200,o,8,1", true, {115200, Parity::Odd, 8, 1}},
      {"1200, n, 7, 1", true, {1200, Parity::None, 7, 1}},
      {"", false, {}},
      {"9600", false, {}},
      {"9600,N,8", false, {}},
      {"9600,N,8,1,1", false, {}},
      {"9601,N,8,1", false, {}},   // no such speed
      {"14400,N,8,1", false, {}},  // a speed the tty driver does not offer
      {"-9600,N,8,1", false, {}},
      {"fast,N,8,1", false, {}},
      {"9600,X,8,1", false, {}},
      {"9600,,8,1", false, {}},
      {"9600,N,9,1", false, {}},
      {"9600,N,6,1", false, {}},
      {"9600,N,8,3", false, {}},
      {"9600,N,8,1.5", false, {}},
      {"9600;N;8;1", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parseSettings(c.text);
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.want);
    } else {
      EXPECT_EQ(r.error().number, EINVAL);
    }
  }
}

TEST(SerialSettingsTest, RefusedValuesLeaveThePropertiesAsTheyWere) {
  SerialPort port;
  ASSERT_TRUE(port.setSettings("4800,E,7,2").ok());
  EXPECT_FALSE(port.setSettings("4800,Q,7,2").ok());
  EXPECT_EQ(port.Settings(), "4800,E,7,2");
  ASSERT_TRUE(port.setCommPort(3).ok());
  EXPECT_FALSE(port.setCommPort(0).ok());
  EXPECT_FALSE(port.setCommPort(256).ok());
  EXPECT_EQ(port.CommPort(), 3);
  EXPECT_FALSE(port.setInBufferSize(0).ok());
  EXPECT_FALSE(port.setInBufferSize(SerialPort::kMaxInBufferSize + 1).ok());
  EXPECT_FALSE(port.setInputLen(-1).ok());
  EXPECT_EQ(port.InBufferSize(), SerialPort::kDefaultInBufferSize);
  EXPECT_EQ(defaultCommDevicePath(1), "/dev/ttyS0");
}

// A serial port whose COM7 is the slave side of a scripted peer.
class SerialPortTest : public ::testing::Test {
 protected:
  static constexpr int kPort = 7;

  void SetUp() override {
    auto p = PtyPeer::open();
    ASSERT_TRUE(p.ok()) << p.error().description;
    peer.emplace(p.take());
  }

  CommDevicePathResolver resolver() {
    return [this](int n) { return n == kPort ? peer->slavePath() : "/dev/kestrova-no-such-port"; };
  }

  // A port on COM7 opened with the given lines (simulated unless told otherwise).
  std::unique_ptr<SerialPort> openPort(ModemLinesOpener lines = {}) {
    auto port = std::make_unique<SerialPort>(resolver(), lines ? lines : peer->lines().opener());
    EXPECT_TRUE(port->setCommPort(kPort).ok());
    auto opened = port->open();
    EXPECT_TRUE(opened.ok()) << opened.error().description;
    return port;
  }

  // The slave's termios as the device holds them (read through the master side: the open port has
  // the slave in exclusive mode).
  termios deviceTermios() {
    termios t{};
    EXPECT_EQ(::tcgetattr(peer->fd(), &t), 0);
    return t;
  }

  std::optional<PtyPeer> peer;
};

TEST_F(SerialPortTest, OpensThroughItsCommNumberAndAppliesTheSettings) {
  SerialPort port(resolver(), peer->lines().opener());
  ASSERT_TRUE(port.setCommPort(kPort).ok());
  ASSERT_TRUE(port.setSettings("19200,E,7,2").ok());
  ASSERT_TRUE(port.setHandshaking(HandshakeMode::RtsCts).ok());
  auto opened = port.open();
  ASSERT_TRUE(opened.ok()) << opened.error().description;
  EXPECT_TRUE(port.PortOpen());
  EXPECT_EQ(port.devicePath(), peer->slavePath());
  EXPECT_FALSE(port.setCommPort(1).ok()) << "the port number is fixed while open";
  EXPECT_FALSE(port.setInBufferSize(2000).ok()) << "the buffer size is fixed while open";

  // A pseudo-terminal always keeps 8 data bits without parity; stop bits, speed and flow are kept.
  termios t = deviceTermios();
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO)) << "raw";

  // Changes on an open port take effect at once; a refused one changes nothing.
  ASSERT_TRUE(port.setSettings("9600,O,8,1").ok());
  ASSERT_TRUE(port.setHandshaking(HandshakeMode::XonXoff).ok());
  EXPECT_EQ(port.Settings(), "9600,O,8,1");
  t = deviceTermios();
  EXPECT_FALSE(t.c_cflag & CSTOPB);
  EXPECT_FALSE(t.c_cflag & CRTSCTS);
  EXPECT_TRUE(t.c_iflag & IXON);
  EXPECT_TRUE(t.c_iflag & IXOFF);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));

  // Opening an open port changes nothing; closing, then reopening, works.
  EXPECT_TRUE(port.open().ok());
  port.close();
  port.close();
  EXPECT_FALSE(port.PortOpen());
  opened = port.open();
  EXPECT_TRUE(opened.ok()) << opened.error().description;
}

TEST_F(SerialPortTest, OpenFailures) {
  struct Case {
    const char* name;
    int commPort;
    CommDevicePathResolver resolver;
    int error;
  };
  const Case cases[] = {
      {"no device behind the port number", 2, resolver(), ENOENT},
      {"no device path at all", 2, [](int) { return std::string(); }, ENOENT},
      {"a file that is no serial device", 2, [](int) { return std::string("/dev/null"); }, ENOTTY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SerialPort port(c.resolver, peer->lines().opener());
    ASSERT_TRUE(port.setCommPort(c.commPort).ok());
    auto r = port.open();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().number, c.error) << r.error().description;
    EXPECT_FALSE(port.PortOpen());
  }
  // A port in use by another port object.
  auto first = openPort();
  SerialPort second(resolver(), peer->lines().opener());
  ASSERT_TRUE(second.setCommPort(kPort).ok());
  auto r = second.open();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().number, EBUSY) << r.error().description;
  first->close();
  EXPECT_TRUE(second.open().ok()) << "free again once the first closed";
}

// Whether the tty of `path` is in exclusive mode: a new open fails with EBUSY, or, for root, whom the
// mode does not stop, TIOCGEXCL says so.
bool exclusiveMode(const std::string& path) {
  Fd probe(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!probe) return errno == EBUSY;
  int on = 0;
  return ::ioctl(probe.get(), TIOCGEXCL, &on) == 0 && on != 0;
}

std::string hdbLock(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

TEST(SerialClaimTest, LockFolderAndLockFileName) {
  LockFolder locks;
  EXPECT_EQ(serialLockFolder(), locks.dir().path().string());
  // Without the variable, the machine's folder (the variable is put back at once: this case starts no
  // thread, and the next cases of the process use the test folder).
  ::unsetenv("KESTROVA_LOCK_DIR");
  const std::string machines = serialLockFolder();
  ::setenv("KESTROVA_LOCK_DIR", locks.dir().path().c_str(), 1);
  EXPECT_EQ(machines, "/run/lock");
  EXPECT_EQ(serialLockFileName("/dev/kestrova-no-such-tty"), "LCK..kestrova-no-such-tty");
  // A link is locked under the name of the device it leads to.
  TempDir dir;
  std::error_code ec;
  std::filesystem::create_symlink("/dev/null", dir.file("modem"), ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(serialLockFileName(dir.file("modem")), "LCK..null");
}

TEST_F(SerialPortTest, APortThatAnotherUserHoldsDoesNotOpen) {
  LockFolder locks;
  const std::string device = peer->slavePath();
  TempDir links;
  std::error_code ec;
  std::filesystem::create_symlink(device, links.file("modem"), ec);
  ASSERT_FALSE(ec);
  DeviceHolder running;  // a process to name in lock files
  ASSERT_GT(running.pid(), 0);
  DeviceHolder ended;
  const pid_t endedPid = ended.pid();
  ended.end();
  std::optional<DeviceHolder> holder;

  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* refusal;  // in the error's text; nullptr: the port opens
    std::string path;     // the port's device path as configured
  };
  const Case cases[] = {
      {"nobody holds it", [] {}, nullptr, device},
      {"a lock file of a running process", [&] { locks.lock(device, running.pid()); },
       "in use by process", device},
      {"a lock file in the older binary form",
       [&] {
         const std::int32_t pid = running.pid();
         locks.dir().write(serialLockFileName(device), std::string(reinterpret_cast<const char*>(&pid), sizeof pid));
       },
       "in use by process", device},
      {"a lock file under the name of a link to the device", [&] { locks.dir().write("LCK..modem", hdbLock(running.pid())); },
       "in use by process", links.file("modem")},
      {"a process with the device open, without flock or lock file", [&] { holder.emplace(device); },
       "the port is open in process", device},
      {"a stale lock file of a process that has ended is replaced", [&] { locks.lock(device, endedPid); }, nullptr, device},
      {"a lock file that names no process is replaced", [&] { locks.dir().write(serialLockFileName(device), "modem\n"); },
       nullptr, device},
      {"opened through a link: locked under the device's own name", [] {}, nullptr, links.file("modem")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(locks.dir().path(), ec);
    std::filesystem::create_directory(locks.dir().path(), ec);
    c.arrange();
    const std::string lockedBefore = locks.dir().read(serialLockFileName(device));
    SerialPort port([&](int) { return c.path; }, peer->lines().opener());
    const Result<void> opened = port.open();
    if (c.refusal != nullptr) {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().number, EBUSY);
      EXPECT_NE(opened.error().description.find(c.refusal), std::string::npos) << opened.error().description;
      if (holder) {
        EXPECT_NE(opened.error().description.find(std::to_string(holder->pid())), std::string::npos);
      }
      EXPECT_EQ(locks.dir().read(serialLockFileName(device)), lockedBefore) << "another's lock file stays as it was";
      EXPECT_FALSE(exclusiveMode(device)) << "the refused open leaves no exclusive mode behind";
      holder.reset();
      continue;
    }
    ASSERT_TRUE(opened.ok()) << opened.error().description;
    EXPECT_EQ(locks.dir().read(serialLockFileName(device)), hdbLock(::getpid())) << "the lock file names this process";
    EXPECT_TRUE(exclusiveMode(device));
    port.close();
    EXPECT_FALSE(std::filesystem::exists(locks.lockFile(device))) << "the lock file goes with the close";
    EXPECT_FALSE(exclusiveMode(device));
  }
}

TEST_F(SerialPortTest, TheFarEndOfAPseudoTerminalDoesNotHoldIt) {
  // A bridge or simulator holds the master side (and here the slave side too), as socat's pty does.
  LockFolder locks;
  ChildProcess bridge({"/usr/bin/python3", "-c",
                       "import os, pty, time\n"
                       "m, s = pty.openpty()\n"
                       "print(os.ttyname(s), flush=True)\n"
                       "time.sleep(600)\n"});
  ASSERT_TRUE(bridge.readUntil([](const std::string& out) { return out.find('\n') != std::string::npos; },
                               std::chrono::seconds(60)))
      << bridge.both();
  const std::string device = bridge.output().substr(0, bridge.output().find('\n'));
  SerialPort port([&](int) { return device; }, [](int) { return std::make_unique<NoModemLines>(); });
  const Result<void> opened = port.open();
  EXPECT_TRUE(opened.ok()) << opened.error().description;
  // A third process that opens it too does count.
  port.close();
  DeviceHolder other(device);
  const Result<void> again = port.open();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().number, EBUSY) << again.error().description;
}

TEST_F(SerialPortTest, EveryByteValueCrossesUnchangedBothWays) {
  auto port = openPort();
  ASSERT_TRUE(port->Output(allByteValues()).ok());
  ASSERT_TRUE(peer->pump().ok());
  EXPECT_EQ(peer->received(), allByteValues());

  peer->send(allByteValues());
  ASSERT_TRUE(peer->pumpAll().ok());
  auto in = port->Input();
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(*in, allByteValues());
  EXPECT_EQ(*port->Input(), "") << "Input removes what it returned";
}

TEST_F(SerialPortTest, BufferCountsAndTheirDiscards) {
  auto port = openPort();
  peer->send("hello");
  ASSERT_TRUE(peer->pumpAll().ok());
  EXPECT_EQ(*port->InBufferCount(), 5);
  EXPECT_FALSE(port->setInBufferCount(3).ok()) << "only 0 can be written";
  ASSERT_TRUE(port->setInBufferCount(0).ok());
  EXPECT_EQ(*port->InBufferCount(), 0);
  EXPECT_EQ(*port->Input(), "");

  // Output the peer does not read: the device fills up, the rest waits in the port until discarded.
  const std::string lots(1 << 20, 'a');
  ASSERT_TRUE(port->Output(lots).ok());
  const int waiting = *port->OutBufferCount();
  EXPECT_GT(waiting, 0);
  ASSERT_TRUE(port->setOutBufferCount(0).ok());
  EXPECT_EQ(*port->OutBufferCount(), 0);
  ASSERT_TRUE(peer->pump().ok());
  EXPECT_LT(peer->received().size(), lots.size());
  peer->clearReceived();
  ASSERT_TRUE(port->Output("after").ok());
  ASSERT_TRUE(peer->pump().ok());
  EXPECT_EQ(peer->received(), "after") << "the discarded bytes never arrive";

  port->close();
  EXPECT_EQ(port->InBufferCount().error().number, EBADF);
  EXPECT_EQ(port->Input().error().number, EBADF);
  EXPECT_EQ(port->Output("x").error().number, EBADF);
  EXPECT_EQ(port->setOutBufferCount(0).error().number, EBADF);
}

// Since when the line has been quiet, on the port's clock: from its opening, then from the last bytes
// sent (those the device still held then leave at the port's speed), nothing while bytes wait, and from
// the discard of what waited.
TEST_F(SerialPortTest, TheLineIsQuietFromTheLastByteThatLeftIt) {
  ManualClock clock;
  SerialPort port(resolver(), peer->lines().opener());
  port.setClock(clock);
  ASSERT_TRUE(port.setCommPort(kPort).ok());
  ASSERT_TRUE(port.setSettings("1200,N,8,1").ok());  // ten bits a character: 8333 us
  ASSERT_TRUE(port.open().ok());
  EXPECT_EQ(*port.quietSince(), clock.monotonic()) << "quiet since the opening";

  clock.advance(std::chrono::seconds(5));
  const MonoTime sentAt = clock.monotonic();
  ASSERT_TRUE(port.Output("abc").ok());
  ASSERT_TRUE(peer->pumpAll().ok());
  clock.advance(std::chrono::seconds(1));
  const auto quiet = port.quietSince();
  ASSERT_TRUE(quiet.ok() && quiet->has_value());
  EXPECT_GE(**quiet, sentAt);
  EXPECT_LE(**quiet, sentAt + 3 * std::chrono::microseconds(8333)) << "at most the three characters' time later";

  const std::string lots(1 << 20, 'a');  // more than the device takes while the peer reads nothing
  ASSERT_TRUE(port.Output(lots).ok());
  EXPECT_EQ(*port.quietSince(), std::nullopt) << "bytes still wait";
  clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(port.setOutBufferCount(0).ok());
  EXPECT_EQ(*port.quietSince(), clock.monotonic()) << "quiet since the discard";
  port.close();
  EXPECT_EQ(port.quietSince().error().number, EBADF);
}

TEST_F(SerialPortTest, ReadLengthReturnsFixedRecords) {
  SerialPort port(resolver(), peer->lines().opener());
  ASSERT_TRUE(port.setCommPort(kPort).ok());
  ASSERT_TRUE(port.setInBufferSize(2590).ok());
  ASSERT_TRUE(port.setInputLen(259).ok());
  ASSERT_TRUE(port.open().ok());
  // 600 bytes arrive in three writes of odd sizes.
  const std::string data = std::string(300, 'r') + std::string(300, 's');
  peer->send({data.substr(0, 100), data.substr(100, 350), data.substr(450)});
  ASSERT_TRUE(peer->pump().ok());
  EXPECT_EQ(*port.Input(), data.substr(0, 100)) << "fewer than the read length: what is there";
  ASSERT_TRUE(peer->pumpAll().ok());
  EXPECT_EQ(*port.InBufferCount(), 500);
  EXPECT_EQ(*port.Input(), data.substr(100, 259));
  EXPECT_EQ(*port.Input(), data.substr(359, 241));
  EXPECT_EQ(*port.Input(), "");
}

TEST_F(SerialPortTest, FullInputBufferLosesAndCountsWithoutHandshakingAndHoldsBackWithIt) {
  struct Case {
    const char* name;
    HandshakeMode mode;
    int kept;
    uint64_t dropped;
    int after;  // waiting once the buffer was read empty
  };
  const Case cases[] = {
      {"no handshaking: the overrun is lost and counted", HandshakeMode::None, 1000, 500, 0},
      {"RTS/CTS: the device holds the rest", HandshakeMode::RtsCts, 1000, 0, 500},
      {"XON/XOFF: the device holds the rest", HandshakeMode::XonXoff, 1000, 0, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SerialPort port(resolver(), peer->lines().opener());
    ASSERT_TRUE(port.setCommPort(kPort).ok());
    ASSERT_TRUE(port.setInBufferSize(1000).ok());
    ASSERT_TRUE(port.setHandshaking(c.mode).ok());
    ASSERT_TRUE(port.open().ok());
    peer->send(std::string(1500, 'q'));
    ASSERT_TRUE(peer->pumpAll().ok());
    EXPECT_EQ(*port.InBufferCount(), c.kept);
    EXPECT_EQ(port.droppedBytes(), c.dropped);
    EXPECT_EQ(port.Input()->size(), 1000u);
    EXPECT_EQ(*port.InBufferCount(), c.after);
  }
}

TEST_F(SerialPortTest, RtsOnAPseudoTerminalFailsAndThePortStaysUsable) {
  auto port = openPort(openTtyModemLines);  // the real ioctls: a pty has no modem lines
  auto r = port->setRTSEnable(true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().number, ENOTTY);
  EXPECT_NE(r.error().description.find("RTS"), std::string::npos) << r.error().description;
  EXPECT_FALSE(port->RTSEnable());
  EXPECT_FALSE(port->CDHolding().ok());
  EXPECT_TRUE(port->PortOpen());
  peer->send("still here");
  ASSERT_TRUE(peer->pumpAll().ok());
  EXPECT_EQ(*port->Input(), "still here");
}

TEST_F(SerialPortTest, SimulatedLinesFollowThePort) {
  sim::SimulatedModemLines& lines = peer->lines();
  SerialPort port(resolver(), lines.opener());
  ASSERT_TRUE(port.setCommPort(kPort).ok());
  ASSERT_TRUE(port.setDTREnable(true).ok()) << "kept while closed";
  EXPECT_FALSE(lines.dtr());
  ASSERT_TRUE(port.open().ok());
  EXPECT_TRUE(lines.dtr()) << "raised at open";
  EXPECT_FALSE(lines.rts());

  ASSERT_TRUE(port.setRTSEnable(true).ok());
  EXPECT_TRUE(lines.rts());
  EXPECT_TRUE(port.RTSEnable());
  EXPECT_FALSE(*port.CDHolding());
  lines.setCarrier(true);
  EXPECT_TRUE(*port.CDHolding());

  lines.failOnCall(1);
  EXPECT_FALSE(port.setRTSEnable(false).ok());
  EXPECT_TRUE(port.RTSEnable()) << "a failed switch keeps the state";
  EXPECT_TRUE(lines.rts());
  const std::vector<std::string> want = {"setDtr(true)", "setRts(false)", "setRts(true)", "carrier()", "carrier()", "setRts(false)"};
  EXPECT_EQ(lines.calls(), want);

  // Raising a kept line that fails at open leaves the port closed.
  port.close();
  lines.failOnCall(1);
  EXPECT_FALSE(port.open().ok());
  EXPECT_FALSE(port.PortOpen());
}

TEST_F(SerialPortTest, LoopDeliversInputAndSendsWhatWaits) {
  Loop loop;
  auto port = openPort();
  std::string got;
  int wakeups = 0;
  port->onReceived = [&] {
    ++wakeups;
    got += port->Input().valueOr("");
  };
  port->attach(loop);
  // A peer that answers a command, the answer split over two writes.
  peer->expect("AT\r", {"O", "K\r\n"});
  ASSERT_TRUE(port->Output("AT\r").ok());
  auto runUntilGot = [&](const std::string& want) {
    return waitUntil([&] { return got == want; }, kWaitLimit, [&] { loop.runOnce(20); });
  };
  ASSERT_TRUE(peer->pump().ok());
  ASSERT_TRUE(runUntilGot("O"));
  ASSERT_TRUE(peer->pump().ok());
  ASSERT_TRUE(runUntilGot("OK\r\n"));
  EXPECT_EQ(wakeups, 2) << "one wake-up per write of the peer";
  EXPECT_EQ(peer->received(), "AT\r");
  EXPECT_TRUE(peer->done());

  // More output than the device takes at once: the rest waits in the port and the loop sends it.
  const std::string lots(300000, 'b');
  ASSERT_TRUE(port->Output(lots).ok());
  EXPECT_GT(*port->OutBufferCount(), 0);
  bool pumped = true;
  waitUntil([&] { return !pumped || peer->received().size() >= 3 + lots.size(); }, kWaitLimit, [&] {
    pumped = peer->pump().ok();
    loop.runOnce(5);
  });
  ASSERT_TRUE(pumped);
  EXPECT_EQ(peer->received(), "AT\r" + lots);

  // The peer hangs up its side: the loop reports the failure once and stops watching the port.
  std::vector<Error> errors;
  port->onError = [&](const Error& e) { errors.push_back(e); };
  peer.reset();
  waitUntil([&] { return !errors.empty(); }, kWaitLimit, [&] { loop.runOnce(20); });
  for (int i = 0; i < 5; ++i) loop.runOnce(20);  // and no second report
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].number, EIO) << errors[0].description;
}

}  // namespace
}  // namespace kestrova
