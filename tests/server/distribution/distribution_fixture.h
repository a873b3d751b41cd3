// A fresh program folder with a new database and a server on a manual clock (Monday 14 December 2026,
// 10:00), with helpers that add support groups, receivers and events and read back rows and files.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/create.h"
#include "db/database.h"
#include "db/vocabulary.h"
#include "db/recordset.h"
#include "fakes/manual_clock.h"
#include "fakes/recording_event_log.h"
#include "platform/loop.h"
#include "server/delivery/delivery.h"
#include "server/runtime/server.h"
#include "support/server_test.h"

namespace kestrova::testing {

using Columns = std::vector<std::pair<std::string, Value>>;

inline Value v(const char* t) { return Value{std::string(t)}; }
inline Value v(std::string t) { return Value{std::move(t)}; }
inline Value v(std::int64_t n) { return Value{n}; }
inline Value v(int n) { return Value{std::int64_t{n}}; }
inline Value v(bool b) { return Value{std::int64_t{b ? -1 : 0}}; }

inline constexpr std::int64_t kAllDay = kDutyAllDay;

class DistributionTest : public ServerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(createDatabase(dir.path()).ok());
    clock.setLocal(2026, 12, 14, 10, 0, 0);  // a Monday
    s.settings.DebugMode = "No Debug";
    s.cycle.LastHour = 10;
    s.cycle.StartTime = clock.now();
    s.cycle.LastAlarmID = 900;
    // Alarm texts carry the message only, unless a test says otherwise.
    setCheckInterval({{"SendDate", v(false)}, {"SendTime", v(false)}, {"SendNodeName", v(false)},
                      {"SendPriority", v(false)}, {"SendMessage", v(true)}, {"SendMessageMaxChar", v(800)}});
  }

  Db db() {
    auto d = Db::open(dir.path());
    EXPECT_TRUE(d.ok());
    return d.take();
  }

  // A row of `table` with `defaults`, each replaced by the column of the same name in `overrides`.
  void addRow(std::string_view table, const Columns& defaults, const Columns& overrides) {
    std::map<std::string, Value> merged;
    for (const auto& [c, val] : defaults) merged[c] = val;
    for (const auto& [c, val] : overrides) merged[c] = val;
    std::vector<std::pair<std::string_view, Value>> values;
    for (const auto& [c, val] : merged) values.emplace_back(c, val);
    Db d = db();
    auto r = appendRow(d, table, values);
    ASSERT_TRUE(r.ok()) << table << ": " << r.error().description;
  }

  // An enabled group on duty all week that takes every priority, node and message.
  void addGroup(const std::string& name, const Columns& overrides = {}) {
    Columns defaults{{"Name", v(name)}, {"Enabled", v(true)}, {"Priority", v("5 - Normal")},
                     {"PrioritySearch", v("<=")}, {"NodeName", v("*")}, {"Message", v("*")}};
    for (const auto day : kDutyColumns) defaults.emplace_back(std::string(day), v(kAllDay));
    addRow("SuppGrp_Perm", defaults, overrides);
  }

  // An enabled receiver on duty all week.
  void addReceiver(std::string_view type, const std::string& name, const Columns& overrides = {}) {
    Columns defaults{{"Name", v(name)}, {"Enabled", v(true)}};
    for (const auto day : kDutyColumns) defaults.emplace_back(std::string(day), v(kAllDay));
    if (type == kRecvTypePhoneDA || type == kRecvTypePhoneMO) {
      defaults.emplace_back("PhoneNumber", v("+41790000" + name));
      defaults.emplace_back("Operator", v("Op-" + name));
    } else if (type == kRecvTypePagerAlfa || type == kRecvTypePagerNum) {
      defaults.emplace_back("PagerNumber", v("07" + name));
      if (type == kRecvTypePagerAlfa) defaults.emplace_back("Operator", v("Op-" + name));
    } else if (type == kRecvTypeMailSMTP) {
      defaults.emplace_back("MailAddress", v(name + "@example.com"));
      defaults.emplace_back("MailServer1", v("mail1"));
    } else {
      defaults.emplace_back("WinAddress", v(name));
    }
    addRow(receiverTable(type), defaults, overrides);
  }

  void setCheckInterval(const Columns& values) { setFirstRow("Event_CheckInterval", values); }
  // Result traps to a manager on 127.0.0.1 with the community "nms".
  void forwardResultTrapsTo(std::uint16_t port, const std::string& protocol = "SNMPv1 Trap", bool on = true) {
    setCheckInterval({{"ForwardSendStatusAsTrap", v(on)}, {"TrapIpAddress", v("127.0.0.1")},
                      {"TrapUdpPort", v(static_cast<int>(port))}, {"TrapCommunity", v("nms")},
                      {"TrapProtocol", v(protocol)}});
  }
  void setFirstRow(std::string_view table, const Columns& values) {
    Db d = db();
    auto rs = Recordset::openFirstRow(d, table, LockMode::Optimistic);
    ASSERT_TRUE(rs.ok());
    for (const auto& [c, val] : values) ASSERT_TRUE(rs->setValue(c, val).ok()) << c;
    ASSERT_TRUE(rs->update().ok());
  }

  void addEvent(const std::string& priority, const std::string& node, const std::string& message,
                const std::string& when = "2026-12-14 09:59:58") {
    s.events.append(Event{when, priority, node, message, "Log File"});
  }
  void clearEvents() { s.events.clear(); }

  static constexpr int kReaderBusyMs = 10000;
  // Every row of a query, each column as text ("<null>" for Null).
  std::vector<std::vector<std::string>> query(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3* h = nullptr;
    sqlite3_open_v2((dir.path() / "Kestrova.mdb").c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
    // A lock the server's connections hold a moment (a checkpoint, the recovery after an I/O error) is
    // waited for, as the server's own connections wait.
    sqlite3_busy_timeout(h, kReaderBusyMs);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(h);
    while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* t = sqlite3_column_text(st, i);
        row.emplace_back(t ? reinterpret_cast<const char*>(t) : "<null>");
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return out;
  }

  std::string file(const std::string& name) const { return dir.read(name); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir.path() / name); }
  // Waits pass in simulated time on the monotonic clock, so the rows keep the moments the tests set; a
  // test that waits for a real peer gives each pass its real time too.
  bool realTimeWaits = false;
  Loop loop{clock, [this](std::chrono::milliseconds d) {
              clock.advanceMonotonic(d);
              if (realTimeWaits) std::this_thread::sleep_for(d);
            }};
  Server s{clock, log, dir.path(), loop};
};

}  // namespace kestrova::testing
