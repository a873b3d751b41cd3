// The serial panel input against a scripted panel on a pseudo-terminal: records split across writes,
// line noise, bursts larger than one check takes; checks run in simulated time.
#include "server/intake/comm_port_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "fakes/recording_event_log.h"
#include "server/intake/panel_builders.h"
#include "server/intake/panel_records.h"
#include "server/runtime/server.h"
#include "support/temp_dir.h"
#include "tools/sim/pty_peer.h"
#include "support/server_test.h"
#include "support/wait.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using testing::cerberusRecord;
using testing::nokiaRecord;
using testing::tecomaLine;

struct Seen {
  std::string priority, name, message;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Seen& e) {
  return os << "{" << e.priority << " | " << e.name << " | " << e.message << "}";
}

// Cuts bytes into writes of `size` (the last one shorter).
std::vector<std::string> chunked(const std::string& bytes, std::size_t size) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < bytes.size(); at += size) out.push_back(bytes.substr(at, size));
  return out;
}

class PanelInput : public ServerTest {
 protected:
  void SetUp() override {
    auto p = sim::PtyPeer::open();
    ASSERT_TRUE(p.ok()) << p.error().description;
    peer.emplace(std::move(*p));
    clock.setLocal(2024, 3, 15, 10, 0, 0);
  }

  // What the listener opening does for the serial input, on the peer's pseudo-terminal.
  void openPanel(std::string_view system, HandshakeMode handshaking = HandshakeMode::RtsCts) {
    const std::string path = peer->slavePath();
    s.commInput.commPortIn =
        std::make_unique<SerialPort>([path](int) { return path; }, peer->lines().opener());
    SerialPort& port = *s.commInput.commPortIn;
    ASSERT_TRUE(setCommPortFormat(s, system).ok());
    ASSERT_TRUE(port.setHandshaking(handshaking).ok());
    ASSERT_TRUE(port.open().ok());
    ASSERT_TRUE(port.setRTSEnable(true).ok());
    port.attach(s.loop);
  }
  SerialPort& port() { return *s.commInput.commPortIn; }

  // The panel writes the chunks one by one; returns once the port has them (or holds them back).
  void send(const std::vector<std::string>& chunks) {
    for (const auto& c : chunks) sent += c.size();
    peer->send(chunks);
    settle();
  }
  void settle() {
    bool failed = false;
    const bool settled = waitUntil(
        [&] {
          auto waiting = port().InBufferCount();
          failed = !peer->pump().ok() || !waiting.ok();
          if (failed) return true;
          return peer->done() && (arrived() >= sent || *waiting >= port().InBufferSize());
        },
        kWaitLimit, [] { std::this_thread::sleep_for(1ms); });
    ASSERT_FALSE(failed);
    ASSERT_TRUE(settled) << "the port did not receive what the panel sent";
  }

  // What reached the port of what the panel sent: taken by checks, waiting in the port, or dropped.
  std::uint64_t arrived() {
    const int waiting = port().InBufferCount().valueOr(0);
    return s.commInput.bytesTaken + static_cast<std::uint64_t>(waiting) + port().droppedBytes();
  }

  // One check: the list emptied, the step run, its events kept; returns how many it made.
  std::size_t check() {
    s.events.clear();
    WriteCommPortEventsToEventList(s);
    for (const Event& e : s.events.current()) {
      EXPECT_EQ(e.InEventsEventSource, "Comm Port");
      EXPECT_EQ(e.InEventsDateAndTime.size(), 19u);
      seen.push_back({e.InEventsPriority, e.InEventsName, e.InEventsMessage});
    }
    return static_cast<std::size_t>(s.events.count());
  }
  // Checks until one makes no event (at most 10); with bytes held back, settles first.
  void checkUntilQuiet() {
    for (int i = 0; i < 10; ++i) {
      settle();
      if (check() == 0) return;
    }
    ADD_FAILURE() << "still making events after 10 checks";
  }

  Loop loop{clock, simulatedTime(clock, 1, 1ms)};  // the pseudo-terminal delivers in real time
  Server s{clock, log, dir.path(), loop};
  std::optional<sim::PtyPeer> peer;
  std::uint64_t sent{};
  std::vector<Seen> seen;
};

// ---- opening

TEST_F(PanelInput, FormatSetsBufferAndReadLength) {
  struct Case {
    std::string system;
    int inBufferSize, inputLen;
    std::string kept;
  } const cases[] = {
      {"Cerberus CS1140", 2590, 259, "Cerberus CS1140"},
      {"Nokia NMS/10", 5000, 0, "Nokia NMS/10"},
      {"Tecoma", 1000, 0, "Tecoma"},
      {"tecoma", SerialPort::kDefaultInBufferSize, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system);
    Server fresh{clock, log, dir.path()};
    fresh.commInput.commPortIn = std::make_unique<SerialPort>();
    ASSERT_TRUE(setCommPortFormat(fresh, c.system).ok());
    EXPECT_EQ(fresh.commInput.commPortIn->InBufferSize(), c.inBufferSize);
    EXPECT_EQ(fresh.commInput.commPortIn->InputLen(), c.inputLen);
    EXPECT_EQ(fresh.commInput.CommPortSystem, c.kept);
    EXPECT_FALSE(commPortInputOpen(fresh));
  }
}

// ---- Cerberus CS1140

TEST_F(PanelInput, CerberusRecordsSplitNoisyAndInBurstsEachBecomeOneEvent) {
  openPanel(kCommPortCerberus);
  ASSERT_TRUE(commPortInputOpen(s));
  std::vector<std::string> records;
  std::vector<Seen> expected;
  for (int i = 1; i <= 14; ++i) {
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    records.push_back(cerberusRecord("PANEL" + n + " Fire alarm zone " + n));
    expected.push_back({"1 - Critical", "PANEL" + n, "Fire alarm zone " + n});
  }

  // One record in three writes.
  send({records[0].substr(0, 100), records[0].substr(100, 100), records[0].substr(200)});
  EXPECT_EQ(check(), 1u);

  // Line noise, then quiet: it is dropped rather than shifting the next record.
  send({"\x07\x07 noise"});
  EXPECT_EQ(check(), 0u);
  // A record that lost its first character stands still incomplete: dropped too.
  send({records[1].substr(1)});
  EXPECT_EQ(check(), 0u);
  EXPECT_EQ(s.drops.counts[std::string(kDropCommPortIncomplete)], 2u);
  EXPECT_EQ(port().InBufferCount().valueOr(-1), 0);

  // Twelve records at once, in writes that cut records anywhere: ten this check, two the next.
  std::string burst;
  for (int i = 2; i < 14; ++i) burst += records[static_cast<std::size_t>(i)];
  send(chunked(burst, 700));
  EXPECT_EQ(check(), 10u);
  checkUntilQuiet();

  expected.erase(expected.begin() + 1);  // the record that lost a character
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(s.errors.InternalErrorCount, 0);
}

TEST_F(PanelInput, CerberusWaitsForARecordThatIsArrivingAndLeavesWhatIsLeft) {
  openPanel(kCommPortCerberus);
  const std::string a = cerberusRecord("DOOR3 Forced open");
  const std::string b = cerberusRecord("DOOR4 Held open");
  send({a.substr(0, 150)});
  // The rest of the record, then the start of the next, written one a tick while the check waits; each
  // is in the port before the check goes on, so the record is whole before the next one starts.
  const std::vector<std::string> pieces{a.substr(150), b.substr(0, 10)};
  peer->send(pieces);
  std::uint64_t written = sent;
  std::size_t next = 0;
  const auto timer = loop.addTimer(100, [&] {
    if (next == pieces.size()) return;
    ASSERT_TRUE(peer->pump().ok());
    written += pieces[next++].size();
    EXPECT_TRUE(waitUntil([&] { return arrived() >= written; }, kWaitLimit, [] { std::this_thread::sleep_for(1ms); }));
  });
  sent += a.size() - 150 + 10;

  EXPECT_EQ(check(), 1u);
  loop.cancelTimer(timer);
  settle();
  EXPECT_EQ((seen), (std::vector<Seen>{{"1 - Critical", "DOOR3", "Forced open"}}));

  // The start of the next record stays in the port and completes for the next check.
  send({b.substr(10)});
  EXPECT_EQ(check(), 1u);
  EXPECT_EQ(seen.back(), (Seen{"1 - Critical", "DOOR4", "Held open"}));
}

TEST_F(PanelInput, CerberusTracesRecordsAndTheEventList) {
  s.settings.DebugMode = "Event Sources";
  openPanel(kCommPortCerberus);
  send({cerberusRecord("PANEL1 Smoke")});
  EXPECT_EQ(check(), 1u);
  const std::string port = dir.read("Debug/Event_CommPort.txt");
  EXPECT_NE(port.find("--------------------------------------\r\nMessage Nr: 1\r\n"
                      "Full Message, 259 chr (starts on next line):\r\n0123"),
            std::string::npos)
      << port;
  const std::string list = dir.read("Debug/Event_List.txt");
  EXPECT_NE(list.find(" ***** Event List (from Comm Port) *****\r\n\r\n"
                      "InEventsDateAndTime(1)=2024-03-15 10:00:00\r\nInEventsPriority(1)=1 - Critical\r\n"
                      "InEventsName(1)=PANEL1\r\nInEventsMessage(1)=Smoke\r\nInEventsEventSource(1)=Comm Port\r\n"),
            std::string::npos)
      << list;
}

// ---- Nokia NMS/10

TEST_F(PanelInput, NokiaRecordsWithGarbageAndABadRowAcrossChecks) {
  openPanel(kCommPortNokia);
  const char* words[] = {"Critical", "Major", "Minor", "Warning"};
  const char* texts[] = {"1 - Critical", "2 - Major", "3 - Minor", "4 - Warning"};
  std::string stream = "~~ line noise ~~";
  std::vector<Seen> expected;
  for (int i = 1; i <= 25; ++i) {
    const std::string n = "BSC-" + std::to_string(i);
    stream += nokiaRecord(n, "Link down " + std::to_string(i), words[i % 4]);
    expected.push_back({texts[i % 4], n, "Link down " + std::to_string(i) + "," + words[i % 4]});
    if (i == 5) stream += "#garbage#";
    if (i == 8) stream += nokiaRecord("NMF001-MGR", "no comma in this text", "Major");
    if (i == 9) {
      stream += nokiaRecord("NMF001-MGR", "RNC-4, Cell 17 out of service", "Major");
      expected.push_back({"2 - Major", "RNC-4", "Cell 17 out of service,Major"});
    }
  }
  // The first part of the stream, cut anywhere; a check; then the rest in a burst.
  send(chunked(stream.substr(0, 1000), 333));
  EXPECT_EQ(check(), 4u);
  send(chunked(stream.substr(1000), 777));
  EXPECT_EQ(check(), 18u);  // twenty pieces: the garbage and the bad row make none
  checkUntilQuiet();

  EXPECT_EQ(seen, expected);
  // The bad row is reported once, and only it is lost.
  ASSERT_EQ(log.withId(EventId::ProcError).size(), 1u);
  EXPECT_NE(log.withId(EventId::ProcError)[0].text.find("(Module: WriteCommPortEventsToEventList)"), std::string::npos);
  EXPECT_TRUE(s.commInput.CommPortBufferNokia.empty());
}

TEST_F(PanelInput, NokiaRaiseAndClear) {
  openPanel(kCommPortNokia);
  // Raise and clear in one check cancel; a clear in a later check is an event of its own.
  send({nokiaRecord("N1", "Fan failure", "Major") + nokiaRecord("N1", "Fan failure", "Major", "Cleared") +
        nokiaRecord("N2", "Power", "Critical")});
  EXPECT_EQ(check(), 1u);
  send({nokiaRecord("N2", "Power", "Critical", "Cleared")});
  EXPECT_EQ(check(), 1u);
  EXPECT_EQ(seen, (std::vector<Seen>{{"1 - Critical", "N2", "Power,Critical"}, {"5 - Normal", "N2", "Power,Cleared"}}));
}

TEST_F(PanelInput, NokiaShortBufferWaitsWithoutTheFinalWait) {
  openPanel(kCommPortNokia);
  send({std::string(187, 'x')});
  const MonoTime before = clock.monotonic();
  EXPECT_EQ(check(), 0u);
  EXPECT_EQ(clock.monotonic() - before, 0ms);
  EXPECT_EQ(s.commInput.CommPortBufferNokia.size(), 187u);
}

// ---- Tecoma

TEST_F(PanelInput, TecomaLinesWithNoiseAndBurstsEachBecomeOneEvent) {
  openPanel(kCommPortTecoma);
  std::string stream;
  std::vector<Seen> expected;
  for (int i = 1; i <= 15; ++i) {
    const std::string n = std::to_string(i);
    stream += tecomaLine("  Brandlarm  sektion " + n + "  Fl\x84kt  \x8Er  \x99ppen  ");
    expected.push_back({"5 - Normal", "Tecoma", "Brandlarm sektion " + n + " Fläkt Är Öppen \r"});
    if (i % 4 == 0) {
      stream += "\x01\x02 noise\n";  // shorter than 23 characters: an event with an empty message
      expected.push_back({"5 - Normal", "Tecoma", ""});
    }
  }
  send(chunked(stream.substr(0, 50), 7));  // less than 86 characters: nothing yet
  EXPECT_EQ(check(), 0u);
  send(chunked(stream.substr(50), 301));   // more than ten lines and more than the port holds
  EXPECT_EQ(check(), 10u);                  // ten lines, two of them noise
  checkUntilQuiet();
  EXPECT_EQ(seen, expected);
}

TEST_F(PanelInput, TecomaOverrunWithoutHandshakingIsCounted) {
  openPanel(kCommPortTecoma, HandshakeMode::None);
  std::string stream;
  while (stream.size() < 1500) stream += tecomaLine(std::string(68, 'x'));
  send(chunked(stream, 500));
  check();
  EXPECT_EQ(s.drops.counts[std::string(kDropCommPortOverrun)], stream.size() - 1000);
}

// ---- other system texts

TEST_F(PanelInput, UnknownSystemReadsNothingButStillWaits) {
  openPanel("Siemens");
  send({cerberusRecord("X y")});
  const MonoTime before = clock.monotonic();
  EXPECT_EQ(check(), 0u);
  EXPECT_GE(clock.monotonic() - before, 1000ms);
  EXPECT_EQ(port().InBufferCount().valueOr(-1), 259);
}

}  // namespace
}  // namespace kestrova
