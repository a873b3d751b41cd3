// The running server from an event to its delivery result: a VexaLog line matches a support group with
// an on-duty receiver; the check writes the Filter_Process trace with the support-group and send-list
// dumps, and one LogFiles_Alarm row.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/srv_process.h"

namespace kestrova {
namespace {

TEST(DistributionEndToEnd, VexaLogLineBecomesAnAlarmLogRow) {
  TempDir home, work;
  makeDatabase(home);
  const std::string allDay = "16777215";
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
  sql(home, "UPDATE \"Settings_General\" SET \"DebugMode\" = 'Filter Process'");
  sql(home, "INSERT INTO \"SuppGrp_Perm\" (\"Name\", \"Enabled\", \"Priority\", \"PrioritySearch\", \"NodeName\", "
            "\"NodeNameSearch\", \"Message\", \"MessageSearch\", \"RecvName1\", \"RecvType1\", \"RecvName2\", \"RecvType2\", "
            "\"RecvName3\", \"RecvType3\", \"RecvName4\", \"RecvType4\", \"RecvName5\", \"RecvType5\", "
            "\"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", \"DutyTimeFri\", \"DutyTimeSat\", "
            "\"DutyTimeSun\") VALUES ('Network', -1, '3 - Minor', '<=', 'core-*', '=', '*', '=', 'Anna', 'PhoneMO', "
            "'None', 'None', 'None', 'None', 'None', 'None', 'None', 'None', " +
                allDay + ", " + allDay + ", " + allDay + ", " + allDay + ", " + allDay + ", " + allDay + ", " + allDay + ")");
  sql(home, "INSERT INTO \"Recv_Phone_MO\" (\"Name\", \"Enabled\", \"PhoneNumber\", \"Operator\", \"BufferMessages\", "
            "\"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", \"DutyTimeFri\", \"DutyTimeSat\", "
            "\"DutyTimeSun\") VALUES ('Anna', -1, '+41790000001', 'GSM', 0, " +
                allDay + ", " + allDay + ", " + allDay + ", " + allDay + ", " + allDay + ", " + allDay + ", " + allDay + ")");

  SystemClock clock;
  RealProcessRunner runner{clock};
  SrvProcess server(runner, home, work);
  ASSERT_TRUE(server.started()) << server.events();
  EXPECT_EQ(server.dropEvent("1 - Critical", "core-sw-07", "link down"), 0);
  const bool logged = server.waitForRows("LogFiles_Alarm", 1);
  const bool ended = server.stop();
  ASSERT_TRUE(logged) << server.events() << " events logged: " << rows(home, "LogFiles_Event")
                      << " drop file: " << home.read("Event.log") << " trace: " << home.read("Debug/Filter_Process.txt")
                      << " timer: " << home.read("Debug/Timer1.txt");
  ASSERT_TRUE(ended);

  const std::string trace = home.read("Debug/Filter_Process.txt");
  EXPECT_NE(trace.find(" ***** Support Groups *****\r\n\r\nSuppGrpName(1)=Network\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" ***** Send List *****\r\n\r\nRecvName(1)=Anna\r\nRecvType(1)=PhoneMO\r\n"
                       "RecvAddr(1)=+41790000001\r\nRecvOper(1)=GSM\r\n"),
            std::string::npos)
      << trace;
  auto db = Db::open(home.path());
  ASSERT_TRUE(db.ok());
  auto rs = Recordset::open(*db, "LogFiles_Alarm");
  ASSERT_TRUE(rs.ok());
  EXPECT_EQ(*rs->text("Receiver"), "Anna");
  EXPECT_NE(rs->text("Message")->find("link down"), std::string::npos);
  EXPECT_EQ(*rs->integer("SendStatusInt"), 3) << "no GSM delivery yet: failed, never sent";
  EXPECT_EQ(*rs->text("SendType"), "PhoneMO");
}

}  // namespace
}  // namespace kestrova
