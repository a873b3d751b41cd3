// ProcessTestMessage over a real database, a real mail server and a recording phone routine: each
// result read back from the alarm log and from the result trap a plain manager socket receives.
#include "server/distribution/receiver_test_message.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/delivery/delivery_fixture.h"
#include "server/distribution/result_traps.h"
#include "timed_server_fixture.h"
#include "trap_peers.h"

namespace kestrova::testing {
namespace {

// What the recording mobile-phone routine was handed, one entry per call.
std::vector<std::string> gDevices;

void recordPhoneMo(Server&, Recipient& d) {
  gDevices.push_back(d.Type + " " + d.Oper + " " + d.Addr);
  d.SendStatusInt = SendStatus::Sent;
  d.SendStatus = "MO-SMS ok";
}

class ReceiverTestMessageTest : public TimedServerTest {
 protected:
  void SetUp() override {
    TimedServerTest::SetUp();
    gDevices.clear();
    srv.delivery.overrides[kRecvTypePhoneMO] = recordPhoneMo;
    ASSERT_NE(manager.port(), 0);
    forwardResultTrapsTo(manager.port());
  }
  void addTest(const std::string& name, const std::string& type, const std::string& address,
               const std::string& oper, const std::string& message) {
    addRow("Receiver_Test", {},
           {{"Name", v(name)}, {"Type", v(type)}, {"Address", v(address)}, {"Operator", v(oper)},
            {"Message", v(message)}});
  }
  std::vector<std::vector<std::string>> alarmRows() {
    return query("SELECT \"Receiver\", \"Message\", \"SendStatusInt\", \"SendStatus\", \"SendType\" "
                 "FROM \"LogFiles_Alarm\" ORDER BY rowid");
  }

  TrapManager manager;
};

TEST_F(ReceiverTestMessageTest, EveryRowIsDeliveredByItsTypeLoggedForwardedAndDeleted) {
  SmtpSink sink(runner, {});
  ASSERT_NE(sink.port(), 0) << sink.stderrText();
  addRow("Settings_Mail_SMTP", {},
         {{"Name", v("Main")}, {"HostAddress", v("127.0.0.1")}, {"MailPort", v(static_cast<int>(sink.port()))},
          {"SenderAddress", v("kestrova@noc.example")}, {"Retries", v(0)}});
  addTest("Duty mail", "MailSMTP", "duty@noc.example", "Main;Nobody", "Test>>from Kestrova");
  addTest("", "MailSMTP", "skipped@noc.example", "Main", "stays");
  addTest("Duty phone", "PhoneMO", "+4711", "GSM", "Test from Kestrova");
  addTest("Old fax", "Fax", "1", "x", "Test from Kestrova");
  addTest("Duty pager", "PagerAlfa", "0791", "Paging", "Test from Kestrova");

  ProcessTestMessage(srv);

  const std::string mailSent = "SMTP: Message sent successfully.";
  const std::string noOperator = "OPERATOR: Paging not found in database.";
  EXPECT_EQ(alarmRows(), (std::vector<std::vector<std::string>>{
                             {"Duty mail", "Test>>from Kestrova", "1", mailSent, "MailSMTP"},
                             {"Duty phone", "Test from Kestrova", "1", "MO-SMS ok", "PhoneMO"},
                             // a type outside the six: not the previous row's result
                             {"Old fax", "Test from Kestrova", "0", "", "Fax"},
                             // the delivery table's routine for the type
                             {"Duty pager", "Test from Kestrova", "3", noOperator, "PagerAlfa"},
                         }));
  // The trap carries the text as stored, not as the mail routine rewrote it.
  EXPECT_EQ(manager.received(), (std::vector<std::vector<snmp::VarBind>>{
                                    sendStatusVarBinds("Duty mail", "Test>>from Kestrova", "MailSMTP", 1, mailSent),
                                    sendStatusVarBinds("Duty phone", "Test from Kestrova", "PhoneMO", 1, "MO-SMS ok"),
                                    sendStatusVarBinds("Old fax", "Test from Kestrova", "Fax", 0, ""),
                                    sendStatusVarBinds("Duty pager", "Test from Kestrova", "PagerAlfa", 3, noOperator),
                                }));
  EXPECT_EQ(gDevices, std::vector<std::string>{"PhoneMO GSM +4711"});

  auto m = sink.mail(1);
  EXPECT_EQ(m["rcpt_to"], "duty@noc.example");
  std::string body = m["body"];
  std::erase(body, '\r');
  EXPECT_EQ(body, "Test\nfrom Kestrova\n");
  EXPECT_EQ(query("SELECT \"Message\" FROM \"Receiver_Test\""), (std::vector<std::vector<std::string>>{{"stays"}}))
      << "only the row without a name stays";
  EXPECT_TRUE(errors().empty()) << errors().front();
}

// A stop requested before the test's turn: the test is not sent, its row is logged as not sent and
// deleted, and the test is kept, as it was written, for the next start like any delivery the stop kept.
TEST_F(ReceiverTestMessageTest, AStopKeepsATestNotYetSentForTheNextStart) {
  addTest("Duty phone", "PhoneMO", "+4711", "GSM", "Test>>from Kestrova");
  simLoop.requestStop();
  ProcessTestMessage(srv);
  EXPECT_TRUE(gDevices.empty());
  EXPECT_EQ(alarmRows(), (std::vector<std::vector<std::string>>{
                             {"Duty phone", "Test>>from Kestrova", "0", std::string(kTextNotSentAtStop), "PhoneMO"}}));
  ASSERT_EQ(srv.delivery.keptAtStop.size(), 1u);
  const Recipient& kept = srv.delivery.keptAtStop[0];
  EXPECT_EQ(kept.Name + "|" + kept.Type + "|" + kept.Addr + "|" + kept.Oper + "|" + kept.Mess.str(),
            "Duty phone|PhoneMO|+4711|GSM|Test>>from Kestrova");
  EXPECT_TRUE(query("SELECT \"Name\" FROM \"Receiver_Test\"").empty());
}

TEST_F(ReceiverTestMessageTest, DatabaseTroubleGoesToTheErrorTail) {
  addTest("Duty", "Fax", "1", "x", "y");
  std::filesystem::remove(dir.path() / "Kestrova.mdb");
  ProcessTestMessage(srv);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("(Module: ProcessTestMessage)"), std::string::npos) << errors()[0];
  EXPECT_TRUE(manager.received(100).empty()) << "nothing delivered, nothing forwarded";
}

}  // namespace
}  // namespace kestrova::testing
