// The delivery table: a routine that meets any exception, of a standard type or not, fails its delivery
// (status 3) and reports through the error convention, and the check goes on; what a stop request keeps
// from the receivers.
#include "server/delivery/delivery.h"

#include <signal.h>

#include <cerrno>
#include <stdexcept>
#include <tuple>

#include "delivery_fixture.h"

namespace kestrova::testing {
namespace {

class DeliveryTableTest : public DeliveryTest {
 protected:
  void SetUp() override {
    DeliveryTest::SetUp();
    // A mail server that refuses the connection, and login records that know nobody: both routines
    // get as far as their pause after the attempt.
    ASSERT_TRUE(addRow(dir.path(), "Settings_Mail_SMTP",
                       {{"Name", std::string("Main")},
                        {"HostAddress", std::string("127.0.0.1")},
                        {"MailPort", std::int64_t{closedPort()}},
                        {"SenderAddress", std::string("kestrova@noc.example")},
                        {"Retries", std::int64_t{0}}})
                    .ok());
    dir.write("utmp", "");
    s.delivery.utmpFile = dir.file("utmp");
  }

  void TearDown() override {
    if (refusing_ >= 0) ::close(refusing_);
  }

  // A loopback port below 32768 (the column is 16-bit) that is bound and does not listen, so a
  // connection to it is refused.
  int closedPort() {
    refusing_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    for (int port = 20000 + static_cast<int>(::getpid() % 10000); port < 32768; ++port) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      if (::bind(refusing_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return port;
    }
    return 0;
  }

  int refusing_{-1};
};

TEST_F(DeliveryTableTest, AnyExceptionInsideARoutineFailsTheDeliveryAndIsReported) {
  struct Case {
    const char* name;
    std::string type, oper, address;
    std::function<void()> thrower;
    std::string status, event;
  };
  const Case cases[] = {
      {"mail, an exception of no standard type", "MailSMTP", "Main", "duty@noc.example", [] { throw 42; },
       "ERROR: Module SendMailSMTP", "[51] Internal error (Module: SendMailSMTP)"},
      {"mail, a standard exception", "MailSMTP", "Main", "duty@noc.example",
       [] { throw std::runtime_error("loop broken"); }, "ERROR: Module SendMailSMTP",
       "[51] Internal error: loop broken (Module: SendMailSMTP)"},
      {"popup, an exception of no standard type", "PopupNetSend", "", "opsuser", [] { throw "text"; },
       "ERROR: Module NetSend", "[51] Internal error (Module: NetSend)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.entries.clear();
    s.errors = {};
    bool thrown = false;
    duringWait = [&] {
      if (thrown) return;
      thrown = true;
      c.thrower();
    };
    Recipient d{.Name = "Duty", .Type = c.type, .Addr = c.address, .Oper = c.oper, .Mess = "Disk full"};
    EXPECT_TRUE(deliver(s, d));
    EXPECT_TRUE(thrown) << "the routine waited";
    EXPECT_EQ(d.SendStatusInt, SendStatus::Failed);
    EXPECT_EQ(d.SendStatus, c.status);
    ASSERT_EQ(log.withId(EventId::ProcError).size(), 1u);
    EXPECT_EQ(log.withId(EventId::ProcError)[0].text, c.event);
    EXPECT_EQ(s.errors.InternalErrorCount, 1);
  }
}

TEST_F(DeliveryTableTest, TypeWordsOutsideTheSixAreNotDelivered) {
  for (const std::string type : {"Telefax", "mailsmtp", ""}) {
    SCOPED_TRACE(type);
    Recipient d{.Type = type, .SendStatusInt = SendStatus::Unconfirmed, .SendStatus = "as it was"};
    EXPECT_FALSE(deliver(s, d));
    EXPECT_EQ(d.SendStatusInt, SendStatus::Unconfirmed);
    EXPECT_EQ(d.SendStatus, "as it was");
  }
}

// Routines in place of the built-in ones, for the cases of a stop request: each records that it ran,
// and the stop comes while it works (or not at all), as its case says.
int gRoutineCalls = 0;
SendStatus gOutcome{};
bool gStopMidway = false, gNoticed = false;

void stopMidway(Server& s, Recipient& r) {
  ++gRoutineCalls;
  if (gStopMidway) s.loop.requestStop();
  if (gNoticed) (void)stopCutsDelivery(s);
  r.Mess = "rewritten by the routine";
  r.SendStatusInt = gOutcome;
  r.SendStatus = "the routine's text";
}

// What a stop request keeps from the receivers, and what it does not: a delivery it cut short that did
// not reach its receiver, and every delivery asked for after it, are not sent (0) and kept as handed
// over; a delivery that reached its receiver, or one that ended without meeting the stop, keeps its result.
TEST_F(DeliveryTableTest, AStopRequestKeepsWhatItKeptFromTheReceiverAsItWasHandedOver) {
  struct Case {
    const char* name;
    bool stopBefore, stopMidway, noticed;
    SendStatus outcome;
    int calls;
    SendStatus status;
    std::string text;
    bool kept;
  };
  const std::string routines = "the routine's text";
  const Case cases[] = {
      {"asked for after the stop: not begun", true, false, false, SendStatus::Sent, 0, SendStatus::NotSent,
       std::string(kTextNotSentAtStop), true},
      {"cut short and failed", false, true, true, SendStatus::Failed, 1, SendStatus::NotSent,
       std::string(kTextCutShortAtStop), true},
      {"cut short before any result", false, true, true, SendStatus::NotSent, 1, SendStatus::NotSent,
       std::string(kTextCutShortAtStop), true},
      {"cut short after the receiver took it", false, true, true, SendStatus::Sent, 1, SendStatus::Sent, routines, false},
      {"cut short after the centre accepted it", false, true, true, SendStatus::Unconfirmed, 1, SendStatus::Unconfirmed,
       routines, false},
      {"failed on its own before it met the stop", false, true, false, SendStatus::Failed, 1, SendStatus::Failed, routines,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loop fresh(clock, simulatedTime(clock, 10, std::chrono::hours(1)));
    Server srv{clock, log, dir.path(), fresh};
    srv.delivery.overrides[kRecvTypePhoneMO] = stopMidway;
    gRoutineCalls = 0;
    gOutcome = c.outcome;
    gStopMidway = c.stopMidway;
    gNoticed = c.noticed;
    if (c.stopBefore) fresh.requestStop();
    const Recipient handed{.Name = "Duty", .Type = "PhoneMO", .Addr = "+41790000001", .Oper = "Swisscom",
                           .Mess = "Disk full>>Link down", .SendStatus = "before"};
    Recipient d = handed;
    EXPECT_TRUE(deliver(srv, d));
    EXPECT_EQ(gRoutineCalls, c.calls);
    EXPECT_EQ(d.SendStatusInt, c.status);
    EXPECT_EQ(d.SendStatus, c.text);
    EXPECT_FALSE(srv.delivery.cutShort) << "read and cleared by the delivery";
    if (!c.kept) {
      EXPECT_TRUE(srv.delivery.keptAtStop.empty());
      continue;
    }
    ASSERT_EQ(srv.delivery.keptAtStop.size(), 1u);
    const Recipient& k = srv.delivery.keptAtStop[0];
    EXPECT_EQ(std::tie(k.Name, k.Type, k.Addr, k.Oper), std::tie(handed.Name, handed.Type, handed.Addr, handed.Oper));
    EXPECT_EQ(k.Mess, "Disk full>>Link down") << "the text as handed over, not as the routine left it";
    EXPECT_EQ(k.SendStatusInt, SendStatus::NotSent);
    EXPECT_EQ(k.SendStatus, c.text);
  }
}

// The caller of deliver() is told each delivery's result once, as soon as it is known: the routines of
// mail and popup tell it before their pause of a second after the answer, a program started for a popup
// receiver before the second before its end and the pause after it. The result told is the result.
TEST_F(DeliveryTableTest, EachRoutineTellsItsResultOnceBeforeThePauseAfterItsAnswer) {
  SmtpSink sink(runner, {});
  ASSERT_NE(sink.port(), 0) << sink.stderrText();
  ASSERT_TRUE(addRow(dir.path(), "Settings_Mail_SMTP",
                     {{"Name", std::string("Sink")},
                      {"HostAddress", std::string("127.0.0.1")},
                      {"MailPort", std::int64_t{sink.port()}},
                      {"SenderAddress", std::string("kestrova@noc.example")},
                      {"MaxChar", std::int64_t{2000}},
                      {"TimeOut", std::int64_t{20}},
                      {"Retries", std::int64_t{0}}})
                  .ok());
  writeProgram("never.sh", "#!/bin/sh\nwhile :; do sleep 1; done\n");
  struct Case {
    const char* name;
    std::string type, name_, address, oper;
    SendStatus status;
    std::string text;
    std::chrono::milliseconds afterTheTell;  // what the routine still waits once it has told
  };
  const Case cases[] = {
      {"a mail the server accepted", "MailSMTP", "Duty", "duty@noc.example", "Sink", SendStatus::Sent,
       "SMTP: Message sent successfully.", 1000ms},
      {"a mail no server took", "MailSMTP", "Duty", "duty@noc.example", "Main", SendStatus::Failed,
       "SMTP: Error when sending message. Error: 7", 1000ms},
      {"a popup to a user who is not logged in", "PopupNetSend", "Duty", "opsuser", "", SendStatus::Failed,
       "NET SEND: Error [The user name could not be found] when sending the message.", 1000ms},
      {"a program that runs past its ten seconds", "PopupNetSend", "RUNPROG siren", "never.sh", "", SendStatus::Sent,
       "NET SEND: Program executed successfully.", 2000ms},
      {"a program that is not there", "PopupNetSend", "RUNPROG siren", "missing.sh", "", SendStatus::Failed,
       "NET SEND: Error [0] when executing the program.", 1000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<SendStatus, std::string>> told;
    MonoTime toldAt{};
    Recipient d{.Name = c.name_, .Type = c.type, .Addr = c.address, .Oper = c.oper, .Mess = "Disk full"};
    ASSERT_TRUE(deliver(s, d, [&](Recipient& r) {
      told.emplace_back(r.SendStatusInt, r.SendStatus);
      toldAt = clock.monotonic();
    }));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], (std::pair<SendStatus, std::string>{c.status, c.text}));
    EXPECT_EQ((std::pair<SendStatus, std::string>{d.SendStatusInt, d.SendStatus}), told[0]);
    EXPECT_GE(clock.monotonic() - toldAt, c.afterTheTell) << "told before the waits after the answer";
  }
  EXPECT_EQ(sink.count("DATA"), 1);
}

// Routines in place of the built-in ones for what the caller is told: the answer reported or not, and
// after it a failure of the routine, or the stop.
enum class AfterAnswer { Nothing, Failure, Stop };
bool gTells = false;
AfterAnswer gAfter{};

void answerThen(Server& s, Recipient& r) {
  r.SendStatusInt = SendStatus::Sent;
  r.SendStatus = "answered";
  if (gTells) deliveryAnswered(s);
  if (gAfter == AfterAnswer::Failure) {
    r.SendStatusInt = SendStatus::Failed;
    r.SendStatus = "ERROR: Module after the answer.";
  }
  if (gAfter == AfterAnswer::Stop) {
    s.loop.requestStop();
    (void)stopCutsDelivery(s);
    r.SendStatusInt = SendStatus::NotSent;  // as a dialogue ended by the stop leaves it
  }
}

// Told once, always with the result that stands; never for a delivery the stop kept from its receiver.
TEST_F(DeliveryTableTest, TheCallerIsToldOnceAndTheResultToldStands) {
  struct Case {
    const char* name;
    bool tells;
    AfterAnswer after;
    std::size_t told;
    SendStatus status;
    std::string text;
    bool kept;
  };
  const Case cases[] = {
      {"told by the routine at its answer", true, AfterAnswer::Nothing, 1, SendStatus::Sent, "answered", false},
      {"not told by the routine: told once it returned", false, AfterAnswer::Nothing, 1, SendStatus::Sent, "answered", false},
      {"told, then a failure in what follows the answer", true, AfterAnswer::Failure, 1, SendStatus::Sent, "answered", false},
      {"told, then the stop in the pause after the answer", true, AfterAnswer::Stop, 1, SendStatus::Sent, "answered", false},
      {"cut short by the stop before any answer", false, AfterAnswer::Stop, 0, SendStatus::NotSent,
       std::string(kTextCutShortAtStop), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loop fresh(clock, simulatedTime(clock, 10, std::chrono::hours(1)));
    Server srv{clock, log, dir.path(), fresh};
    srv.delivery.overrides[kRecvTypePhoneMO] = answerThen;
    gTells = c.tells;
    gAfter = c.after;
    std::size_t told = 0;
    Recipient d{.Name = "Duty", .Type = "PhoneMO", .Addr = "+41790000001", .Oper = "Swisscom", .Mess = "Disk full"};
    ASSERT_TRUE(deliver(srv, d, [&](Recipient& r) {
      ++told;
      EXPECT_EQ(r.SendStatus, "answered");
    }));
    EXPECT_EQ(told, c.told);
    EXPECT_EQ(d.SendStatusInt, c.status);
    EXPECT_EQ(d.SendStatus, c.text);
    EXPECT_EQ(srv.delivery.keptAtStop.size(), c.kept ? 1u : 0u);
    deliveryAnswered(srv);
    EXPECT_EQ(told, c.told) << "nobody is told outside the delivery";
  }
}

// A program started for a popup receiver that is still running when the stop comes is not waited for:
// it is ended at once, a warning says so, and the delivery is kept as cut short.
TEST_F(DeliveryTableTest, AProgramRunningAtTheStopIsEndedAndItsDeliveryKept) {
  writeProgram("never.sh", "#!/bin/sh\necho $$ > pid.txt\nwhile :; do sleep 1; done\n");
  duringWait = [&] {
    if (simulated() >= 3000ms) loop.requestStop();
  };
  Recipient d{.Name = "RUNPROG siren", .Type = "PopupNetSend", .Addr = "never.sh", .Mess = "Fire>>Hall 3"};
  EXPECT_TRUE(deliver(s, d));
  EXPECT_EQ(d.SendStatusInt, SendStatus::NotSent);
  EXPECT_EQ(d.SendStatus, kTextCutShortAtStop);
  EXPECT_EQ(d.Mess, "Fire\r\nHall 3") << "logged as the routine left it";
  ASSERT_EQ(s.delivery.keptAtStop.size(), 1u);
  EXPECT_EQ(s.delivery.keptAtStop[0].Mess, "Fire>>Hall 3");
  EXPECT_LT(simulated(), 4000ms) << "not waited for up to its eleven seconds, nor the pause after it";
  EXPECT_EQ(texts(EventId::Notice), (std::vector<std::string>{"RunExecProg: never.sh was ended by the stop of the server."}));
  EXPECT_TRUE(errors().empty());

  const std::string pidText = TempDir::readFile(dir.file("ExecProg/pid.txt"));
  ASSERT_FALSE(pidText.empty());
  EXPECT_EQ(::kill(std::stoi(pidText), 0), -1) << "ended and reaped";
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace kestrova::testing
