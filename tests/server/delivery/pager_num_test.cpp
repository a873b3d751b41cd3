// SendToPagerNum against a scripted modem on a pseudo-terminal, in simulated time: the dial string and
// the tones, the waits for the terminal, retries, the failure texts, and the port closed on every path.
#include "server/delivery/pager_num.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "server/delivery/delivery.h"
#include "modem_fixture.h"

namespace kestrova::testing {
namespace {

// Runs SendToPagerNum against the scripted modem and records every command line with its simulated
// arrival time, so tests can check the order of commands as well as the waits between them. The
// recorder hangs on eachSlice, which a test may wrap but must still call, or arrived stays empty.
class PagerNumTest : public ModemTest {
 protected:
  // The order matters: modemRow updates a table that exists only after makeDatabase.
  void SetUp() override {
    ModemTest::SetUp();
    makeDatabase();
    // Retries = 1 means two attempts in all, and 'Normal' sets delays of 100 and 500 ms. The
    // command lists and time sums in the tests below are worked out from these values.
    modemRow("\"CommPort\" = 3, \"ModemInitString\" = 'ATZ', \"Retries\" = 1, \"ModemCommDelays\" = 'Normal'");
    // Nothing creates this path, so opening COM9 fails.
    s.ini.CommDevices[9] = (dir.path() / "no-such-device").string();
    // When each command reached the modem, in simulated milliseconds since the start.
    eachSlice = [this] {
      const std::string& got = peer->received();
      // Cuts the received bytes at each CR, from seen_ onwards. For "ATZ\r" it records "ATZ" and
      // moves seen_ to 4. Bytes without a CR wait for the next pass, and a CR on its own is
      // recorded as an empty command, which is how time-outs show up in the lists.
      for (std::size_t cr = got.find('\r', seen_); cr != std::string::npos; cr = got.find('\r', seen_)) {
        arrived.emplace_back(got.substr(seen_, cr - seen_), msSince(start_));
        seen_ = cr + 1;
        if (seen_ < got.size() && got[seen_] == '\n') ++seen_;
      }
    };
  }
  // The changes last until the next call that names the same column, so a test that loops over
  // cases has to put the columns back itself.
  void modemRow(const std::string& assignments) { exec("UPDATE \"Settings_Modem\" SET " + assignments); }

  struct Call {
    std::int16_t status{};
    std::string text;
  };
  // SendStatus starts as "caller's text", so a test can tell when the function left the text
  // alone. The port checks here run for every test that goes through this helper, whatever the
  // outcome of the call.
  Call call(const std::string& number, bool mobile, const std::string& code, std::int16_t delay) {
    Recipient d{.Name = "Night Duty", .Type = "PagerNum", .Addr = number, .PagerNumMoCall = mobile,
                .PagerNumCode = code, .PagerNumDelay = delay, .SendStatus = "caller's text"};
    SendToPagerNum(s, d);
    const Call c{statusCode(d.SendStatusInt), d.SendStatus};
    // Every path leaves the port closed and DTR off.
    EXPECT_FALSE(commPortOut(s).PortOpen());
    EXPECT_FALSE(commPortOut(s).DTREnable());
    (void)peer->pumpAll();
    // Bytes written just before the return, such as the final ATH, may not have been seen by a
    // slice yet. Once they are pumped across, this extra pass records them.
    eachSlice();
    return c;
  }
  // The commands the modem received, in order.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& [command, ms] : arrived) out.push_back(command);
    return out;
  }
  // Gives the first arrival only, so it says nothing about a redial of the same command. The -1
  // stands for a command that never came.
  long arrivedAt(const std::string& command) const {
    for (const auto& [c, ms] : arrived)
      if (c == command) return ms;
    return -1;
  }

  // Tests may clear this between cases. seen_ is kept apart and stays where it is, so the old
  // bytes are not recorded a second time.
  std::vector<std::pair<std::string, long>> arrived;

 private:
  MonoTime start_ = clock.monotonic();
  // Offset of the first received byte not yet recorded as part of a command.
  std::size_t seen_{};
};

TEST_F(PagerNumTest, FixedLineModemDialsNumberAndCodeAndHoldsTheCall) {
  play(modemScript("pager-call.txt"));
  const Call c = call("5550001", false, ",,1234", 20);
  EXPECT_EQ(c.status, 1);
  // The leading commas are dropped from the status text but stay in the dial string, where the
  // modem takes them as pauses.
  EXPECT_EQ(c.text, "PAGER NUM: 1234 sent to pager.");
  EXPECT_EQ(commands(), (std::vector<std::string>{"ATZ", "ATDT5550001,,1234", "ATH"}));
  // 20200 is 200 ms after sending the command plus the pager delay of 20 seconds.
  EXPECT_EQ(arrivedAt("ATH") - arrivedAt("ATDT5550001,,1234"), 20200) << "the delay after the command's own wait";
  EXPECT_EQ(s.cycle.ActivityCode, Activity::DeviceWork);
  EXPECT_EQ(s.cycle.ActivityText, "Calling Numeric Pager: 5550001");
  EXPECT_TRUE(errors().empty());
}

// The caller of deliver() is told the page is out once the call has been held its time, before the
// hang-up and the delays after it.
TEST_F(PagerNumTest, ThePageIsToldBeforeTheHangUp) {
  play(modemScript("pager-call.txt"));
  Recipient d{.Name = "Night Duty", .Type = "PagerNum", .Addr = "5550001", .PagerNumCode = ",,1234", .PagerNumDelay = 20};
  int told = 0;
  std::vector<std::string> commandsThen;
  bool lineUp = false;
  // The callback runs while the line is still held, so the modem's bytes are pumped and recorded
  // inside it. Doing that after deliver() returns would already include the ATH.
  ASSERT_TRUE(kestrova::deliver(s, d, [&](Recipient& r) {
    ++told;
    EXPECT_EQ(r.SendStatus, "PAGER NUM: 1234 sent to pager.");
    lineUp = commPortOut(s).PortOpen() && commPortOut(s).DTREnable();
    (void)peer->pumpAll();
    eachSlice();
    commandsThen = commands();
  }));
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(lineUp);
  EXPECT_EQ(commandsThen, (std::vector<std::string>{"ATZ", "ATDT5550001,,1234"})) << "no ATH yet";
  (void)peer->pumpAll();
  eachSlice();
  EXPECT_EQ(commands(), (std::vector<std::string>{"ATZ", "ATDT5550001,,1234", "ATH"}));
  EXPECT_EQ(d.SendStatusInt, SendStatus::Sent);
}

TEST_F(PagerNumTest, HeaderAndStepsInTheModemTrace) {
  play(modemScript("pager-call.txt"));
  call("5550001", false, ",,1234", 1);
  const std::vector<std::string> lines = traceLines();
  // The whole session is compared line by line, so any added, missing or reordered step fails. The
  // response to ATZ starts with the modem's echo of the command, then its OK. The dial command has
  // no response line, because the fixed-line path doesn't wait for an answer.
  const std::vector<std::string> header = {
      "",
      "",
      "##########################################",
      "############ Start of Session ############",
      "##########################################",
      "",
      "TimeStamp:     2024-03-05 14:07:09",
      "",
      "************** Pager Numeric *************",
      "Receiver:         Night Duty",
      "Number:           5550001",
      "MO Calling:       False",
      "Code:             ,,1234",
      "Delay:            1",
      "",
      "************ Modem Parameters ************",
      "Comm Port:        3",
      "Dial Prefix:      ATDT",
      "Comm. Delays:     Normal",
      "Dial Retries:     1",
      "Init String:      ATZ",
      "",
      "------------------------------------------",
      "    Set DTR to True --> OK.",
      "    Close Port --> OK.",
      "    PortSettings: 19200,N,8,1 --> OK.",
      "    Open Port --> OK.",
      "    Set RTS to True --> OK.",
      "",
      "    Sending:  ATZ<CR> --> OK.",
      "    Response: ATZ<CR><CR><LF>OK<CR><LF>",
      "",
      "    Sending:  ATDT5550001,,1234<CR> --> OK.",
      "    Sending:  ATH<CR>",
      "    Close Port --> OK.",
      "    Set DTR to False --> OK.",
  };
  EXPECT_EQ(lines, header);
  // rfind with position 0 tests only the very start of the text. It uses the raw text because the
  // line endings and a time stamp before the blank lines would matter here.
  EXPECT_EQ(traceText().rfind("\r\n\r\n##########################################\r\n", 0), 0u) << "blank lines undated";
}

TEST_F(PagerNumTest, MobileStationCallsThenSendsTheTones) {
  struct Case {
    const char* name;
    std::string code;
    std::string tones;     // the AT+VTS argument
    std::string text;
  };
  // Leading commas are removed from the code before it is sent as tones, later ones are kept:
  // ",,1,2" becomes "1,2". An empty code still sends AT+VTS= and counts as sent, but writes no
  // status text.
  const Case cases[] = {
      {"three pauses, then the digits", ",,,1234", "1234", "PAGER NUM: 1234 sent to pager."},
      {"pauses after the first digit stay in the tones", ",,1,2", "1,2", "PAGER NUM: 1,2 sent to pager."},
      {"no pause: only an OK that is there at the first look counts", "77#", "77#", "PAGER NUM: 77# sent to pager."},
      {"an empty code keeps the caller's text", "", "", "caller's text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is compared as a whole, so commands of the previous case have to go first.
    arrived.clear();
    play(modemScript("mobile-call.txt"));
    const Call r = call("+41791234567", true, c.code, 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text, c.text);
    // The semicolon makes the dial command a voice call, which leaves the modem in command mode so
    // that AT+VTS can follow. The call is ended with AT+CHUP, not ATH.
    EXPECT_EQ(commands(), (std::vector<std::string>{"ATZ", "ATDT+41791234567;", "AT+VTS=" + c.tones, "AT+CHUP"}));
  }
}

TEST_F(PagerNumTest, MobileWaitForTheVoiceCallIsTwoSecondsPerPause) {
  // The init string must match the expect line of the script below.
  modemRow("\"ModemInitString\" = 'AT&F'");
  play("echo on\nexpect AT&F\\r\nreply \\r\\nOK\\r\\n\n");  // then silence: the voice call is never answered
  const MonoTime start = clock.monotonic();
  // Three leading commas give a wait of 3 x 2 = 6 seconds for each attempt. The delay of 20 is
  // never used, because the call isn't answered.
  const Call c = call("5550001", true, ",,,1234", 20);
  EXPECT_EQ(c.status, 3);
  EXPECT_EQ(c.text, "PAGER NUM: Error calling pager.");
  EXPECT_EQ(commands(), (std::vector<std::string>{"AT&F", "ATDT5550001;", "", "ATDT5550001;", ""}))
      << "two attempts, each ended by the time-out's CR; no tones";
  // Opening, init and its reply, the long delay, two calls of 200 + 6000 + 300 ms, closing.
  EXPECT_EQ(msSince(start), 700 + 400 + 500 + 2 * 6500 + 300);
}

TEST_F(PagerNumTest, BusyTwiceWithOneRetryFails) {
  play(modemScript("pager-busy.txt"));
  const Call c = call("5550001", false, "42", 20);
  EXPECT_EQ(c.status, 3);
  EXPECT_EQ(c.text, "PAGER NUM: Error calling pager.");
  // One retry gives two dials. The code has no commas, so it follows the number directly: 5550001
  // and 42 become 555000142.
  EXPECT_EQ(commands(), (std::vector<std::string>{"ATZ", "ATDT555000142", "ATDT555000142"})) << "no hang-up after BUSY";
}

TEST_F(PagerNumTest, FailuresBeforeTheCall) {
  struct Case {
    const char* name;
    std::string modemRow;  // assignments to Settings_Modem
    std::string script;
    std::string number, code;
    std::string text;
    std::vector<std::string> commands;
    bool portTouched;
  };
  // The modem has no script here and stays silent. With Retries = 2 the init string goes out three
  // times, each followed by the lone CR of a time-out, which makes six entries. Numbers and codes
  // are checked before the port is touched: a CR inside a number would otherwise end the dial
  // command and start a second one.
  const Case cases[] = {
      {"no OK to the init string after 1 + Retries attempts", "\"Retries\" = 2", "", "5550001", "1",
       "MODEM: Error when sending ATZ<CR> to modem.", {"ATZ", "", "ATZ", "", "ATZ", ""}, true},
      {"a port without a device", "\"CommPort\" = 9", "", "5550001", "1", "COM: Failed to open COM9", {}, true},
      {"settings the port refuses (data bits first)", "\"ModemSettings\" = '8,N,1'", "", "5550001", "1",
       "COM: Failed to open COM3", {}, true},
      {"port number 0", "\"CommPort\" = 0", "", "5550001", "1", "COM: Failed to open COM0", {}, true},
      {"a number that carries a command line", "", "", "555\rATD0900", "1", "PAGER NUM: Invalid number.", {}, false},
      {"a number with a blank", "", "", "555 0001", "1", "PAGER NUM: Invalid number.", {}, false},
      {"an empty number", "", "", "", "1", "PAGER NUM: Invalid number.", {}, false},
      {"a code with a letter", "", "", "5550001", "12A", "PAGER NUM: Invalid number.", {}, false},
      {"a code with a semicolon", "", "", "5550001", "1;ATH", "PAGER NUM: Invalid number.", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back the columns that cases change, since an UPDATE from one case would carry over to
    // the next.
    modemRow("\"CommPort\" = 3, \"Retries\" = 1, \"ModemSettings\" = 'N,8,1'");
    if (!c.modemRow.empty()) modemRow(c.modemRow);
    arrived.clear();
    // The searches below would otherwise find DTR and port lines of an earlier case.
    clearTrace();
    const Call r = call(c.number, false, c.code, 20);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(commands(), c.commands);
    EXPECT_EQ(traceText().find("Set DTR to True") != std::string::npos, c.portTouched);
    if (c.portTouched) {
      // Holds even where opening failed: the closing steps run as soon as the port was touched.
      EXPECT_NE(traceText().find("    Close Port --> OK.\r\n"), std::string::npos);
      EXPECT_NE(traceText().find("    Set DTR to False --> OK.\r\n"), std::string::npos);
    }
  }
  // Searches the raw bytes, because arrived was cleared for each case.
  EXPECT_EQ(peer->received().find("0900"), std::string::npos);
}

TEST_F(PagerNumTest, AnExceptionDuringTheCallFailsItAndLeavesThePortClosed) {
  play(modemScript("pager-call.txt"));
  bool thrown = false;
  // The capture copies the recorder before eachSlice is overwritten, so commands are still
  // recorded. Waiting for the first one makes the exception come while the port is open.
  eachSlice = [this, &thrown, track = eachSlice] {
    track();
    if (thrown || arrived.empty()) return;
    // Must be set before the throw: call() runs eachSlice once more after SendToPagerNum has
    // returned, and a second exception there would escape into the test.
    thrown = true;
    // An int isn't caught by a handler for std::exception, so this passes only if the sender
    // catches everything.
    throw 7;  // of no standard type
  };
  const Call c = call("5550001", false, ",,1234", 20);
  EXPECT_TRUE(thrown);
  EXPECT_EQ(c.status, 3);
  EXPECT_EQ(c.text, "ERROR: Module SendToPagerNum.");
  EXPECT_EQ(errors(), (std::vector<std::string>{"[51] Internal error (Module: SendToPagerNum)"}));
  EXPECT_EQ(s.errors.InternalErrorCount, 1);
}

// A number is at most one plus, at the front, followed by at least one digit. A code may be empty
// and may also hold commas, * and #, but no plus.
TEST_F(PagerNumTest, ValidNumbersAndCodes) {
  EXPECT_TRUE(isDialNumber("+41791234567"));
  EXPECT_TRUE(isDialNumber("0"));
  EXPECT_FALSE(isDialNumber("+"));
  EXPECT_FALSE(isDialNumber("++41"));
  EXPECT_FALSE(isDialNumber("41+"));
  EXPECT_FALSE(isDialNumber("５５５"));  // full-width digits
  EXPECT_TRUE(isPagerCode(""));
  EXPECT_TRUE(isPagerCode(",,,,111#"));
  EXPECT_TRUE(isPagerCode("*9,1#"));
  // A CR would end the command line early, and what followed it would reach the modem as a command
  // of its own.
  EXPECT_FALSE(isPagerCode("1\r"));
  EXPECT_FALSE(isPagerCode("+1"));
}

}  // namespace
}  // namespace kestrova::testing
