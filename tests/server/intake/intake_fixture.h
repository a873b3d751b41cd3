// A fresh server over a new program folder with a current database, its clock at a chosen moment, and
// helpers that read the log rows and the day counters behind the record sets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/create.h"
#include "db/database.h"
#include "db/recordset.h"
#include "fakes/recording_event_log.h"
#include "server/intake/event_list.h"
#include "server/runtime/server.h"
#include "support/server_test.h"

namespace kestrova {

struct LoggedEvent {
  std::int64_t index{};
  std::string dateAndTime, priority, nodeName, message, eventSource;
  bool operator==(const LoggedEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const LoggedEvent& e) {
  return o << "{" << e.index << ", " << e.dateAndTime << ", " << e.priority << ", " << e.nodeName << ", "
           << e.message << ", " << e.eventSource << "}";
}

inline Event makeEvent(std::string date, std::string priority, std::string name, std::string message,
                       std::string_view source = kSourceLogFile) {
  return Event{std::move(date), std::move(priority), std::move(name), std::move(message), std::string(source)};
}

class IntakeTest : public ServerTest {
 protected:
  void SetUp() override {
    clock.setLocal(2024, 3, 15, 10, 30, 5);
    auto made = createDatabase(dir.path());
    ASSERT_TRUE(made.ok()) << made.error().description;
  }

  Db openDb() {
    auto db = Db::open(dir.path());
    EXPECT_TRUE(db.ok()) << db.error().description;
    return db.ok() ? db.take() : Db{};
  }

  std::int64_t counter(std::string_view column) {
    Db db = openDb();
    auto rs = Recordset::openFirstRow(db, "Settings_General");
    if (!rs.ok()) return -1;
    auto v = rs->integer(column);
    return v.ok() ? *v : -1;
  }
  void setCounter(std::string_view column, std::int64_t value) {
    Db db = openDb();
    auto rs = Recordset::openFirstRow(db, "Settings_General", LockMode::Optimistic);
    ASSERT_TRUE(rs.ok());
    ASSERT_TRUE(rs->setInteger(column, value).ok());
    ASSERT_TRUE(rs->update().ok());
  }

  // LogFiles_Event in the order the rows were added.
  std::vector<LoggedEvent> loggedEvents() {
    Db db = openDb();
    std::vector<LoggedEvent> out;
    auto rs = Recordset::open(db, "LogFiles_Event");
    if (!rs.ok()) {
      ADD_FAILURE() << rs.error().description;
      return out;
    }
    for (; !rs->eof(); rs->moveNext()) {
      LoggedEvent e;
      e.index = rs->integer("Index").valueOr(-1);
      e.dateAndTime = rs->text("DateAndTime").valueOr("?");
      e.priority = rs->text("Priority").valueOr("?");
      e.nodeName = rs->text("NodeName").valueOr("?");
      e.message = rs->text("Message").valueOr("?");
      e.eventSource = rs->text("EventSource").valueOr("?");
      out.push_back(std::move(e));
    }
    return out;
  }

  // Texts of the 107 warnings written so far.
  std::vector<std::string> warnings() const { return texts(EventId::Notice); }

  Server s{clock, log, dir.path()};
};

}  // namespace kestrova
