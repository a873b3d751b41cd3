// The switch-on over SNMP (a set of RunState to 1 after a pause) and the taken copies of the queue files,
// in simulated time with a console's sets sent over loopback to the server's agent: what waits unread in
// the copies is set aside once, counted, and no check makes it; a switch-on that comes in one of a
// check's waits sets aside nothing that check has read, the rest of the copies once it ends, and keeps
// what comes after it (also where the server's lines go to copies of its own while another program holds
// the drop file's lock: those after the switch-on go to a new one).
#include "server/app/agent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/queuefile.h"
#include "platform/snmp/message.h"
#include "platform/socket.h"
#include "server/app/lifecycle.h"
#include "server/delivery/delivery.h"
#include "server/runtime/pending_lines.h"
#include "server/stop_queue_fixture.h"
#include "shared/drop_file_line.h"
#include "support/server_test.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace stop_queue_fixture;

const snmp::Oid kRunStateOid{1, 3, 6, 1, 4, 1, 6813, 1, 10, 1, 1, 1, 0};

// The console's side of the agent: sets of RunState sent over loopback as the console sends them
// (SNMPv2c, the set community), and the answers that came back.
class Console {
 public:
  explicit Console(Server& s) : s_(s) {
    auto socket = UdpSocket::bind({"127.0.0.1", 0});
    EXPECT_TRUE(socket.ok());
    if (socket.ok()) socket_ = std::move(*socket);
  }
  void setRunState(std::int32_t value) {
    snmp::Message m;
    m.version = snmp::Version::V2c;
    m.community = "nms-write";
    m.pdu.type = snmp::PduType::SetRequest;
    m.pdu.requestId = ++requestId_;
    m.pdu.varBinds = {{kRunStateOid, snmp::Value::integer(value)}};
    const auto bytes = snmp::encodeMessage(m);
    ASSERT_TRUE(bytes.ok());
    ASSERT_TRUE(socket_
                    .sendTo({reinterpret_cast<const char*>(bytes->data()), bytes->size()},
                            {"127.0.0.1", agentSocket(s_).localEndpoint()->port})
                    .ok());
  }
  // The answers without an error status received so far.
  int answered() {
    for (auto d = socket_.receiveFrom(); d.ok() && d->has_value(); d = socket_.receiveFrom()) {
      const auto m = snmp::decodeMessage(
          {reinterpret_cast<const std::uint8_t*>((*d)->bytes.data()), (*d)->bytes.size()});
      if (m.ok() && m->pdu.type == snmp::PduType::Response && m->pdu.errorStatus == 0) ++answered_;
    }
    return answered_;
  }

 private:
  Server& s_;
  UdpSocket socket_;
  std::int32_t requestId_{};
  int answered_{};
};

// Set while a send request's delivery waits (the mail or SMS routine's pause after its answer).
bool gDelivering = false;
void deliverAndWait(Server& s, Recipient& r) {
  recordDelivery(s, r);
  gDelivering = true;
  WaitMs(s.loop, 200);
  gDelivering = false;
}

// A queue file of the inputs, as the rows of the tests fill and read it: its lines carry the messages
// "<word> 1", "<word> 2" ..., and a check takes `bound` of them.
struct QueueCase {
  const char* name;
  std::string word;   // "line" (the drop file), "request" (SmtpMess.log)
  int bound;          // what a check takes
  bool dropFile;
  bool lockHeld{};    // another program holds the drop file's lock: the server's lines go to its own copies
};
constexpr int kBeyond = 50;  // lines waiting beyond what a check takes
const QueueCase kQueues[] = {
    {"the drop file", "line", 300, true},
    {"the mail send requests", "request", 50, false},
    {"the server's own copies of the drop file, its lock held", "line", 300, true, true},
};

class SwitchOnTest : public StopQueueTest {
 protected:
  SwitchOnTest() { gDelivering = false; }

  // A fresh folder whose agent takes sets with the community "nms-write", and a server started on it on a
  // loop of its own.
  void startFresh() {
    held.reset();
    srv.reset();
    srvLoop = std::make_unique<Loop>(clock, simulatedTime(clock, 0));
    freshFolder();
    sql(dir, "UPDATE \"Settings_SNMP_Agent\" SET \"GetComm\"='nms-read', \"SetComm\"='nms-write'");
    gDelivered.clear();
    srv = makeServer(*srvLoop);
    srv->delivery.overrides[kRecvTypePhoneMO] = deliverAndWait;
    ASSERT_TRUE(StartSequence(*srv));
  }
  // Appends the line of `message` to the queue file of `q`, as its writers do.
  void append(const QueueCase& q, const std::string& message) {
    if (q.lockHeld) {
      ASSERT_TRUE(appendOrKeep(*srv, QueueFile(dir.file("Event.log")),
                               {joinFields({"2026-12-14 09:40:00", "3 - Minor", "edge-1", message})})
                      .ok());
    } else if (q.dropFile) {
      ASSERT_TRUE(appendToDropFile(dir.path(), {"2026-12-14 09:40:00", "3 - Minor", "edge-1", message}).ok());
    } else {
      ASSERT_TRUE(QueueFile((dir.path() / "SmtpMess.log").string())
                      .append({"2026-12-14 09:40:01", "PhoneMO", "Nobody", "4670", "gw@noc.example", message})
                      .ok());
    }
  }
  // How often each message was made: logged from the drop file, or delivered.
  std::map<std::string, int> made(const QueueCase& q) const {
    std::map<std::string, int> out;
    if (q.dropFile) {
      for (const std::string& m : column0(dir.path() / "Kestrova.mdb",
                                          "SELECT \"Message\" FROM \"LogFiles_Event\" WHERE \"EventSource\" = 'Log File'"))
        ++out[m];
    } else {
      for (const std::string& d : gDelivered) ++out[d.substr(d.find(':') + 1)];
    }
    return out;
  }
  // How often each message lies in what was set aside under Backup.
  std::map<std::string, int> setAsideMessages() const {
    std::map<std::string, int> out;
    if (!fs::exists(dir.path() / "Backup")) return out;
    for (const auto& folder : fs::directory_iterator(dir.path() / "Backup"))
      for (const auto& f : fs::directory_iterator(folder.path()))
        for (const std::string& line : splitLines(TempDir::readFile(f.path().string())))
          ++out[line.substr(line.rfind('\t') + 1)];
    return out;
  }
  // The taken copies of the queue file in the program folder.
  int copies(const QueueCase& q) const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
      n += e.path().filename().string().starts_with(q.dropFile ? "Event.log.taken" : "SmtpMess.log.taken");
    return n;
  }
  bool warned(const std::string& start) const {
    for (const auto& t : texts(EventId::Notice))
      if (t.starts_with(start)) return true;
    return false;
  }
  // A fresh start with 50 lines more than a check takes waiting in the queue file of `q`.
  void startWithMoreThanACheckTakes(const QueueCase& q) {
    ASSERT_NO_FATAL_FAILURE(startFresh());
    if (q.lockHeld) {
      auto lock = FileLock::acquire(dir.file("Event.log.lock"), FileLock::Mode::Exclusive, std::chrono::milliseconds(0));
      ASSERT_TRUE(lock.ok()) << lock.error().description;
      held.emplace(lock.take());
    }
    for (int i = 1; i <= q.bound + kBeyond; ++i) ASSERT_NO_FATAL_FAILURE(append(q, q.word + " " + std::to_string(i)));
  }
  // Of those lines, the first check's were made once and never set aside; the rest set aside once and
  // never made.
  void expectTheCheckMadeItsBoundAndTheRestIsSetAside(const QueueCase& q) const {
    const auto madeOnce = made(q);
    const auto aside = setAsideMessages();
    for (int i = 1; i <= q.bound + kBeyond; ++i) {
      const std::string m = q.word + " " + std::to_string(i);
      const bool read = i <= q.bound;
      EXPECT_EQ(count(madeOnce, m), read ? 1 : 0) << m;
      EXPECT_EQ(count(aside, m), read ? 0 : 1) << m;
    }
  }
  static int count(const std::map<std::string, int>& times, const std::string& message) {
    return times.contains(message) ? times.at(message) : 0;
  }
  // Pauses the server and switches it on again over SNMP while no check runs.
  void pauseAndSwitchOn(Console& console) {
    ASSERT_FALSE(srv->cycle.CheckRunning);
    console.setRunState(2);
    console.setRunState(1);
    ASSERT_TRUE(waitUntil([&] { return console.answered() == 2; }, kWaitLimit, [&] { srvLoop->runOnce(10); }));
    ASSERT_FALSE(srv->cycle.CheckRunning);
    ASSERT_EQ(srv->cycle.RunState, kRunStateRunning);
  }

  std::unique_ptr<Loop> srvLoop;
  std::unique_ptr<Server> srv;  // on *srvLoop
  std::optional<FileLock> held;  // the drop file's lock, as another program holds it
};

// What a check left unread in the taken copies (the drop file's lines beyond its 300, the requests beyond
// its 50) is set aside by a switch-on and counted, and no check after it makes any of it.
TEST_F(SwitchOnTest, TheSwitchOnSetsAsideWhatWaitsInTheTakenCopiesAndNoCheckMakesIt) {
  for (const QueueCase& q : kQueues) {
    SCOPED_TRACE(q.name);
    ASSERT_NO_FATAL_FAILURE(startWithMoreThanACheckTakes(q));
    ASSERT_TRUE(firstCheck(*srv));
    ASSERT_EQ(made(q).size(), static_cast<std::size_t>(q.bound)) << "the first check takes its bound";
    ASSERT_EQ(copies(q), 1) << "the rest waits in its copy";

    Console console(*srv);
    ASSERT_NO_FATAL_FAILURE(pauseAndSwitchOn(console));
    EXPECT_EQ(copies(q), 0);
    EXPECT_TRUE(warned("Switch-on: 50 waiting lines were not delivered and are kept in Backup/discarded-"))
        << ::testing::PrintToString(texts(EventId::Notice));
    for (int n = 0; n < 2; ++n) ASSERT_TRUE(nextCheck(*srv));
    expectTheCheckMadeItsBoundAndTheRestIsSetAside(q);
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  }
}

// Held lines that wait in memory while another program holds Hold_Queue.log's lock follow the rule of
// their file at a switch-on: set aside with it, counted, and never written to the hold queue afterwards.
TEST_F(SwitchOnTest, HeldLinesWaitingInMemoryAreSetAsideWithTheHoldQueue) {
  ASSERT_NO_FATAL_FAILURE(startFresh());
  dir.write("Hold_Queue.log", "Core\t2026-12-14 10:00:00\t2026-12-14 09:30:00\t1 - Critical\tcore-1\tdown\tFalse\r\n");
  {
    auto lock = FileLock::acquire(dir.file("Hold_Queue.log.lock"), FileLock::Mode::Exclusive, std::chrono::milliseconds(0));
    ASSERT_TRUE(lock.ok()) << lock.error().description;
    ASSERT_TRUE(appendOrKeep(*srv, QueueFile(dir.file("Hold_Queue.log")),
                             {"Core\t2026-12-14 10:00:00\t2026-12-14 09:40:00\t1 - Critical\tcore-4\tdown\tFalse"})
                    .ok());
    Console console(*srv);
    ASSERT_NO_FATAL_FAILURE(pauseAndSwitchOn(console));
  }
  EXPECT_TRUE(warned("Switch-on: 1 line for Hold_Queue.log that waited in memory while its lock was held is kept in "
                     "Hold_Queue.log.taken-1-0, to be set aside with the file."))
      << ::testing::PrintToString(texts(EventId::Notice));
  EXPECT_TRUE(warned("Switch-on: 2 waiting lines were not delivered and are kept in Backup/discarded-"))
      << ::testing::PrintToString(texts(EventId::Notice));
  EXPECT_EQ(srv->pendingLines.lines, 0u);
  for (int n = 0; n < 2; ++n) ASSERT_TRUE(nextCheck(*srv));
  EXPECT_FALSE(fileThere("Hold_Queue.log")) << dir.read("Hold_Queue.log");
  const auto aside = setAsideMessages();
  EXPECT_EQ(count(aside, "False"), 2) << "both held lines, once";
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// A pause and a switch-on over SNMP in one of a check's waits while it holds what it read of a copy (the
// drop file's lines, their events not yet logged, as the syslog step waits; a request being delivered):
// what the check read is made once and never set aside, what waited unread in the copies at the
// switch-on is set aside once the check ends, a line waiting in the queue file then is set aside at once,
// and a line that comes after the switch-on is made by the next check.
TEST_F(SwitchOnTest, ASwitchOnDuringACheckSetsAsideNothingThatCheckReadAndTheRestOnceItEnds) {
  for (const QueueCase& q : kQueues) {
    SCOPED_TRACE(q.name);
    ASSERT_NO_FATAL_FAILURE(startWithMoreThanACheckTakes(q));
    // A syslog message, so that the check's syslog step waits.
    auto sender = UdpSocket::bind({"127.0.0.1", 0});
    ASSERT_TRUE(sender.ok());
    const std::uint16_t sysLogPort = srv->sysLog.listeners[0].udp.localEndpoint()->port;
    ASSERT_TRUE(sender->sendTo("<13>edge-sw: port up", {"127.0.0.1", sysLogPort}).ok());
    ASSERT_TRUE(waitUntil([&] { return srv->sysLog.InSysLogNext == 2; }, kWaitLimit, [&] { srvLoop->runOnce(10); }));

    // The console pauses and switches on as soon as the check holds what it read.
    const auto holding = [&] {
      return srv->cycle.CheckRunning && (q.dropFile ? !srv->queues.dropFileRead.empty() : gDelivering);
    };
    Console console(*srv);
    enum class Step { Waiting, Sent, Done } step = Step::Waiting;
    bool stillHolding = false;
    const Loop::TimerId peer = srvLoop->addTimer(10, [&] {
      if (step == Step::Waiting && holding()) {
        append(q, q.word + " waiting at the switch-on");
        console.setRunState(2);
        console.setRunState(1);
        step = Step::Sent;
      } else if (step == Step::Sent && console.answered() == 2) {
        stillHolding = holding();
        append(q, q.word + " after the switch-on");
        step = Step::Done;
      }
    });
    ASSERT_TRUE(firstCheck(*srv));
    srvLoop->cancelTimer(peer);
    ASSERT_EQ(step, Step::Done);
    EXPECT_TRUE(stillHolding) << "the switch-on came while the check held what it read";
    EXPECT_EQ(srv->cycle.RunState, kRunStateRunning);
    // (With the lock held, the line after the switch-on waits in a copy of the server's own of its own.)
    EXPECT_EQ(copies(q), q.lockHeld ? 1 : 0) << "the rest of the copies is set aside at the end of the check";
    ASSERT_TRUE(nextCheck(*srv));
    ASSERT_TRUE(nextCheck(*srv));

    expectTheCheckMadeItsBoundAndTheRestIsSetAside(q);
    const auto madeOnce = made(q);
    const auto aside = setAsideMessages();
    EXPECT_EQ(count(aside, q.word + " waiting at the switch-on"), 1);
    EXPECT_EQ(count(madeOnce, q.word + " waiting at the switch-on"), 0);
    EXPECT_EQ(count(madeOnce, q.word + " after the switch-on"), 1);
    EXPECT_EQ(count(aside, q.word + " after the switch-on"), 0);
    EXPECT_TRUE(warned("Switch-on: 1 waiting line was not delivered and is kept in Backup/discarded-"))
        << ::testing::PrintToString(texts(EventId::Notice));
    EXPECT_TRUE(warned("Switch-on: 50 waiting lines were not delivered and are kept in Backup/discarded-"))
        << ::testing::PrintToString(texts(EventId::Notice));
    EXPECT_EQ(copies(q), 0);
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  }
}

}  // namespace
}  // namespace kestrova
