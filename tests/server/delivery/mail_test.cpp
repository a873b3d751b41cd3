// SendMailSMTP against a real mail server on 127.0.0.1 (aiosmtpd), which decodes what arrives.
#include "server/delivery/mail.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "delivery_fixture.h"
#include "server/delivery/delivery.h"
#include "server/delivery/mail_message.h"
#include "server/runtime/trace.h"

namespace kestrova::testing {
namespace {

class MailTest : public DeliveryTest {
 protected:
  // A mail server record; `extra` overrides or adds columns.
  void addServer(const std::string& name, const std::string& host, int port, std::vector<Cell> extra = {}) {
    std::vector<Cell> cells = {{"Name", name},
                               {"HostAddress", host},
                               {"MailPort", std::int64_t{port}},
                               {"SenderAddress", std::string("kestrova@noc.example")},
                               {"MailSubject", std::string("Kestrova Alarm")},
                               {"Importance", std::string("High")},
                               {"MaxChar", std::int64_t{2000}},
                               {"CharSet", std::string("ISO-8859-1")},
                               {"TimeOut", std::int64_t{10}},
                               {"Retries", std::int64_t{0}}};
    cells.insert(cells.end(), extra.begin(), extra.end());
    auto r = addRow(dir.path(), "Settings_Mail_SMTP", cells);
    ASSERT_TRUE(r.ok()) << r.error().description;
  }

  struct Sent {
    SendStatus status{};
    std::string text, message;
  };
  Sent send(const std::string& servers, std::string message, const std::string& name = "Duty Room",
            const std::string& address = "duty@noc.example") {
    Recipient d{.Name = name, .Type = "MailSMTP", .Addr = address, .Oper = servers,
                .Mess = std::move(message), .SendStatus = "untouched"};
    SendMailSMTP(s, d);
    return {d.SendStatusInt, d.SendStatus, d.Mess};
  }
  std::string traceText() const { return TempDir::readFile(dir.file("Debug/SendMailSMTP.txt")); }
};

std::string withoutCr(std::string s) {
  std::erase(s, '\r');
  return s;
}

TEST_F(MailTest, MailArrivesWithSenderSubjectImportanceAndBody) {
  SmtpSink sink(runner, {});
  ASSERT_NE(sink.port(), 0) << sink.stderrText();
  addServer("Main", "127.0.0.1", sink.port(),
            {{"MailSubject", std::string("The Message (max 100 chr)")}, {"Importance", std::string("Low")}});

  const Sent r = send("Main", "Disk full on nodé A>>Link down on B", "Duty Room Ü");
  EXPECT_EQ(r.status, SendStatus::Sent);
  EXPECT_EQ(r.text, "SMTP: Message sent successfully.");
  EXPECT_EQ(r.message, "Disk full on nodé A\r\nLink down on B") << "the caller's variable holds the CR LF form";
  EXPECT_EQ(simulated(), 1000ms) << "one second's pause after the attempt";
  EXPECT_EQ(s.cycle.ActivityCode, Activity::HandOver);
  EXPECT_EQ(s.cycle.ActivityText, "Sending mail to Duty Room Ü");

  auto m = sink.mail(1);
  EXPECT_EQ(m["mail_from"], "kestrova@noc.example");
  EXPECT_EQ(m["rcpt_to"], "duty@noc.example");
  EXPECT_EQ(m["to"], "Duty Room Ü <duty@noc.example>");
  EXPECT_EQ(m["subject"], "Disk full on nodé A>>Link down on B") << "the subject keeps the >> mark";
  EXPECT_EQ(m["x_priority"], "4 (Low)");
  EXPECT_EQ(m["importance"], "Low");
  EXPECT_EQ(m["charset"], "iso-8859-1");
  EXPECT_EQ(withoutCr(m["body"]), "Disk full on nodé A\nLink down on B\n");
}

// Each case is one mail to the same server under a differently set record.
TEST_F(MailTest, RecordSettingsShapeTheMail) {
  SmtpSink sink(runner, {});
  ASSERT_NE(sink.port(), 0) << sink.stderrText();
  struct Case {
    const char* name;
    std::vector<Cell> record;
    std::string message;
    std::string subject, xPriority, importance, charset, body;
  };
  const std::string long3000 = std::string(1000, 'a') + ">>" + std::string(1998, 'b');
  const Case cases[] = {
      {"High gives code 1", {{"Importance", std::string("High")}}, "x", "Kestrova Alarm", "1 (Highest)", "High",
       "iso-8859-1", "x\n"},
      {"Normal gives code 3", {{"Importance", std::string("Normal")}}, "x", "Kestrova Alarm", "3 (Normal)", "Normal",
       "iso-8859-1", "x\n"},
      {"an empty importance sets no header", {{"Importance", std::string("")}}, "x", "Kestrova Alarm", "", "",
       "iso-8859-1", "x\n"},
      {"MaxChar cuts the body after the line-break replacement", {{"MaxChar", std::int64_t{2000}}}, long3000,
       "Kestrova Alarm", "1 (Highest)", "High", "iso-8859-1",
       std::string(1000, 'a') + "\n" + std::string(998, 'b') + "\n"},
      {"ISO-8859-15 carries the euro sign", {{"CharSet", std::string("ISO-8859-15")}, {"MailSubject", std::string("Kosten 5 €")}},
       "Preis 5 €", "Kosten 5 €", "1 (Highest)", "High", "iso-8859-15", "Preis 5 €\n"},
      {"ISO-2022-JP subject and body", {{"CharSet", std::string("ISO-2022-JP")}, {"MailSubject", std::string("警報 Kestrova 日本語のテキスト")}},
       "ディスク>>満杯", "警報 Kestrova 日本語のテキスト", "1 (Highest)", "High", "iso-2022-jp", "ディスク\n満杯\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string server = "S" + std::to_string(++n);
    addServer(server, "127.0.0.1", sink.port(), c.record);
    const Sent r = send(server, c.message);
    ASSERT_EQ(r.status, SendStatus::Sent) << r.text;
    auto m = sink.mail(n);
    EXPECT_EQ(m["subject"], c.subject);
    EXPECT_EQ(m["x_priority"], c.xPriority);
    EXPECT_EQ(m["importance"], c.importance);
    EXPECT_EQ(m["charset"], c.charset);
    EXPECT_EQ(withoutCr(m["body"]), c.body);
  }
  EXPECT_EQ(send("S4", long3000).message.size(), 3000u) << "the caller's variable is not cut";
}

TEST_F(MailTest, AuthenticationSucceedsOnlyWithTheRightPasswordAndNoTraceShowsIt) {
  const std::string password = "S3cret-Pa55";
  SmtpSink sink(runner, {"alarm", password, ""});
  ASSERT_NE(sink.port(), 0) << sink.stderrText();
  s.settings.DebugMode = "Debug All";
  struct Case {
    const char* name;
    std::string mode, passw;
    SendStatus status;
    std::string text, event;
  };
  const Case cases[] = {
      {"AUTH LOGIN, right password", "AUTH LOGIN", password, SendStatus::Sent, "SMTP: Message sent successfully.", "AUTH LOGIN ok"},
      {"AUTH LOGIN, wrong password", "AUTH LOGIN", "wrong-one", SendStatus::Failed, "SMTP: Error when sending message. Error: 535",
       "AUTH LOGIN fail"},
      {"CRAM-MD5, right password", "CRAM-MD5", password, SendStatus::Sent, "SMTP: Message sent successfully.", "AUTH CRAM-MD5 ok"},
      {"CRAM-MD5, wrong password", "CRAM-MD5", "wrong-one", SendStatus::Failed, "SMTP: Error when sending message. Error: 535",
       "AUTH CRAM-MD5 fail"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string server = "A" + std::to_string(++n);
    addServer(server, "127.0.0.1", sink.port(),
              {{"UseAuth", true}, {"AuthMode", c.mode}, {"Account", std::string("alarm")}, {"Passw", c.passw}});
    const std::string before = sink.events();
    const Sent r = send(server, "auth test");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.text, c.text);
    EXPECT_NE(sink.events().find(c.event, before.size()), std::string::npos) << sink.events();
  }
  const std::string trace = traceText();
  EXPECT_NE(trace.find("> AUTH LOGIN"), std::string::npos) << trace;
  EXPECT_NE(trace.find("> AUTH CRAM-MD5"), std::string::npos) << trace;
  for (const std::string& secret : {password, base64(password), std::string("wrong-one"), base64("wrong-one"),
                                   base64("alarm")}) {
    EXPECT_EQ(trace.find(secret), std::string::npos) << "trace shows " << secret << ":\n" << trace;
  }
}

TEST_F(MailTest, NoAuthenticationWhenTheRecordDoesNotAskForIt) {
  SmtpSink sink(runner, {});
  ASSERT_NE(sink.port(), 0);
  addServer("Plain", "127.0.0.1", sink.port(),
            {{"UseAuth", false}, {"Account", std::string("alarm")}, {"Passw", std::string("whatever")}});
  EXPECT_EQ(send("Plain", "x").status, SendStatus::Sent);
  EXPECT_EQ(sink.mail(1)["authenticated"], "False");
  EXPECT_EQ(sink.count("AUTH"), 0);
}

TEST_F(MailTest, AnUnreachableFirstHostFallsBackToTheSecondServersHost) {
  SmtpSink sink(runner, {});
  ASSERT_NE(sink.port(), 0);
  // The sink listens on 127.0.0.1 only: 127.0.0.2 refuses the same port. Port, sender and subject come
  // from the first record; the second gives its host alone.
  addServer("First", "127.0.0.2", sink.port(), {{"MailSubject", std::string("From the first record")}});
  addServer("Second", "127.0.0.1", 1, {{"MailSubject", std::string("never used")}});
  const Sent r = send("First;Second", "fallback");
  EXPECT_EQ(r.status, SendStatus::Sent) << r.text;
  EXPECT_EQ(sink.mail(1)["subject"], "From the first record");

  const Sent alone = send("First;Nobody", "no standby");
  EXPECT_EQ(alone.status, SendStatus::Failed);
  EXPECT_EQ(alone.text, "SMTP: Error when sending message. Error: 7") << "7: no connection";
}

TEST_F(MailTest, RefusedMailIsTriedRetriesPlusOneTimesAndANegativeValueStillTriesOnce) {
  SmtpSink sink(runner, {"", "", "550 5.1.1 Mailbox unavailable"});
  ASSERT_NE(sink.port(), 0);
  addServer("Two", "127.0.0.1", sink.port(), {{"Retries", std::int64_t{2}}});
  addServer("Negative", "127.0.0.1", sink.port(), {{"Retries", std::int64_t{-1}}});

  const Sent r = send("Two", "refused");
  EXPECT_EQ(r.status, SendStatus::Failed);
  EXPECT_EQ(r.text, "SMTP: Error when sending message. Error: 550");
  EXPECT_EQ(sink.count("RCPT"), 3);
  EXPECT_EQ(simulated(), 1000ms) << "attempts follow each other; one pause at the end";

  const Sent once = send("Negative", "refused");
  EXPECT_EQ(once.status, SendStatus::Failed);
  EXPECT_EQ(once.text, "SMTP: Error when sending message. Error: 550");
  EXPECT_EQ(sink.count("RCPT"), 4);
}

TEST_F(MailTest, MissingServerRecordFailsAtOnceAndLeavesTheMessage) {
  addServer("Empty host", "", 25);
  for (const std::string_view servers : {"", "Nobody", "Nobody;Empty host", "Empty host"}) {
    SCOPED_TRACE(std::string(servers));
    const Sent r = send(std::string(servers), "a>>b");
    EXPECT_EQ(r.status, SendStatus::Failed);
    EXPECT_EQ(r.text, "MailServer not found in database.");
    EXPECT_EQ(r.message, servers == "Empty host" ? "a\r\nb" : "a>>b");
  }
  EXPECT_EQ(simulated(), 0ms) << "no pause";
}

TEST_F(MailTest, OutsideTextCannotAddAHeaderOrARecipient) {
  SmtpSink sink(runner, {});
  ASSERT_NE(sink.port(), 0);
  addServer("Main", "127.0.0.1", sink.port(), {{"MailSubject", std::string("The Message (max 100 chr)")}});

  const Sent bad = send("Main", "x", "Duty", "duty@noc.example\r\nBcc: eve@evil.example");
  EXPECT_EQ(bad.status, SendStatus::Failed);
  EXPECT_EQ(bad.text, "ERROR: Module SendMailSMTP");
  ASSERT_EQ(log.withId(EventId::ProcError).size(), 1u);
  EXPECT_EQ(log.withId(EventId::ProcError)[0].text, "[5] Invalid recipient address (Module: SendMailSMTP)");
  EXPECT_EQ(sink.count("RCPT"), 0);

  const Sent ok = send("Main", "Alarm\r\nBcc: eve@evil.example", "Eve\r\nCc: eve@evil.example");
  EXPECT_EQ(ok.status, SendStatus::Sent) << ok.text;
  auto m = sink.mail(1);
  EXPECT_EQ(m["rcpt_to"], "duty@noc.example");
  const std::string headers = m["raw"].substr(0, m["raw"].find("\r\n\r\n") + 2);
  EXPECT_EQ(headers.find("\r\nBcc:"), std::string::npos) << headers;
  EXPECT_EQ(headers.find("\r\nCc:"), std::string::npos) << headers;
  EXPECT_NE(m["raw"].find("\r\n\r\nAlarm\r\nBcc: eve@evil.example"), std::string::npos) << "the body keeps its lines";
}

// A server given by name is reached by the addresses looked up; where a mail did not go, the trace
// (Debug All) ends the attempt with the cause: the address nobody answered at, the server's refusal, a
// host text that names nothing.
TEST_F(MailTest, AServerGivenByNameIsReachedAndTheTraceSaysWhyAMailWasNotSent) {
  SmtpSink sink(runner, {});
  SmtpSink refusing(runner, {"", "", "550 5.1.1 Mailbox unavailable"});
  ASSERT_TRUE(sink.port() != 0 && refusing.port() != 0);
  addServer("Named", "localhost", sink.port());
  addServer("Nobody there", "127.0.0.2", sink.port());  // the sink listens on 127.0.0.1 only
  addServer("Refusing", "127.0.0.1", refusing.port());
  addServer("No host", "no host!", 25);
  addServer("Nobody listens", "127.0.0.1", 1);  // a port below 1024 that nothing on the machine serves
  s.settings.DebugMode = "Debug All";
  struct Case {
    const char* name;
    const char* server;
    std::string status;
    std::string cause;  // the trace's last line holds it; none for a mail that went
  };
  const Case cases[] = {
      {"a name of /etc/hosts", "Named", "SMTP: Message sent successfully.", ""},
      {"nobody at the address", "Nobody there", "SMTP: Error when sending message. Error: 7",
       "Not sent (error 7): Failed to connect to 127.0.0.2 port " + std::to_string(sink.port())},
      {"the address refused the connection", "Nobody listens", "SMTP: Error when sending message. Error: 7",
       "127.0.0.1 port 1 failed: Connection refused"},
      {"the recipient refused", "Refusing", "SMTP: Error when sending message. Error: 550",
       "Not sent (error 550): the server answered \"550 5.1.1 Mailbox unavailable\""},
      {"a host text that names nothing", "No host", "SMTP: Error when sending message. Error: 3",
       "Not sent (error 3): \"no host!\" is no host name or address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.file("Debug/SendMailSMTP.txt"));
    EXPECT_EQ(send(c.server, "x").text, c.status);
    const std::string trace = traceText();
    if (c.cause.empty()) EXPECT_EQ(trace.find("Not sent"), std::string::npos) << trace;
    else EXPECT_NE(trace.find(c.cause), std::string::npos) << trace;
  }
  EXPECT_EQ(sink.count("RCPT"), 1);
}

// With every name look-up of the server busy, a server given by name is not tried: its status says the
// look-ups were busy, not that the host was not found, and a second host given by address still gets
// the mail.
TEST_F(MailTest, WhileEveryNameLookUpIsBusyAServerByNameIsNotBlamed) {
  SmtpSink sink(runner, {});
  ASSERT_NE(sink.port(), 0);
  addServer("Named", "localhost", sink.port());
  addServer("By address", "127.0.0.1", 1);
  s.lookups = NameLookups(0);
  s.settings.DebugMode = "Debug All";
  EXPECT_EQ(send("Named", "busy").text, "SMTP: Error when sending message. Error: 11002");
  const std::string trace = traceText();
  EXPECT_NE(trace.find("Not sent (error 11002): Name look-ups busy"), std::string::npos) << trace;
  addServer("Fallback", "127.0.0.1", sink.port());
  EXPECT_EQ(send("Named;Fallback", "busy, then by address").status, SendStatus::Sent);
  EXPECT_EQ(sink.count("RCPT"), 1);
}

TEST_F(MailTest, TraceOnlyInDebugAll) {
  SmtpSink sink(runner, {});
  ASSERT_NE(sink.port(), 0);
  addServer("Main", "127.0.0.1", sink.port());
  s.settings.DebugMode = "Modem Communication";
  EXPECT_EQ(send("Main", "x").status, SendStatus::Sent);
  EXPECT_EQ(traceText(), "");
  s.settings.DebugMode = "Debug All";
  EXPECT_EQ(send("Main", "x").status, SendStatus::Sent);
  EXPECT_NE(traceText().find("2026-12-14 09:30:01 > MAIL FROM:<kestrova@noc.example>"), std::string::npos)
      << traceText();
}

}  // namespace
}  // namespace kestrova::testing
