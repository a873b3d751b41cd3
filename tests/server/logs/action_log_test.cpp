// The action log writer: the row, its daily index and the day's counter.
#include "server/logs/action_log.h"

#include <gtest/gtest.h>

#include "server/distribution/distribution_fixture.h"

namespace kestrova::testing {
namespace {

class ActionLogTest : public DistributionTest {
 protected:
  std::vector<std::vector<std::string>> rows() {
    return query("SELECT \"Indexx\", \"DateAndTime\", \"AlarmID\", \"Receiver\", \"AckStatus\", \"AckInfo\" "
                 "FROM \"LogFiles_ReqAck\" ORDER BY rowid");
  }
  std::string counter() { return query("SELECT \"LogIndexReqAck\" FROM \"Settings_General\"")[0][0]; }
};

TEST_F(ActionLogTest, RowIndexAndCounter) {
  struct Case {
    const char* name;
    int day, hour, minute, lastHour, counterBefore;
    std::string info;
    std::vector<std::vector<std::string>> rows;  // empty: no row
    std::string counterAfter;
  };
  const std::string info250 = std::string(200, 'a') + std::string(50, 'b');
  const Case cases[] = {
      {"first of the day", 9, 14, 0, 14, 1, "on site",
       {{"301090001", "2023-01-09 14:00:00", "905", "Ops", "2", "on site"}}, "2"},
      {"00:20 before the hourly step numbers by the day before", 10, 0, 20, 23, 7, "on site",
       {{"301090007", "2023-01-10 00:20:00", "905", "Ops", "2", "on site"}}, "8"},
      {"the 3000th row of a day", 9, 14, 0, 14, 3000, "on site",
       {{"301093000", "2023-01-09 14:00:00", "905", "Ops", "2", "on site"}}, "3001"},
      {"no row past 3000, the counter goes on", 9, 14, 0, 14, 3001, "on site", {}, "3002"},
      {"a counter past 16 bits goes on too", 9, 14, 0, 14, 40000, "on site", {}, "40001"},
      {"information cut to 200 characters", 9, 14, 0, 14, 1, info250,
       {{"301090001", "2023-01-09 14:00:00", "905", "Ops", "2", std::string(200, 'a')}}, "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db().exec("DELETE FROM \"LogFiles_ReqAck\"").ok());
    setFirstRow("Settings_General", {{"LogIndexReqAck", v(c.counterBefore)}});
    clock.setLocal(2023, 1, c.day, c.hour, c.minute);
    s.cycle.LastHour = c.lastHour;
    s.cycle.LogsChanged = false;

    UpdateReqAckLog(s, 905, "Ops", 2, c.info);

    EXPECT_EQ(rows(), c.rows);
    EXPECT_EQ(counter(), c.counterAfter);
    EXPECT_EQ(s.cycle.LogsChanged, !c.rows.empty());
  }
  EXPECT_TRUE(errors().empty()) << errors().front();
}

TEST_F(ActionLogTest, ARowThatCannotBeStoredLeavesTheCounter) {
  setFirstRow("Settings_General", {{"LogIndexReqAck", v(5)}});
  UpdateReqAckLog(s, 905, std::string(101, 'r'), 1, " ");
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(counter(), "5") << "the number is not used up by a row that was never written";
  EXPECT_FALSE(s.cycle.LogsChanged);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("(Module: UpdateReqAckLog)"), std::string::npos) << errors()[0];
}

}  // namespace
}  // namespace kestrova::testing
