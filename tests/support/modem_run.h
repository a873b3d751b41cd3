// KestrovaSrv against simulated modems and terminals, end to end: kestrova-ptysim peers on
// pseudo-terminals named as COM ports in Kestrova.ini (COMnLINES=none, as a pseudo-terminal has no
// modem lines), a program folder whose check runs every 5 s with the modem on COM3, the server run
// until what a test waits for is in its database, then stopped, and the peers ended, on which each
// writes what it received.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/srv_process.h"

namespace kestrova {

// Whether the run writes the modem trace (DebugMode "Modem Communication").
enum class ModemTrace { Off, On };

class ModemRun {
 public:
  ModemRun() = default;
  ModemRun(const ModemRun&) = delete;
  ModemRun& operator=(const ModemRun&) = delete;

  // kestrova-ptysim with `args` (a script and its options, or --espa ...) on COM`port`; its output in
  // work under `name`, what it received in `name`.bin (see received()). Fails the test when it names no
  // pseudo-terminal.
  void addPeer(int port, const std::string& name, std::vector<std::string> args) {
    args.insert(args.end(), {"--received", work.file(name + ".bin")});
    const auto pid = runner.start(
        {testBinDir() + "/kestrova-ptysim", args, "", work.file(name + ".out"), work.file(name + ".err")});
    ASSERT_TRUE(pid.ok()) << pid.error().description;
    Peer& peer = peers_.emplace_back(Peer{port, *pid, {}});
    waitUntil(
        [&] {
          const std::string out = TempDir::readFile(work.file(name + ".out"));
          if (out.find('\n') != std::string::npos) peer.pty = out.substr(0, out.find('\n'));
          return !peer.pty.empty();
        },
        kWaitLimit);
    ASSERT_EQ(peer.pty.rfind("/dev/pts/", 0), 0u) << peer.pty << TempDir::readFile(work.file(name + ".err"));
  }
  // addPeer playing tools/sim/scripts/<script> with `options`.
  void addScriptedPeer(int port, const std::string& name, const std::string& script,
                       std::vector<std::string> options = {}) {
    options.insert(options.begin(), testSourceDir() + "/tools/sim/scripts/" + script);
    addPeer(port, name, std::move(options));
  }

  // The database; Kestrova.ini naming every peer's pseudo-terminal; a check every 5 s; the modem on COM3
  // with the further Settings_Modem columns `modemColumns` ("\"Retries\" = 0, ...").
  void makeFolder(const std::string& modemColumns, ModemTrace trace) {
    ASSERT_NO_FATAL_FAILURE(makeDatabase(home));
    std::string ini;
    for (const Peer& p : peers_) {
      const std::string com = "COM" + std::to_string(p.port);
      ini += com + "=" + p.pty + "\r\n" + com + "LINES=none\r\n";
    }
    home.write("Kestrova.ini", ini);
    sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
    if (trace == ModemTrace::On) sql(home, "UPDATE \"Settings_General\" SET \"DebugMode\" = 'Modem Communication'");
    sql(home, "UPDATE \"Settings_Modem\" SET \"CommPort\" = 3, " + modemColumns);
  }

  // Starts KestrovaSrv on the folder, with the further environment entries `env` of its own (as
  // SrvProcess takes them), and fails the test when it did not come up.
  void startServer(std::vector<std::string> env = {}) {
    server.emplace(runner, home, work, std::move(env));
    ASSERT_TRUE(server->started()) << server->events();
  }
  // Waits until `done` holds, then stops the server and ends the peers. Fails the test when `done`
  // never held or the server did not end. The wait is the shared limit, and `schedule` more where what
  // it waits for is due only at a time of the server's own clock (a reading each minute).
  void finishWhen(const std::function<bool()>& done, std::chrono::milliseconds schedule = {}) {
    const bool held = waitUntil(done, kWaitLimit + schedule);
    const bool ended = server->stop();
    for (const Peer& p : peers_) runner.kill(p.pid);  // SIGTERM: the peer writes what it received
    const std::string modem = trace();
    ASSERT_TRUE(held) << server->events() << modem.substr(modem.size() > 4000 ? modem.size() - 4000 : 0);
    ASSERT_TRUE(ended) << server->events();
  }
  // finishWhen the alarm log holds `count` rows.
  void finishWhenAlarms(std::int64_t count) {
    finishWhen([&] { return rows(home, "LogFiles_Alarm") == count; });
  }

  // What the peer `name` received, once finishWhen has ended it.
  std::string received(const std::string& name) const { return TempDir::readFile(work.file(name + ".bin")); }
  std::string trace() const { return home.read("Debug/Modem_Communication.txt"); }

  TempDir home, work;
  SystemClock clock;
  // A peer ended by SIGTERM writes what it received before it exits: it gets the shared limit for that.
  RealProcessRunner runner{clock, kWaitLimit};
  std::optional<SrvProcess> server;

 private:
  struct Peer {
    int port;
    Pid pid;
    std::string pty;
  };
  std::vector<Peer> peers_;
};

}  // namespace kestrova
