// ProcessTestMessage over a real database, a real mail server, a recording phone routine and recording
// distribution services.
#include "server/delivery/test_message.h"

#include "delivery_fixture.h"
#include "server/delivery/delivery.h"

namespace kestrova::testing {
namespace {

// What the recording mobile-phone routine was handed, one entry per call.
std::vector<std::string> gDevices;

// Stands in for the real phone routine. It sets status and text as a sender would, so the test can
// follow both into the logged result. It has no fixture to write to, hence the list at file level.
void recordPhoneMo(Server&, Delivery& d) {
  gDevices.push_back(d.type + " " + d.oper + " " + d.address);
  d.status = SendStatus::Sent;
  d.statusText = "MO-SMS ok";
}

class TestMessageTest : public DeliveryTest {
 protected:
  void SetUp() override {
    DeliveryTest::SetUp();
    // The result is copied at the moment of the call, so each entry keeps the values of its own
    // row even when the next row changes the server's state.
    s.delivery.services.logTestResult = [this](Server& srv) { logged.push_back(srv.distribution.Test); };
    s.delivery.services.forwardTestResult = [this](Server&) { ++forwarded; };
  }
  // A failed ASSERT leaves only this helper: the test is marked as failed but goes on without the
  // row.
  void addTest(const std::string& name, const std::string& type, const std::string& address,
               const std::string& oper, const std::string& message) {
    auto r = addRow(dir.path(), "Receiver_Test",
                    {{"Name", name}, {"Type", type}, {"Address", address}, {"Operator", oper}, {"Message", message}});
    ASSERT_TRUE(r.ok()) << r.error().description;
  }
  std::vector<TestMessageResult> logged;
  int forwarded{0};
};

// Four of the five rows are handled, and the results are expected in the order in which the rows
// were added. The row without a name gives no log entry and stays in the table.
TEST_F(TestMessageTest, EveryRowIsDeliveredByItsTypeLoggedForwardedAndDeleted) {
  SmtpSink sink(runner, {});
  ASSERT_NE(sink.port(), 0) << sink.stderrText();
  ASSERT_TRUE(addRow(dir.path(), "Settings_Mail_SMTP",
                     {{"Name", std::string("Main")},
                      {"HostAddress", std::string("127.0.0.1")},
                      {"MailPort", std::int64_t{sink.port()}},
                      {"SenderAddress", std::string("kestrova@noc.example")},
                      {"Retries", std::int64_t{0}}})
                  .ok());
  // The list outlives a single test, so it is emptied before use.
  gDevices.clear();
  s.delivery.overrides.PhoneMO = recordPhoneMo;
  // The operator field holds two names, of which this test sets up only "Main"; the mail must
  // still go out through that one.
  addTest("Duty mail", "MailSMTP", "duty@noc.example", "Main;Nobody", "Test>>from Kestrova");
  addTest("", "MailSMTP", "skipped@noc.example", "Main", "stays");
  addTest("Duty phone", "PhoneMO", "+4711", "GSM", "Test from Kestrova");
  // Its place behind the phone row matters: that row ends with a status and a text, so a result
  // carried over would show up here.
  addTest("Old fax", "Fax", "1", "x", "Test from Kestrova");
  // No override is set for this type, so the regular routine runs and fails because the operator
  // "Paging" does not exist.
  addTest("Duty pager", "PagerAlfa", "0791", "Paging", "Test from Kestrova");

  ProcessTestMessage(s);

  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(forwarded, 4);
  EXPECT_EQ(logged[0].TestRecvName, "Duty mail");
  EXPECT_EQ(logged[0].TestRecvMess, "Test>>from Kestrova") << "the text as stored, not as delivered";
  EXPECT_EQ(logged[0].TestRecvType, "MailSMTP");
  EXPECT_EQ(logged[0].TestRecvSendStatusInt, "1");
  EXPECT_EQ(logged[0].TestRecvSendStatus, "SMTP: Message sent successfully.");
  EXPECT_EQ(logged[1].TestRecvSendStatus, "MO-SMS ok");
  EXPECT_EQ(gDevices, std::vector<std::string>{"PhoneMO GSM +4711"});
  EXPECT_EQ(logged[2].TestRecvName, "Old fax");
  EXPECT_EQ(logged[2].TestRecvSendStatusInt, "0") << "not the previous row's result";
  EXPECT_EQ(logged[2].TestRecvSendStatus, "");
  EXPECT_EQ(logged[3].TestRecvSendStatusInt, "3") << "the delivery table's routine for the type";
  EXPECT_EQ(logged[3].TestRecvSendStatus, "OPERATOR: Paging not found in database.");

  auto m = sink.mail(1);
  EXPECT_EQ(m["rcpt_to"], "duty@noc.example");
  std::string body = m["body"];
  // Mail lines end in CR LF. Without the CRs the comparison shows just the line break that ">>"
  // has become.
  std::erase(body, '\r');
  EXPECT_EQ(body, "Test\nfrom Kestrova\n");
  EXPECT_EQ(rowCount(dir.path(), "Receiver_Test"), 1u) << "only the row without a name stays";
}

// The file is removed only after the row is in, so the error comes from ProcessTestMessage and not
// from adding the row. Nothing may be logged as a test result in that case.
TEST_F(TestMessageTest, DatabaseTroubleGoesToTheErrorTail) {
  addTest("Duty", "Fax", "1", "x", "y");
  std::filesystem::remove(dir.path() / "Kestrova.mdb");
  ProcessTestMessage(s);
  ASSERT_EQ(log.withId(EventId::ProcError).size(), 1u);
  EXPECT_NE(log.entries[0].text.find("(Module: ProcessTestMessage)"), std::string::npos) << log.entries[0].text;
  EXPECT_TRUE(logged.empty());
}

}  // namespace
}  // namespace kestrova::testing
