// A full check at its largest, through the real check cycle: 300 drop-file lines against 255 support
// groups with 255 receivers in all, each delivery logging its result at once. Every receiver gets its
// alarm (rounds of 100), and the check opens the database and syncs it a bounded number of times,
// counted under the database layer.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "hourly_fixture.h"
#include "server/intake/drop_file.h"
#include "server/runtime/server_db.h"
#include "support/counting_vfs.h"

namespace kestrova::testing {
namespace {

class FullCheckTest : public HourlyTest {
 protected:
  // Receiver r (1 .. 255): 100 of type PhoneMO, 100 PagerNum, 55 PhoneDA.
  static std::string receiverName(int r) { return "R" + std::to_string(r); }
  static std::string_view receiverType(int r) {
    return r <= 100 ? kRecvTypePhoneMO : r <= 200 ? kRecvTypePagerNum : kRecvTypePhoneDA;
  }

  void SetUp() override {
    HourlyTest::SetUp();
    s.delivery.overrides[kRecvTypePhoneDA] = recordSent;
    for (int g = 1; g <= kMaxSupportGroups; ++g) {
      addGroup("Group " + std::to_string(g), {{"NodeName", v("core-sw-" + std::to_string(g % 90 + 10))},
                                              {"RecvName1", v(receiverName(g))},
                                              {"RecvType1", v(std::string(receiverType(g)))}});
      addReceiver(receiverType(g), receiverName(g));
    }
    for (int i = 0; i < EventList::kRows; ++i) {
      const DropFileLine line{"2026-12-14 09:59:58", "2 - Major", "core-sw-" + std::to_string(i % 90 + 10),
                              "%LINK-3-UPDOWN: Interface Gi1/0/" + std::to_string(i % 48) + ", changed state to down"};
      ASSERT_TRUE(appendToDropFile(dir.path(), line).ok());
    }
  }
  // Every connection is closed while the counting layer is still there.
  void TearDown() override { closeServerDb(s); }

  CountingVfs counted;  // installed before any connection of the test is opened
};

TEST_F(FullCheckTest, EveryReceiverGetsItsAlarmWithFewOpensAndSyncs) {
  startAt(2026, 12, 14, 10, 0, 0);
  counted.reset();  // the server's connection is opened by the check
  checkAt(2026, 12, 14, 10, 0, 3);
  EXPECT_LE(counted.databaseOpens(), 10);
  EXPECT_LE(counted.syncs(), 10) << "the event rows in one transaction, the alarm rows of all rounds in one";

  EXPECT_EQ(query("SELECT COUNT(*) FROM \"LogFiles_Event\"")[0][0], "300");
  ASSERT_EQ(deliveredTo().size(), 255u) << "every receiver of every matched group, in rounds of 100";
  std::set<std::string> receivers;
  for (const auto& d : deliveredTo()) receivers.insert(d.substr(0, d.find(':')));
  EXPECT_EQ(receivers.size(), 255u);
  const auto rows = query("SELECT \"Index\" % 10000, \"Receiver\" FROM \"LogFiles_Alarm\" ORDER BY \"Index\"");
  ASSERT_EQ(rows.size(), 255u);
  for (std::size_t i = 1; i < rows.size(); ++i)
    EXPECT_EQ(std::stoi(rows[i][0]), std::stoi(rows[0][0]) + static_cast<int>(i)) << "running numbers without a gap";
  EXPECT_EQ(rows.front()[1], "R1");
  EXPECT_EQ(rows.back()[1], "R255");

  EXPECT_TRUE(errors().empty()) << errors().front();
}

// The alarm log as each delivery finds it: the rows already in LogFiles_Alarm.
std::vector<std::int64_t>& alarmRowsSeen() {
  static std::vector<std::int64_t> seen;
  return seen;
}
void recordSentAndLog(Server& s, Recipient& d) {
  recordSent(s, d);
  const auto db = serverDb(s);
  alarmRowsSeen().push_back(db.ok() && countRows(db->get(), "LogFiles_Alarm").ok()
                                ? *countRows(db->get(), "LogFiles_Alarm")
                                : -1);
}

// The 255 alarm rows of the three rounds go into the log together, in one transaction after the last
// round: no delivery finds a row of an earlier round there yet.
TEST_F(FullCheckTest, TheAlarmRowsOfAllRoundsAreWrittenTogether) {
  alarmRowsSeen().clear();
  s.delivery.overrides[kRecvTypePhoneMO] = recordSentAndLog;
  s.delivery.overrides[kRecvTypePagerNum] = recordSentAndLog;
  s.delivery.overrides[kRecvTypePhoneDA] = recordSentAndLog;
  startAt(2026, 12, 14, 10, 0, 0);
  checkAt(2026, 12, 14, 10, 0, 3);
  ASSERT_EQ(alarmRowsSeen().size(), 255u);
  EXPECT_EQ(std::set<std::int64_t>(alarmRowsSeen().begin(), alarmRowsSeen().end()), std::set<std::int64_t>{0});
  EXPECT_EQ(query("SELECT COUNT(*), MIN(\"Index\" % 10000), MAX(\"Index\" % 10000) FROM \"LogFiles_Alarm\"")[0],
            (std::vector<std::string>{"255", "1", "255"}));
  EXPECT_EQ(query("SELECT \"LogIndexAlarm\" FROM \"Settings_General\"")[0][0], "256");
  EXPECT_TRUE(errors().empty()) << errors().front();
}

}  // namespace
}  // namespace kestrova::testing
