// The fixture of the stop queue's tests: a program folder with a mail receiver and a group, a server in
// simulated time whose mail deliveries are recorded, and readers of the logs and the queue's files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/loop.h"
#include "platform/snmp/message.h"
#include "platform/snmp/oid.h"
#include "platform/socket.h"
#include "server/app/stop_queue.h"
#include "server/delivery/delivery.h"
#include "support/server_test.h"
#include "support/wait.h"

namespace kestrova::stop_queue_fixture {

namespace fs = std::filesystem;

// What the mail receivers were handed, "name:message" per delivery, and the address of each.
inline std::vector<std::string> gDelivered;
inline std::vector<std::string> gAddresses;

inline void recordDelivery(Server&, Recipient& r) {
  gDelivered.push_back(r.Name + ":" + r.Mess.str());
  gAddresses.push_back(r.Addr);
  r.SendStatusInt = SendStatus::Sent;
  r.SendStatus = "SMTP: Message sent successfully.";
}

// Delivers as recordDelivery does, except the first call: the stop is requested while that mail goes
// out (a mail server that stopped answering), and it ends without reaching its receiver.
inline void stopDuringTheFirst(Server& s, Recipient& r) {
  const bool first = gDelivered.empty();
  gDelivered.push_back(r.Name + ":" + r.Mess.str());
  if (!first) return recordDelivery(s, r);
  s.loop.requestStop();
  (void)stopCutsDelivery(s);
}

inline Recipient mailReceiver(const std::string& name, const std::string& message) {
  Recipient r;
  r.Name = name;
  r.Type = std::string(kRecvTypeMailSMTP);
  r.Addr = name + "@noc.example";
  r.Oper = "Nowhere";
  r.Mess = message;
  return r;
}

inline const snmp::Oid kFanTrap{1, 3, 6, 1, 4, 1, 6813, 99, 7};
inline const snmp::Oid kFanState{1, 3, 6, 1, 4, 1, 6813, 99, 7, 1};

class StopQueueTest : public ServerTest {
 protected:
  StopQueueTest() {
    clock.setLocal(2026, 12, 14, 9, 41, 7);
    gDelivered.clear();
    gAddresses.clear();
  }

  // A program folder whose agent, trap receiver and syslog listeners (1 UDP, 2 TCP) open on 127.0.0.1 at
  // ports the system chooses, with a check every 30 s, the fan trap's definition, and the group Core
  // that tells Mia of every event of a core-* node.
  void makeFolder() {
    makeDatabase(dir);
    sql(dir, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\"='127.0.0.1', \"UdpPort\"=0");
    sql(dir, "UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\"=-1, \"IpAddress\"='127.0.0.1', \"UdpPort\"=0, "
             "\"Community\"='public', \"SkipTrapsNotDef\"=0");
    sql(dir, "UPDATE \"Event_SysLog\" SET \"Enabled1\"=-1, \"Protocol1\"='UDP', \"IpAddress1\"='127.0.0.1', "
             "\"ListeningPort1\"=0, \"Enabled2\"=-1, \"Protocol2\"='TCP', \"IpAddress2\"='127.0.0.1', \"ListeningPort2\"=0");
    sql(dir, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\"=30");
    sql(dir, "INSERT INTO \"Event_SNMP_MibTrap\" (\"TrapOid\", \"TrapName\", \"LogEvent\", \"Priority\", \"NodeName\", "
             "\"Message\") VALUES ('1.3.6.1.4.1.6813.99.7', 'fanTrap', -1, '2 - Major', 'core-fan', 'fan $1')");
    sql(dir, "INSERT INTO \"Recv_Mail_SMTP\" (\"Name\", \"Enabled\", \"MailAddress\", \"MailServer1\", "
             "\"UseMailServer2\", \"MailServer2\", \"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", "
             "\"DutyTimeFri\", \"DutyTimeSat\", \"DutyTimeSun\") VALUES ('Mia', -1, 'mia@noc.example', 'Nowhere', 0, '', " +
                 dutyAllWeekSql() + ")");
    addSupportGroup(dir, "Core", {{"Mia", "MailSMTP"}});
  }

  // The folder of makeFolder() anew, whatever the one before held.
  void freshFolder() {
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    makeFolder();
  }

  // A server on the test's loop (or `on`) whose mail deliveries are recorded.
  std::unique_ptr<Server> makeServer() { return makeServer(loop); }
  std::unique_ptr<Server> makeServer(Loop& on) {
    auto s = std::make_unique<Server>(clock, log, dir.path(), on);
    s->delivery.overrides[kRecvTypeMailSMTP] = recordDelivery;
    return s;
  }

  // Serves the loop in simulated time until `done` holds; whether it did.
  bool pump(const std::function<bool()>& done) { return waitUntil(done, kWaitLimit, [&] { loop.runOnce(10); }); }
  // Runs the server's loop until its first check has ended.
  bool firstCheck(Server& s) {
    return waitUntil([&] { return s.cycle.CheckNumber >= 1 && !s.cycle.CheckRunning; }, kWaitLimit,
                     [&] { s.loop.runOnce(1000); });
  }
  // Runs the server's loop until the check after those it has run has ended.
  bool nextCheck(Server& s) {
    const std::uint64_t after = s.cycle.CheckNumber;
    return waitUntil([&] { return s.cycle.CheckNumber > after && !s.cycle.CheckRunning; }, kWaitLimit,
                     [&] { s.loop.runOnce(1000); });
  }
  // "receiver|status|status text|message" of every alarm-log row, in the order written.
  std::vector<std::string> alarmRows() const {
    return column0(dir.path() / "Kestrova.mdb",
                   "SELECT \"Receiver\" || '|' || \"SendStatusInt\" || '|' || \"SendStatus\" || '|' || \"Message\" "
                   "FROM \"LogFiles_Alarm\" ORDER BY rowid");
  }

  // "time|priority|node|message|source" of every logged event, in the order logged.
  std::vector<std::string> logged() const {
    return column0(dir.path() / "Kestrova.mdb",
                   "SELECT \"DateAndTime\" || '|' || \"Priority\" || '|' || \"NodeName\" || '|' || \"Message\" || '|' || "
                   "\"EventSource\" FROM \"LogFiles_Event\" ORDER BY rowid");
  }
  // The entries set aside under Backup (their names, wherever they lie there), and of what type.
  std::vector<std::pair<std::string, fs::file_type>> setAside() const { return setAsideEntries(dir); }
  bool fileThere(const std::string& name) const { return fs::exists(dir.path() / name); }
  // A queue file as a stop writes it: the server's own, readable and writable by it alone.
  void writeQueue(const std::string& name, std::string_view text) const {
    dir.write(name, text);
    fs::permissions(dir.path() / name, fs::perms::owner_read | fs::perms::owner_write);
  }
  // The names in the program folder that begin with "Stop_Queue".
  std::vector<std::string> queueFiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with("Stop_Queue")) out.push_back(e.path().filename().string());
    return out;
  }
  // Sends the fan trap ("failed") from `sender` to the server's trap receiver on 127.0.0.1.
  static void sendFanTrap(UdpSocket& sender, Server& s) {
    const auto trap = snmp::encodeMessage(
        snmp::makeTrapV2("public", 1, 500, kFanTrap, {{kFanState, snmp::Value::octetString("failed")}}));
    ASSERT_TRUE(trap.ok());
    ASSERT_TRUE(sender.sendTo({reinterpret_cast<const char*>(trap->data()), trap->size()},
                              {"127.0.0.1", s.traps.snmpManager.localEndpoint()->port})
                    .ok());
  }
  bool logHas(EventId id, const std::string& text) const {
    for (const auto& t : texts(id))
      if (t == text) return true;
    return false;
  }

  Loop loop{clock, simulatedTime(clock, 0)};
};

}  // namespace kestrova::stop_queue_fixture
