// SendToPhoneDA_PagerAlfa against a scripted modem and TAP service centre on a pseudo-terminal, in
// simulated time: a whole call with its hang-up on a port with and without modem lines, attempts by
// Retries, the wait after connect, the failures before and during the call, and the trace header
// (never the password).
#include "server/delivery/dialup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "server/delivery/delivery.h"
#include "modem_fixture.h"

namespace kestrova::testing {
namespace {

using Lines = std::vector<std::string>;

// Counts matches that do not overlap, since each search resumes behind the last match. `what` must
// not be empty, or the search would never advance.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Puts the same operator into the pager and the phone table, so that a test switches between them
// by the receiver type alone. deliver() runs one call, while the eachSlice hook notes when bytes
// reached the peer; arrivedAt() then answers questions of timing from those notes.
class DialupTest : public ModemTest {
 protected:
  void SetUp() override {
    ModemTest::SetUp();
    makeDatabase();
    exec("UPDATE \"Settings_Modem\" SET \"CommPort\" = 3, \"DialPrefix\" = 'ATDT', \"TimeOut\" = 30, \"Retries\" = 1, "
         "\"ModemCommDelays\" = 'Normal'");
    // One INSERT serves both tables, so it names only columns that both have. ConfirmedDelivery is
    // set afterwards, for the phone table alone.
    for (const char* table : {"Settings_Oper_Pager_Alfa", "Settings_Oper_Phone_Dialup"}) {
      exec(std::string("INSERT INTO \"") + table +
           "\" (\"Name\", \"Protocol\", \"TerminalNumber\", \"ModemInitString\", \"ModemSpeed\", \"ModemSettings\", "
           "\"LogonID\", \"LogonPassword\", \"MaxChar\", \"CharSet\", \"WaitAfterConnect\") VALUES ('Swiss Pager', "
           "'TAP', '0800123', 'ATZ', '19200', 'N,8,1', '', 'Geheim42', '160', 'IA5 International', '0')");
    }
    // -1 is the stored form of True, which the trace header prints as "Confirmed Delivery:
    // True".
    exec("UPDATE \"Settings_Oper_Phone_Dialup\" SET \"ConfirmedDelivery\" = -1");
    // COM9 leads to a path that does not exist, for the case of a port that cannot be opened.
    s.ini.CommDevices[9] = (dir.path() / "no-such-device").string();
    // What the peer received, with the time of each read in simulated milliseconds since the start.
    eachSlice = [this] {
      // Everything that came since the last look becomes one entry, stamped with the time of this
      // look. seen_ is the length of the received text already noted.
      if (peer->received().size() > seen_) {
        arrivals.emplace_back(msSince(start_), peer->received().substr(seen_));
        seen_ = peer->received().size();
      }
      // The received text keeps the dial string, so from the slice in which it is complete the
      // carrier is raised again in each later slice as well.
      if (carrierAfterDial && peer->received().find("ATDT0800123\r") != std::string::npos) peer->lines().setCarrier(true);
    };
  }
  // Changes both operator rows, so the assignments may use only columns that both tables have.
  void operatorSet(const std::string& assignments) {
    exec("UPDATE \"Settings_Oper_Pager_Alfa\" SET " + assignments);
    exec("UPDATE \"Settings_Oper_Phone_Dialup\" SET " + assignments);
  }
  // Marks the modem's port as one without modem lines. A call there is ended by "+++" and ATH
  // instead of by dropping DTR.
  void withoutLines() { s.ini.CommPortsWithoutLines.insert(kModemPort); }
  // Forgets what the peer received so far.
  void restart() {
    // The three go together: with an old seen_, new bytes would go unrecorded until the text had
    // grown past its former length.
    peer->clearReceived();
    arrivals.clear();
    seen_ = 0;
  }

  struct Call {
    std::int16_t status{};
    std::string text;
  };
  // Calls the dial-up routine itself, not the delivery table, and hides kestrova::deliver inside
  // the fixture; a test that wants the table must qualify the name. After every call, failed ones
  // included, the port must be closed and DTR off.
  Call deliver(const std::string& type = "PagerAlfa", const std::string& oper = "Swiss Pager",
               const std::string& address = "5550001") {
    // The text set beforehand makes a routine that returns without writing its own result show up
    // in the comparison of texts.
    Recipient d{.Name = "Night Duty", .Type = type, .Addr = address, .Oper = oper, .Mess = "Disk full",
                .SendStatus = "caller's text"};
    SendToPhoneDA_PagerAlfa(s, d);
    const Call c{statusCode(d.SendStatusInt), d.SendStatus};
    EXPECT_FALSE(commPortOut(s).PortOpen());
    EXPECT_FALSE(commPortOut(s).DTREnable());
    (void)peer->pumpAll();
    // Bytes sent after the last wait have met no slice yet; this extra run gives them an entry in
    // arrivals.
    eachSlice();
    return c;
  }
  // When `bytes` first arrived (in one read), or -1.
  long arrivedAt(const std::string& bytes) const {
    // Each entry is searched by itself, so bytes split over two reads are not found and give -1.
    // Callers therefore ask for short pieces or for a block written in one go.
    for (const auto& [ms, got] : arrivals)
      if (got.find(bytes) != std::string::npos) return ms;
    return -1;
  }

  std::vector<std::pair<long, std::string>> arrivals;
  bool carrierAfterDial{};
  MonoTime start_ = clock.monotonic();

 private:
  std::size_t seen_{};
};

// The block as the centre must receive it, with its checksum worked out here independently of the
// server. The bytes from STX to ETX add up to 1245, which is 0x4DD; the lowest three groups of
// four bits are 4, 13 and 13, and each is added to '0', which gives "4==". The first literal is
// split because the digits after \x02 would otherwise be read as part of the escape.
const std::string kBlock = [] {
  const std::string block = "\x02" "5550001\rDisk full\r\x03";
  unsigned sum = 0;
  for (const char c : block) sum += static_cast<unsigned char>(c);
  return block + std::string{char('0' + (sum >> 8 & 15)), char('0' + (sum >> 4 & 15)), char('0' + (sum & 15))} + "\r";
}();

TEST_F(DialupTest, TapCallOnAPortWithoutLinesEndsWithEscapeAndATH) {
  withoutLines();
  play(modemScript("tap-call.txt"));
  const Call c = deliver();
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.text, "SWISS PAGER: 211 Message accepted   ");
  // In order: modem init, dialling, the wake-up CR, the logon with its password, the message
  // block, the end of the transaction and the hang-up. Comparing the whole text also rules out
  // repeated or stray bytes.
  EXPECT_EQ(peer->received(), "ATZ\rATDT0800123\r\r\x1BPG1Geheim42\r" + kBlock + "\x04\r+++ATH\r");
  const long escape = arrivedAt("+++"), hangUp = arrivedAt("ATH\r"), eot = arrivedAt("\x04\r");
  EXPECT_GE(escape - eot, 1000) << "a second of silence before +++";
  EXPECT_GE(hangUp - escape, 1000) << "and after it";
  // The hang-up is the last step to report an activity, so its text is what remains after the
  // call.
  EXPECT_EQ(s.cycle.ActivityCode, Activity::DeviceWork);
  EXPECT_EQ(s.cycle.ActivityText, "Disconnecting...");
  const std::string trace = traceText();
  // The peer did receive the password in clear, as checked above; only the trace must hide it,
  // with eight asterisks for its eight characters.
  EXPECT_EQ(trace.find("Geheim42"), std::string::npos);
  EXPECT_NE(trace.find("    Sending:  <ESC>PG1********<CR>\r\n"), std::string::npos);
  EXPECT_NE(trace.find("    Sending:  ATH<CR> --> OK.\r\n"), std::string::npos);
  // The streamed message is evaluated only if the expectation fails, so errors()[0] is not reached
  // while the list is empty.
  EXPECT_TRUE(errors().empty()) << errors()[0];
}

// The port keeps its modem lines here and the carrier comes up after dialling. The same script
// then has to end without any escape, and deliver() checks that DTR is off.
TEST_F(DialupTest, TapCallOnAPortWithLinesEndsWithTheDtrDrop) {
  carrierAfterDial = true;
  play(modemScript("tap-call.txt"));
  const Call c = deliver();
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(peer->received(), "ATZ\rATDT0800123\r\r\x1BPG1Geheim42\r" + kBlock + "\x04\r") << "no +++, no ATH";
}

// Runs each UCP protocol word through a whole call and checks that the frame built for it went
// out. The receiver type matters too: it picks the operator table, and only the phone row asks for
// confirmed delivery.
TEST_F(DialupTest, UcpWordsReachTheirSenders) {
  struct Case {
    const char* name;
    std::string type, protocol, centre;  // the script after the connect
    std::int16_t status;
    std::string text;
    std::string sent;  // what the line carried after the dial string, up to the hang-up
  };
  withoutLines();
  // The script expects only "ATDT" and the CR that ends the line, so it does not check the dialled
  // number. Echo is on for modem commands and off once connected, when the centre is speaking.
  const std::string connect = "echo on\nexpect ATZ\\r\nreply \\r\\nOK\\r\\n\nexpect ATDT\nexpect \\r\n"
                              "reply \\r\\nCONNECT 9600\\r\\n\necho off\n";
  const std::string hangUp = "expect +++\nreply \\r\\nOK\\r\\n\necho on\nexpect ATH\\r\nreply \\r\\nOK\\r\\n\n";
  const std::string hex = "446973/";  // "Dis"
  // The digit after the password in the UCP-30 cases is the request for a notification: 1 for the
  // phone, 0 for the pager. The phone call then waits for the notification and takes its text,
  // status 1; the pager call ends with status 2 and the centre's raw answer. In that answer 00040
  // counts the characters between <STX> and <ETX>, and 8A is the low byte of 1930, the sum of
  // those before it.
  const Case cases[] = {
      {"UCP-01", "PhoneDA", "UCP-01", "expect \\x03\nucp 01 R/01/A//5550001:141226093000/\n", 1,
       "SWISS PAGER: Message sent to receiver.", "/O/01/5550001/NOC/Geheim42/3/"},
      {"UCP-01 via PAD", "PagerAlfa", "UCP-01 via PAD",
       "expect ...\\r\nreply \\r\\n*\nexpect ACCESS MINICALLUCP\\r\nreply \\r\\nCOM\\r\\n\nexpect \\x03\n"
       "ucp 01 R/01/A//5550001:141226093000/\n",
       1, "SWISS PAGER: Message sent to receiver.", "...\rACCESS MINICALLUCP\r\x02"},
      {"UCP-30 for a phone with confirmed delivery", "PhoneDA", "UCP-30",
       "expect \\x03\nucp 01 R/30/A//5550001:141226093000/\nucp 04 O/01/5550001/C//3/" + hex + "\nexpect \\x03\n", 1,
       "SWISS PAGER: Dis", "/NOC/Geheim42/1//////"},
      {"UCP-30 for a pager is never confirmed", "PagerAlfa", "UCP-30",
       "expect \\x03\nucp 01 R/30/A//5550001:141226093000/\n", 2, "SWISS PAGER: <STX>01/00040/R/30/A//5550001:141226093000/8A<ETX>",
       "/NOC/Geheim42/0//////"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    operatorSet("\"Protocol\" = '" + c.protocol + "', \"LogonID\" = 'NOC'");
    // Without this the searches below could find bytes of an earlier case.
    restart();
    play(connect + c.centre + hangUp);
    const Call r = deliver(c.type);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.text, c.text);
    // Only the telling part of the frame is looked for; the rest of it is not pinned down here.
    EXPECT_NE(peer->received().find(c.sent), std::string::npos) << peer->received();
    EXPECT_NE(peer->received().find("+++ATH\r"), std::string::npos) << "hung up";
  }
  // The peer's text now holds only the last case, the pager call. The server answers a
  // notification with R/01/A, and this centre sent none.
  EXPECT_EQ(peer->received().find("R/01/A//"), std::string::npos) << "no acknowledgement without a notification";
  EXPECT_TRUE(errors().empty()) << errors()[0];
}

// The caller of deliver() is told the centre's answer before the call is ended: the port still open
// and DTR on, nothing of the transaction's end or of the hang-up sent yet; told once.
TEST_F(DialupTest, TheCentresAnswerIsToldBeforeTheCallIsEnded) {
  struct Case {
    const char* name;
    std::string type, protocol, script;
    SendStatus status;
    std::string end;  // what ends the transaction and the call, sent after the tell
  };
  // Without modem lines the hang-up consists of bytes, so the peer's text shows whether it came
  // before or after the tell.
  withoutLines();
  const std::string connect = "echo on\nexpect ATZ\\r\nreply \\r\\nOK\\r\\n\nexpect ATDT\nexpect \\r\n"
                              "reply \\r\\nCONNECT 9600\\r\\n\necho off\n";
  const std::string hangUp = "expect +++\nreply \\r\\nOK\\r\\n\necho on\nexpect ATH\\r\nreply \\r\\nOK\\r\\n\n";
  const Case cases[] = {
      {"TAP", "PagerAlfa", "TAP", modemScript("tap-call.txt"), SendStatus::Sent, "\x04\r+++ATH\r"},
      {"UCP-01", "PhoneDA", "UCP-01", connect + "expect \\x03\nucp 01 R/01/A//5550001:141226093000/\n" + hangUp,
       SendStatus::Sent, "+++ATH\r"},
      {"UCP-30 with its notification", "PhoneDA", "UCP-30",
       connect + "expect \\x03\nucp 01 R/30/A//5550001:141226093000/\nucp 04 O/01/5550001/C//3/446973/\nexpect \\x03\n" +
           hangUp,
       SendStatus::Sent, "+++ATH\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The UCP cases log on as NOC; the TAP case goes back to the empty LogonID of SetUp.
    operatorSet("\"Protocol\" = '" + c.protocol + "', \"LogonID\" = '" + (c.protocol == "TAP" ? "" : "NOC") + "'");
    restart();
    play(c.script);
    Recipient d{.Name = "Night Duty", .Type = c.type, .Addr = "5550001", .Oper = "Swiss Pager", .Mess = "Disk full"};
    int told = 0;
    bool lineUp = false;
    std::string carried;
    // Qualified, because the fixture's own deliver() goes straight to the routine and tells
    // nobody.
    ASSERT_TRUE(kestrova::deliver(s, d, [&](Recipient& r) {
      ++told;
      EXPECT_EQ(r.SendStatusInt, c.status);
      // Has to be read inside the callback: when deliver() returns, the call has ended and the
      // port is closed.
      lineUp = commPortOut(s).PortOpen() && commPortOut(s).DTREnable();
      (void)peer->pumpAll();
      // The peer was pumped just before, so this copy holds all bytes written up to the tell and
      // not merely those it had happened to read.
      carried = peer->received();
    }));
    (void)peer->pumpAll();
    EXPECT_EQ(told, 1);
    EXPECT_EQ(d.SendStatusInt, c.status);
    EXPECT_TRUE(lineUp) << "the call still up";
    EXPECT_EQ(carried.find(c.end), std::string::npos) << TranslateControlCodes(carried);
    // Together with the check above this puts the closing bytes after the tell: missing then, and
    // the last thing on the line now.
    EXPECT_TRUE(peer->received().ends_with(c.end)) << TranslateControlCodes(peer->received());
  }
  EXPECT_TRUE(errors().empty()) << errors()[0];
}

// Retries counts repetitions, so a value of n allows n + 1 attempts, for the init string and for
// dialling separately: 3 gives four, 0 gives one.
TEST_F(DialupTest, AttemptsByRetries) {
  struct Case {
    const char* name;
    int retries;
    std::string script;
    std::string text;
    std::size_t inits, dials;
  };
  const std::string initOk = "echo on\nexpect ATZ\\r\nreply \\r\\nOK\\r\\n\n";
  // One answered init followed by four busy replies. A single ATZ among four dial attempts shows
  // that dialling is repeated without a new init.
  std::string busyFour = initOk;
  for (int i = 0; i < 4; ++i) busyFour += "expect ATDT\nexpect \\r\nreply \\r\\nBUSY\\r\\n\n";
  // An empty script leaves the modem silent, so the init fails on every attempt and nothing is
  // dialled.
  const Case cases[] = {
      {"Retries 0: one init attempt", 0, "", "MODEM: Error when sending ATZ<CR> to modem.", 1, 0},
      {"Retries 3: four init attempts", 3, "", "MODEM: Error when sending ATZ<CR> to modem.", 4, 0},
      {"Retries 3: four dial attempts, the last reply in the text", 3, busyFour, "SWISS PAGER: Line Busy.", 1, 4},
      {"Retries 0: one dial attempt", 0, busyFour, "SWISS PAGER: Line Busy.", 1, 1},  // last: its script stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("UPDATE \"Settings_Modem\" SET \"Retries\" = " + std::to_string(c.retries));
    restart();
    play(c.script);
    const Call r = deliver();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(occurrences(peer->received(), "ATZ\r"), c.inits);
    EXPECT_EQ(occurrences(peer->received(), "ATDT0800123\r"), c.dials);
  }
}

// The wait is measured from the dial string to the wake-up CR, less the time the same stretch
// takes with no wait. Simulated time makes the difference exact: 12 seconds must give 12000 ms and
// 40 must give 40000.
TEST_F(DialupTest, WaitAfterConnectHasNoUpperLimit) {
  withoutLines();
  long baseline = 0;
  for (const int seconds : {0, 12, 40}) {
    SCOPED_TRACE(seconds);
    operatorSet("\"WaitAfterConnect\" = '" + std::to_string(seconds) + "'");
    restart();
    play(modemScript("tap-call.txt"));
    const Call c = deliver();
    EXPECT_EQ(c.status, 1);
    // The wake-up CR is the first read after the dial string.
    long dialled = -1, woken = -1;
    // Stops one entry early because the wake-up is read from the entry after the dial string.
    for (std::size_t i = 0; i + 1 < arrivals.size(); ++i) {
      if (arrivals[i].second.find("ATDT0800123\r") != std::string::npos) {
        dialled = arrivals[i].first;
        woken = arrivals[i + 1].first;
        break;
      }
    }
    ASSERT_GE(dialled, 0);
    // The run with 0 seconds has to come first, since the later ones subtract its time.
    if (seconds == 0) baseline = woken - dialled;
    EXPECT_EQ(woken - dialled - baseline, seconds * 1000L);
  }
  EXPECT_TRUE(errors().empty()) << errors()[0];
}

// A MaxChar of -1 makes formatting fail only once the line is up, so the routine has to report the
// failure and still hang up properly.
TEST_F(DialupTest, MessageThatCannotBeFormattedIsFailedAndTheCallEnded) {
  withoutLines();
  operatorSet("\"MaxChar\" = '-1'");
  play("echo on\nexpect ATZ\\r\nreply \\r\\nOK\\r\\n\nexpect ATDT\nexpect \\r\nreply \\r\\nCONNECT 9600\\r\\n\n"
       "expect +++\nreply \\r\\nOK\\r\\n\nexpect ATH\\r\nreply \\r\\nOK\\r\\n\n");
  const Call c = deliver();
  EXPECT_EQ(c.status, 3) << "never left as neither sent nor failed";
  EXPECT_EQ(c.text, "ERROR: Module SendToPhoneDA_PagerAlfa.");
  // Not even the wake-up CR was sent, so the message is formatted before the dialogue with the
  // centre starts.
  EXPECT_EQ(peer->received(), "ATZ\rATDT0800123\r+++ATH\r") << "no block, the call hung up";
  // One failure, one report: the error names FormatMessage, where it arose, while the status text
  // names the routine that gave up.
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find(" (Module: FormatMessage)"), std::string::npos) << errors()[0];
}

TEST_F(DialupTest, FailuresBeforeThePortIsTouched) {
  struct Case {
    const char* name;
    std::string type, oper, protocol, address;
    std::string text;
    bool traced;  // the header was written
  };
  // The cases follow the order of the checks. The operator is looked up first, and a miss leaves
  // no trace header; protocol and number are judged after the header is written, hence true in the
  // last column.
  const Case cases[] = {
      {"an operator name in another letter case is not found", "PagerAlfa", "swiss pager", "TAP", "5550001",
       "OPERATOR: swiss pager not found in database.", false},
      {"a phone operator is looked up in the phone table only", "PhoneDA", "Pager Only", "TAP", "5550001",
       "OPERATOR: Pager Only not found in database.", false},
      {"an unknown protocol word dials for nothing no more", "PagerAlfa", "Swiss Pager", "tap", "5550001",
       "SWISS PAGER: Protocol tap is not available.", true},
      {"a number that carries a command line", "PagerAlfa", "Swiss Pager", "TAP", "555\rATD0900",
       "SWISS PAGER: Invalid number.", true},
      {"a number with a blank", "PhoneDA", "Swiss Pager", "TAP", "555 0001", "SWISS PAGER: Invalid number.", true},
      {"an empty number", "PagerAlfa", "Swiss Pager", "TAP", "", "SWISS PAGER: Invalid number.", true},
  };
  // This name exists in the pager table alone, so a phone receiver must not find it.
  exec("INSERT INTO \"Settings_Oper_Pager_Alfa\" (\"Name\") VALUES ('Pager Only')");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    operatorSet("\"Protocol\" = '" + c.protocol + "'");
    clearTrace();
    const Call r = deliver(c.type, c.oper, c.address);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(traceText().find("Start of Session") != std::string::npos, c.traced);
    EXPECT_EQ(traceText().find("Set DTR"), std::string::npos);
  }
  // The peer's text is not cleared between the cases, so this and the next line speak for all of
  // them.
  EXPECT_EQ(peer->received(), "");
  EXPECT_TRUE(peer->lines().calls().empty());
}

TEST_F(DialupTest, FailuresOfThePort) {
  struct Case {
    const char* name;
    std::string modemRow, operatorRow;
    std::string text;
  };
  // COM9 has no device behind it. In '8,N,1' parity and data bits have changed places against the
  // 'N,8,1' that the port accepts.
  const Case cases[] = {
      {"a port without a device", "\"CommPort\" = 9", "", "COM: Failed to open COM9"},
      {"settings the port refuses", "", "\"ModemSettings\" = '8,N,1'", "COM: Failed to open COM3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both settings are put back first, so that each case differs from a working setup in one
    // point only.
    exec("UPDATE \"Settings_Modem\" SET \"CommPort\" = 3");
    operatorSet("\"ModemSettings\" = 'N,8,1'");
    if (!c.modemRow.empty()) exec("UPDATE \"Settings_Modem\" SET " + c.modemRow);
    if (!c.operatorRow.empty()) operatorSet(c.operatorRow);
    clearTrace();
    const Call r = deliver();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.text, c.text);
    // Even when opening failed, the routine goes through its closing steps and traces them.
    EXPECT_NE(traceText().find("    Close Port --> OK.\r\n"), std::string::npos);
    EXPECT_NE(traceText().find("    Set DTR to False --> OK.\r\n"), std::string::npos);
  }
}

// Compares the header line by line for a phone call, then checks where the pager header differs,
// and last that "No Debug" leaves no trace at all. No script is played, since the header is
// written before the modem is addressed.
TEST_F(DialupTest, HeaderOfACallWithoutThePassword) {
  exec("UPDATE \"Settings_Oper_Phone_Dialup\" SET \"Protocol\" = 'UCP-30', \"LogonID\" = 'NOC', \"WaitAfterConnect\" = '4'");
  exec("UPDATE \"Settings_Oper_Pager_Alfa\" SET \"Protocol\" = 'UCP-30'");
  const Lines frame = {"", "", "##########################################", "############ Start of Session ############",
                       "##########################################", "", "TimeStamp:     2024-03-05 14:07:09", ""};
  const Lines modem = {"",
                       "************ Modem Parameters ************",
                       "Comm Port:             3",
                       "Dial Prefix:           ATDT",
                       "Comm. Delays:          Normal",
                       "Dial Time Out:         30",
                       "Dial Retries:          1",
                       "",
                       "------------------------------------------"};
  // The expected header is the common frame, then the receiver and operator lines, then the modem
  // lines. The password label stays in it, with nothing behind it.
  Lines phone = frame;
  for (const std::string& l : Lines{"*********** Phone Dialup Access **********", "Receiver:          Night Duty",
                                    "Phone Number:      5550001", "Operator:          Swiss Pager", "",
                                    "************ Operator Settings ***********", "Protocol:              UCP-30",
                                    "Service Center Number: 0800123", "Modem Init String:     ATZ",
                                    "Modem Speed:           19200", "Modem Settings:        N,8,1",
                                    "Logon ID:              NOC", "Logon Password:        ",
                                    "Max Char:              160", "Char Set:              IA5 International",
                                    "Wait After Connect:    4", "Confirmed Delivery:    True"})
    phone.push_back(l);
  phone.insert(phone.end(), modem.begin(), modem.end());
  deliver("PhoneDA");
  Lines got = traceLines();
  // Makes sure that the resize below only cuts off what follows the header and never pads a short
  // trace with empty lines.
  ASSERT_GE(got.size(), phone.size());
  got.resize(phone.size());
  EXPECT_EQ(got, phone);

  clearTrace();
  deliver("PagerAlfa");
  const Lines pager = traceLines();
  ASSERT_GT(pager.size(), 12u);
  // The frame takes up entries 0 to 7, so the title of the section is entry 8 and the number,
  // after the receiver, entry 10.
  EXPECT_EQ(pager[8], "*************** Pager Alfa ***************");
  EXPECT_EQ(pager[10], "Pager Number:      5550001");
  // A pager header has no such line, neither with True nor with False.
  EXPECT_EQ(std::count(pager.begin(), pager.end(), "Confirmed Delivery:    True") +
                std::count(pager.begin(), pager.end(), "Confirmed Delivery:    False"),
            0);
  EXPECT_EQ(traceText().find("Geheim42"), std::string::npos);

  s.settings.DebugMode = "No Debug";
  clearTrace();
  deliver("PagerAlfa");
  EXPECT_EQ(traceText(), "");
}

// A stop while the call waits, on a port without modem lines: the call is ended by "+++" and ATH. A
// modem takes the escape only after a guard time of silence, counted here from the later of the
// connection and the last byte that left the port: once the line has been quiet that long the escape
// follows the stop at once, and otherwise waits only what the guard still lacks; the guard after "+++"
// is kept whole. All in simulated time, as the peer saw it.
struct EscapeCase {
  const char* name;
  bool stopAfterBlock;  // else during the wait after the connection
  long stopDelayMs;     // from the block's arrival, or from the connection
};
// Lets GoogleTest show a case by its name instead of by its raw bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

// With a guard of one second, the first case still lacks all of it at the stop, the second
// nothing, and the third about 200 ms.
const EscapeCase kEscapeCases[] = {
    {"AsTheBlockArrives", true, 0},
    {"FiveSecondsIntoTheCentresSilence", true, 5000},
    {"SoonAfterTheConnectionTheDialLongBefore", false, 800},
};

// Adds the parameter to the existing fixture through WithParamInterface, because DialupTest
// already brings its own test base class.
class DialupEscapeAtStopTest : public DialupTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(DialupEscapeAtStopTest, TheEscapeWaitsOnlyWhatTheGuardTimeStillLacks) {
  const EscapeCase& c = GetParam();
  withoutLines();
  const std::string hangUp = "expect +++\nreply \\r\\nOK\\r\\n\necho on\nexpect ATH\\r\nreply \\r\\nOK\\r\\n\n";
  const std::string modem = "echo on\nexpect ATZ\\r\nreply \\r\\nOK\\r\\n\nexpect ATDT\nexpect \\r\n";
  if (c.stopAfterBlock) {
    // After the block the centre says nothing more, so the call is still waiting for an answer
    // when the stop comes.
    play(modem + "reply \\r\\nCONNECT 9600\\r\\n\necho off\nexpect \\r\nreply ID=\nexpect \\x1b\nexpect \\r\n"
                 "reply \\x06\\x1b[p\\r\nexpect \\x03\nexpect \\r\n" + hangUp);
  } else {
    // A wait of ten seconds keeps the call idle at the moment of the stop, 800 ms after the
    // connection.
    operatorSet("\"WaitAfterConnect\" = '10'");
    // The modem holds its CONNECT for 5 s after the dial string, below.
    play(modem + "reply \\r\\|\\nCONNECT 9600\\r\\n\necho off\n" + hangUp);
  }
  long connectedAt = -1, stopAt = -1, holdUntil = -1;
  // The hook of SetUp is kept and run first in the new one: it fills arrivals, which arrivedAt()
  // reads in the same slice.
  const auto record = eachSlice;
  eachSlice = [&, record] {
    record();
    const long now = msSince(start_);
    // Holding the modem back puts five seconds between dialling and the connection. A guard
    // wrongly counted from the dial string would be over at the stop, and the escape would then
    // come too early.
    if (!c.stopAfterBlock && holdUntil < 0 && arrivedAt("ATDT0800123\r") >= 0) {
      holdPeer = true;
      holdUntil = now + 5000;
    }
    if (holdPeer && now >= holdUntil) {
      holdPeer = false;  // the CONNECT goes out in this slice
      connectedAt = now;
    }
    const long from = c.stopAfterBlock ? arrivedAt(kBlock) : connectedAt;
    // -1 stands for "not yet", so the stop is requested once, in the first slice at or after the
    // chosen moment.
    if (stopAt < 0 && from >= 0 && now >= from + c.stopDelayMs) {
      loop.requestStop();
      stopAt = now;
    }
  };
  (void)deliver();
  ASSERT_GE(stopAt, 0) << "the stop came during the call";
  ASSERT_NE(peer->received().find("+++ATH\r"), std::string::npos) << TranslateControlCodes(peer->received());
  const long escape = arrivedAt("+++"), hangUpAt = arrivedAt("ATH\r");
  const long quietFrom = c.stopAfterBlock ? arrivedAt(kBlock) : connectedAt;
  // For a stop 800 ms after the connection the escape must come from 1000 ms to just under 1700 ms
  // after it: the guard sets the lower bound, and 1200 + 500 the upper one. For a stop 5000 ms
  // after the block it must come before 5500 ms.
  EXPECT_GE(escape - quietFrom, 1000) << "a second of silence before +++";
  // (the server sees the connection a poll and two short delays after the modem reports it)
  EXPECT_LT(escape - std::max(stopAt, quietFrom + 1200), 500) << "and not a guard time more";
  EXPECT_GE(hangUpAt - escape, 1000) << "a second of silence after it";
  EXPECT_TRUE(errors().empty()) << errors()[0];
}

// The case names become parts of the test names, so they must be unique and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stops, DialupEscapeAtStopTest, ::testing::ValuesIn(kEscapeCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kestrova::testing
