// The distribution fixture with what the hourly jobs' tests share: SQL statements on the test
// database, a recording delivery routine, and the real check cycle run at chosen moments.
#pragma once

#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "distribution_fixture.h"
#include "platform/snmp/message.h"
#include "platform/socket.h"
#include "server/app/check_cycle.h"
#include "trap_peers.h"

namespace kestrova::testing {

// "<name>:<message>" of every delivery the recording routines were handed, in order.
inline std::vector<std::string>& deliveredTo() {
  static std::vector<std::string> calls;
  return calls;
}
inline void recordSent(Server&, Recipient& d) {
  deliveredTo().push_back(d.Name + ":" + d.Mess.str());
  d.SendStatusInt = SendStatus::Sent;
  d.SendStatus = "MO-SMS: Message sent.";
}
inline void recordFailed(Server&, Recipient& d) {
  deliveredTo().push_back(d.Name + ":" + d.Mess.str());
  d.SendStatusInt = SendStatus::Failed;
  d.SendStatus = "MO-SMS: Error when sending.";
}

class HourlyTest : public DistributionTest {
 protected:
  void SetUp() override {
    DistributionTest::SetUp();
    deliveredTo().clear();
    s.delivery.overrides[kRecvTypePhoneMO] = recordSent;
    s.delivery.overrides[kRecvTypePagerNum] = recordSent;
  }

  void exec(const std::string& sql) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "Kestrova.mdb").c_str(), &h), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << "\n" << sql;
    sqlite3_free(message);
    sqlite3_close(h);
  }

  // The server as its start sequence leaves it at this moment, with a check at every tick.
  void startAt(int y, int mo, int d, int h, int mi, int sec) {
    s.settings.CheckInterval = 5;
    clock.setLocal(y, mo, d, h, mi, sec);
    resetCycle(s);
  }
  // One check at this moment.
  void checkAt(int y, int mo, int d, int h, int mi, int sec) {
    clock.setLocal(y, mo, d, h, mi, sec);
    timer1(s);
  }

  std::vector<std::vector<std::string>> alarmRows() {
    return query("SELECT \"Receiver\", \"Message\", \"SendStatusInt\", \"SendType\" FROM \"LogFiles_Alarm\" "
                 "ORDER BY rowid");
  }
  // Result traps to a manager socket, and the varbinds of every trap waiting there.
  void forwardTrapsToManager() {
    ASSERT_NE(manager.port(), 0);
    forwardResultTrapsTo(manager.port());
  }
  std::vector<std::vector<snmp::VarBind>> trapsReceived() { return manager.received(100, 100); }

  int bufferedRows() const {
    int n = 0;
    for (const auto& r : s.distribution.Buffer.rows) n += r.inUse() ? 1 : 0;
    return n;
  }

  TrapManager manager;
};

}  // namespace kestrova::testing
