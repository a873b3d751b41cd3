// A server whose delivery port COM3 is a scripted modem on a pseudo-terminal, in simulated time: each
// 20 ms slice of the server's waits advances the clock, hands the modem the bytes due by then and lets
// it write one chunk. The modem lines are simulated; the modem trace is on.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/create.h"
#include "db/database.h"
#include "fakes/recording_event_log.h"
#include "platform/loop.h"
#include "server/delivery/modem.h"
#include "server/runtime/server.h"
#include "support/server_test.h"
#include "tools/sim/pty_peer.h"
#include "support/test_paths.h"

namespace kestrova::testing {

using namespace std::chrono_literals;

inline constexpr int kModemPort = 3;

// A script of the peer, from a file of tools/sim/scripts.
inline std::string modemScript(const std::string& name) {
  return TempDir::readFile(testSourceDir() + "/tools/sim/scripts/" + name);
}

class ModemTest : public ServerTest {
 protected:
  ModemTest() {
    clock.setLocal(2024, 3, 5, 14, 7, 9);
    s.settings.DateFormat = "YYYY-MM-DD";
    s.settings.DebugMode = "Modem Communication";
    s.modem.CommDelayShort = 100;  // "Normal"
    s.modem.CommDelayLong = 500;
  }
  void SetUp() override {
    auto p = sim::PtyPeer::open();
    ASSERT_TRUE(p.ok()) << p.error().description;
    peer.emplace(std::move(*p));
    s.ini.CommDevices[kModemPort] = peer->slavePath();
    s.modem.ttyLines = peer->lines().opener();
  }

  void makeDatabase() {
    auto made = createDatabase(dir.path());
    ASSERT_TRUE(made.ok()) << made.error().description;
  }
  // Runs fixed SQL on the folder's database.
  void exec(const std::string& statement) {
    auto db = Db::open(dir.path());
    ASSERT_TRUE(db.ok()) << db.error().description;
    auto r = db->exec(statement);
    ASSERT_TRUE(r.ok()) << r.error().description << " in " << statement;
  }
  void play(const std::string& scriptText) {
    auto script = sim::parseScript(scriptText);
    ASSERT_TRUE(script.ok()) << script.error().description;
    peer->play(*script);
  }

  // What a delivery does before its commands: DTR on, the port set up and opened, RTS on.
  void openPort() {
    SetDTR(s, true);
    PortClose(s);
    PortSettings(s, "19200", "N,8,1", kModemPort);
    ASSERT_TRUE(PortOpen(s));
    SetRTS(s, true);
  }

  // The modem writes `bytes` once `ms` of simulated time have passed from now.
  void arriveAfter(int ms, std::string bytes) {
    arrivals_.push_back({clock.monotonic() + std::chrono::milliseconds(ms), std::move(bytes)});
  }
  // Simulated milliseconds since `t`.
  long msSince(MonoTime t) const {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - t).count());
  }

  std::string traceText() const { return dir.read("Debug/Modem_Communication.txt"); }
  // The trace's lines without their CR LF, each dated line with its "YYYY-MM-DD HH:MM:SS" removed (a
  // dated line whose date is malformed is kept whole, so that the comparison fails).
  std::vector<std::string> traceLines() const {
    std::vector<std::string> out;
    const std::string text = traceText();
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find("\r\n", at);
      std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? text.size() : end + 2;
      if (line.size() >= 19 && line[4] == '-' && line[7] == '-' && line[10] == ' ' && line[13] == ':' && line[16] == ':')
        line.erase(0, 19);
      out.push_back(std::move(line));
    }
    return out;
  }
  void clearTrace() const { std::filesystem::remove(dir.path() / "Debug" / "Modem_Communication.txt"); }
  std::optional<sim::PtyPeer> peer;
  std::function<void()> eachSlice;  // runs in every simulated slice, before the modem is pumped
  bool holdPeer{};                  // while set, the modem neither reads nor writes (a line that takes nothing)
  Loop loop{clock, [this](std::chrono::milliseconds d) {
              clock.advance(d);
              for (auto it = arrivals_.begin(); it != arrivals_.end();) {
                if (it->first <= clock.monotonic()) {
                  peer->send(it->second);
                  it = arrivals_.erase(it);
                } else {
                  ++it;
                }
              }
              if (eachSlice) eachSlice();
              if (peer && !holdPeer) {
                auto pumped = peer->pump();
                EXPECT_TRUE(pumped.ok()) << pumped.error().description;
              }
            }};
  Server s{clock, log, dir.path(), loop};

 private:
  std::vector<std::pair<MonoTime, std::string>> arrivals_;
};

}  // namespace kestrova::testing
