// Reading received SMS: DecodePduIncom on units that python-gammu built, and ReadSms against the
// message store of a scripted GSM terminal on a pseudo-terminal, in simulated time, also while another
// program holds SmsCmd.log's lock or the file cannot be written.
#include "server/delivery/sms_read.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/queuefile.h"
#include "server/delivery/modem.h"
#include "support/pdu_encoder.h"
#include "terminal_fixture.h"

namespace kestrova::testing {
namespace {

// Feeds message units straight to DecodePduIncom, or stores them in a simulated terminal and lets
// ReadSms fetch them, then compares what is left behind: the lines of SmsCmd.log, the commands the
// terminal took, its store and the error log. The database row and the settings made in SetUp
// decide the dialogue, so a test changes them before it reads. Tables reuse one fixture for
// several rounds and therefore clear the file, the terminal or the log between rounds. The rule
// behind most expectations is that a message is deleted after its line is written, and that a
// failing step leaves the rest stored.
class SmsReadTest : public TerminalTest {
 protected:
  void SetUp() override {
    TerminalTest::SetUp();
    makeDatabase();
    // Retries counts the attempts after the first, so with 1 a command that gets no confirmation
    // goes out twice. Tests that queue faulty answers must queue one for each attempt.
    exec("UPDATE \"Settings_Modem\" SET \"CommPort\" = 3, \"Retries\" = 1, \"ModemCommDelays\" = 'Normal', "
         "\"ModemInitString\" = 'AT&F'");
    s.sms.SmsEnabled = true;
    s.sms.SmsStorage = "SM";
    // The protocol name must agree with how the terminal lists its units: with SCA each unit
    // starts with a service centre field, which has to be skipped before decoding.
    s.sms.SmsProtocol = "ETSI 07.05-PDU SCA";
  }
  // The port checks sit here so that readings that break off are held to the same rule as good
  // ones: the port is closed and DTR is off when ReadSms returns.
  void read(bool discard = false) {
    ReadSms(s, discard);
    EXPECT_FALSE(commPortOut(s).PortOpen());
    EXPECT_FALSE(commPortOut(s).DTREnable());
    drain();
  }
  // A terminal of its own for the next round of a table.
  void freshTerminal() {
    // A new object drops the store, the recorded commands and the answers still queued, so indexes
    // start at 1 again and a round can compare the full command list.
    terminal = sim::MobileTerminal();
    peer->clearReceived();
  }
  std::vector<std::string> smsLines() const { return splitLines(dir.read("SmsCmd.log")); }
  bool smsFileExists() const { return std::filesystem::exists(dir.path() / "SmsCmd.log"); }
  // Repeats are kept and the order is that of sending, so the size of the result is the number of
  // attempts.
  std::vector<std::string> commandsFrom(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : terminal.commands())
      if (c.starts_with(prefix)) out.push_back(c);
    return out;
  }
  // Messages keep their index when others are deleted, which lets a test tell from the numbers
  // which ones stayed.
  std::vector<int> storedIndexes() const {
    std::vector<int> out;
    for (const auto& m : terminal.store()) out.push_back(m.index);
    return out;
  }
  // Three messages stored in the terminal, with the lines they give.
  void storeThree() {
    // The third text goes as Unicode because the 7-bit alphabet has no U+263A, so one reading
    // covers both encodings.
    const auto pdus = encodeDeliverPdus({{"+46701234567", "1 ping 10.0.0.1"}, {"1234567", "901 2 on it"},
                                         {"41791234567", "Grüezi \u263A", "Unicode"}});
    for (const auto& p : pdus) terminal.receive(p);
  }
  // Sender, TAB, text, in storing order. The plus sign of an international number is not part of
  // the line.
  const std::vector<std::string> kThreeLines = {"46701234567\t1 ping 10.0.0.1", "1234567\t901 2 on it",
                                                "41791234567\tGrüezi \u263A"};
};

TEST_F(SmsReadTest, DecodesTheUnitsOfPythonGammuIntoOneLineEach) {
  struct Case {
    const char* name;
    SmsToEncode sms;
    std::string line;
  };
  // Seven septets fill 49 of 56 bits, and the 7 bits left over would read as one more character, a
  // zero septet being @, if octets were counted instead of septets. In the LF and TAB case each
  // control character becomes one blank, so CR LF gives two. The byte FF alone is no valid UTF-8,
  // hence ÿ, written C3 BF. The 8-bit literals are split because AB would otherwise be taken into
  // the hex escape.
  const Case cases[] = {
      {"7-bit with the commercial at kept (the length counts septets)", {"+46701234567", "a@b"}, "46701234567\ta@b"},
      {"7-bit of the default alphabet's national letters", {"1234567", "Ä@ü_$"}, "1234567\tÄ@ü_$"},
      {"7-bit of 7 and 8 septets: no septet of the padding", {"1234567", "1234567"}, "1234567\t1234567"},
      {"7-bit of 8 septets", {"1234567", "12345678"}, "1234567\t12345678"},
      {"7-bit with a message class (F1)", {"1234567", "hello", "Default/1"}, "1234567\thello"},
      {"UCS-2 read as UTF-16, not as bytes", {"1234567", "Grüße 日本", "Unicode"}, "1234567\tGrüße 日本"},
      {"UCS-2 holding LF and TAB: one line, blanks", {"1234567", "a\nb\tc\r\nd", "Unicode"}, "1234567\ta b c  d"},
      {"8-bit byte for byte, read as Windows-1252 when no UTF-8", {"1234567", "\x01\xff" "AB", "8bit"},
       "1234567\t\x01\xc3\xbf" "AB"},
      {"an empty text", {"1234567", ""}, "1234567\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lines are appended to the file, so one left by the previous case would break the exact
    // comparison.
    std::filesystem::remove(dir.path() / "SmsCmd.log");
    const std::string pdu = encodeDeliverPdu(c.sms);
    ASSERT_FALSE(pdu.starts_with("ERROR")) << pdu;
    // The encoder puts the service centre field in front, while DecodePduIncom expects a unit that
    // starts after it.
    DecodePduIncom(s, withoutServiceCentreField(pdu));
    EXPECT_EQ(smsLines(), std::vector<std::string>{c.line});
  }
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST_F(SmsReadTest, WorkedUnitsOfKnownSendersAndUnitsThatAreNoUnits) {
  struct Case {
    const char* name;
    std::string unit;
    std::vector<std::string> lines;  // empty: an error and no line
  };
  const Case cases[] = {
      {"seven digits, international", "040791214365F700002160813195400005E8329BFD06", {"1234567\thello"}},
      {"eleven digits", "040B916407214365F700002160813195400005E8329BFD06", {"46701234567\thello"}},
      {"lower-case hex", "040791214365f700002160813195400005e8329bfd06", {"1234567\thello"}},
      {"a character that is no hex digit", "040791214365F700002160813195400005E8329BFDZ6", {}},
      {"an odd count of hex digits", "040791214365F700002160813195400005E8329BFD0", {}},
      {"ends inside the time stamp", "040791214365F70000216081", {}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.path() / "SmsCmd.log");
    // The error count is checked for each case, so entries of the case before must go first.
    log.entries.clear();
    DecodePduIncom(s, c.unit);
    EXPECT_EQ(smsLines(), c.lines);
    if (c.lines.empty()) {
      // A bad unit gives exactly one error and no line. The empty unit counts as bad too, and is
      // not passed over in silence.
      ASSERT_EQ(errors().size(), 1u);
      EXPECT_TRUE(errors()[0].ends_with(" (Module: DecodePduIncom)")) << errors()[0];
    } else {
      EXPECT_TRUE(errors().empty()) << errors()[0];
    }
  }
}

TEST_F(SmsReadTest, AlphanumericAndEmptySendersAndTheHeaderOfAConcatenatedMessage) {
  // 6 characters and 30 times 7 make 216, more than the 160 of a single 7-bit message, so the
  // encoder has to split it.
  const std::string ack = "901 2 " + [] { std::string t; for (int i = 0; i < 30; ++i) t += "on it, "; return t; }();
  // 40 times 7 makes 280 characters, against 70 in a single UCS-2 message, so this text is split
  // as well.
  const std::string cyrillic = [] { std::string t; for (int i = 0; i < 40; ++i) t += "Авария "; return t; }();
  const auto pdus = encodeDeliverPdus({{"Kestrova", "1 x"}, {"", "1 y"}, {"+41791234567", ack, "DefaultLong"},
                                       {"+41791234567", cyrillic, "UnicodeLong"}, {"+41791234567", "voilà"}});
  for (const auto& p : pdus) ASSERT_FALSE(p.starts_with("ERROR")) << p;
  // Parts of a concatenated message, each a line of its own: the text without the header.
  const auto partLines = [](const std::string& joined) {
    std::vector<std::string> units;
    for (std::size_t at = 0; at <= joined.size();) {
      // Without another comma the end of the string stands in for it, and the step to one past the
      // end finishes the loop. For "A,B" the units are cut at 1 and 3, and the position then moves
      // to 4, beyond the size of 3.
      const std::size_t comma = std::min(joined.find(',', at), joined.size());
      units.push_back(withoutServiceCentreField(joined.substr(at, comma - at)));
      at = comma + 1;
    }
    return units;
  };
  struct Case {
    const char* name;
    std::vector<std::string> units;
    std::string joined;  // the lines' texts joined, the sender before the first TAB of each
  };
  // The quotes keep a sender that is text but looks like a number apart from a real number. The
  // expected strings use | after the sender, so an empty sender still shows as a leading |.
  const Case cases[] = {
      {"an alphanumeric sender is its text", {withoutServiceCentreField(pdus[0])}, "Kestrova|1 x"},
      {"an address of length 0 is an empty sender", {withoutServiceCentreField(pdus[1])}, "|1 y"},
      {"an alphanumeric sender that reads as digits stands in quotes",
       {"040DD034DB0D1693CD000000622141011000000331101E"}, "\"4670123\"|1 x"},
      {"an alphanumeric sender of GSM 7F reads as à", {"0407D0FFFFFF0F0000622141011000000331501E"}, "àààà|1 y"},
      {"GSM 7F in a text is à", {withoutServiceCentreField(pdus[4])}, "41791234567|voilà"},
      {"7-bit parts: each without its header", partLines(pdus[2]), "41791234567|" + ack},
      {"UCS-2 parts: each without its header", partLines(pdus[3]), "41791234567|" + cyrillic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.path() / "SmsCmd.log");
    for (const std::string& unit : c.units) DecodePduIncom(s, unit);
    const auto lines = smsLines();
    // Parts are not put together by the decoder: each unit gives its own line, and the test does
    // the joining.
    ASSERT_EQ(lines.size(), c.units.size());
    std::string joined;
    for (const std::string& line : lines) {
      const std::size_t tab = line.find('\t');
      ASSERT_NE(tab, std::string::npos) << line;
      // The first line supplies the sender, and later parts must repeat it. The | makes the joined
      // string non-empty even for an empty sender, so this branch is taken once. With an 11-digit
      // sender the comparison covers 12 characters, the | included.
      if (joined.empty()) joined = line.substr(0, tab) + "|";
      else EXPECT_EQ(line.substr(0, tab) + "|", joined.substr(0, tab + 1));
      joined += line.substr(tab + 1);
    }
    EXPECT_EQ(joined, c.joined);
  }
  EXPECT_TRUE(errors().empty()) << errors()[0];
}

TEST_F(SmsReadTest, ThreeMessagesAreDeletedAndDecodedInListingOrderWithEchoOnAndOff) {
  for (const bool echo : {true, false}) {
    SCOPED_TRACE(echo ? "echo on" : "echo off (ATE0)");
    // With ATE1 the replies carry the command's echo in front, with ATE0 they do not. The listing
    // has to be understood either way.
    exec(std::string("UPDATE \"Settings_Modem\" SET \"ModemInitString\" = '") + (echo ? "ATE1" : "ATE0") + "'");
    std::filesystem::remove(dir.path() / "SmsCmd.log");
    freshTerminal();
    storeThree();
    read();
    // Order matters here: PDU mode and the storage are set before the listing, since both decide
    // what it returns, and the deletes use the indexes from that listing.
    EXPECT_EQ(terminal.commands(),
              (std::vector<std::string>{echo ? "ATE1" : "ATE0", "AT+CMGF=0", "AT+CSMS=0", "AT+CPMS=\"SM\"", "AT+CMGL=4",
                                        "AT+CMGD=1", "AT+CMGD=2", "AT+CMGD=3"}));
    EXPECT_TRUE(terminal.store().empty());
    EXPECT_EQ(smsLines(), kThreeLines);
    EXPECT_EQ(s.cycle.ActivityText, "Reading/Clearing SMS from MS");
  }
  EXPECT_TRUE(errors().empty()) << errors()[0];
}

TEST_F(SmsReadTest, UnitsWithoutServiceCentreFieldAndThePhoneMemory) {
  s.sms.SmsProtocol = "ETSI 07.05-PDU";
  s.sms.SmsStorage = "ME";
  // The terminal now lists units without the field, matching the protocol name without SCA set
  // above. Were the two to disagree, the decoder would start at the wrong octet.
  terminal.setServiceCentreInListing(false);
  terminal.receive(withoutServiceCentreField(encodeDeliverPdu({"1234567", "2 restart web"})));
  read();
  EXPECT_EQ(commandsFrom("AT+CPMS"), std::vector<std::string>{"AT+CPMS=\"ME\""});
  EXPECT_EQ(smsLines(), std::vector<std::string>{"1234567\t2 restart web"});
}

// A delete the terminal does not confirm ends the reading: that message's line is written already (each
// line goes before its delete), and it stays stored; the next reading lists it again and only deletes it,
// so its line is not written twice.
TEST_F(SmsReadTest, AFailedDeleteEndsTheReadingAndTheNextReadingWritesThatMessageNoMore) {
  storeThree();
  // One silent answer for each of the two attempts. With a single one the second attempt would
  // succeed and the reading would go on.
  terminal.answerNext("AT+CMGD=2", "");
  terminal.answerNext("AT+CMGD=2", "");
  read();
  EXPECT_EQ(commandsFrom("AT+CMGD"), (std::vector<std::string>{"AT+CMGD=1", "AT+CMGD=2", "AT+CMGD=2"}))
      << "one attempt and Retries (1) more";
  // Message 3 stays although nothing was wrong with it: the reading stops at the failed delete and
  // does not try those behind it.
  EXPECT_EQ(storedIndexes(), (std::vector<int>{2, 3})) << "listed again at the next reading";
  // The line of message 2 is there although its delete failed, as writing comes first.
  EXPECT_EQ(smsLines(), (std::vector<std::string>{kThreeLines[0], kThreeLines[1]}));
  EXPECT_EQ(errors(), std::vector<std::string>{"[0] MT-SMS: Error when sending AT+CMGD=2<CR> to MS. (Module: ReadSms)"});
  EXPECT_EQ(s.errors.InternalErrorCount, 1);

  log.entries.clear();
  read();
  EXPECT_TRUE(terminal.store().empty());
  // The second reading deletes 2 and 3 but adds a line just for 3.
  EXPECT_EQ(smsLines(), kThreeLines) << "each once";
  EXPECT_TRUE(errors().empty()) << errors()[0];
}

TEST_F(SmsReadTest, FiftyMessagesAReadingTheRestStaysForTheNext) {
  std::vector<SmsToEncode> texts;
  // One message more than a reading takes, so that exactly one must be left over.
  for (int i = 1; i <= 51; ++i) texts.push_back({"1234567", "message " + std::to_string(i)});
  for (const auto& p : encodeDeliverPdus(texts)) terminal.receive(p);
  read();
  EXPECT_EQ(commandsFrom("AT+CMGD").size(), 50u);
  // The leftover is the last listed, so messages are taken from the front and their order holds
  // across readings.
  EXPECT_EQ(storedIndexes(), std::vector<int>{51});
  const auto lines = smsLines();
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines.front(), "1234567\tmessage 1");
  EXPECT_EQ(lines.back(), "1234567\tmessage 50");

  read();
  EXPECT_TRUE(terminal.store().empty());
  EXPECT_EQ(smsLines().back(), "1234567\tmessage 51");
  EXPECT_TRUE(errors().empty()) << errors()[0];
}

TEST_F(SmsReadTest, AListingOfFiftyLongMessagesInOneBurstIsReadWhole) {
  // About 18 KB written at once, as a terminal behind USB does: far more than arrives between two
  // polls on a slow line.
  terminal.setChunkBytes(0);
  std::vector<SmsToEncode> texts;
  // The number and 157 letters give 158 or 159 characters, under the limit of 160, so each text
  // stays a single message and the store holds 50.
  for (int i = 1; i <= 50; ++i) texts.push_back({"1234567", std::to_string(i) + std::string(157, 'x')});
  for (const auto& p : encodeDeliverPdus(texts)) terminal.receive(p);
  read();
  EXPECT_EQ(commandsFrom("AT+CMGL").size(), 1u);
  EXPECT_EQ(commandsFrom("AT+CMGD").size(), 50u);
  EXPECT_TRUE(terminal.store().empty());
  const auto lines = smsLines();
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines.back(), "1234567\t50" + std::string(157, 'x'));
  EXPECT_TRUE(errors().empty()) << errors()[0];
  // A retry or a recorded loss would mean that the burst outran the input buffer. One listing
  // command and no drops show that it was read in full.
  EXPECT_TRUE(s.drops.counts.empty());
}

TEST_F(SmsReadTest, DiscardDeletesEverythingAndWritesNoLine) {
  storeThree();
  read(true);
  EXPECT_EQ(commandsFrom("AT+CMGD").size(), 3u);
  EXPECT_TRUE(terminal.store().empty());
  EXPECT_FALSE(smsFileExists());
}

TEST_F(SmsReadTest, AnEmptyStoreDeletesNothingAndCreatesNoFile) {
  read();
  // The listing is the last command, so an empty result leads to no delete.
  EXPECT_EQ(terminal.commands().back(), "AT+CMGL=4");
  EXPECT_FALSE(smsFileExists());
  EXPECT_TRUE(errors().empty()) << errors()[0];
}

TEST_F(SmsReadTest, AStepWithoutItsOkIsSentOnePlusRetriesTimesThenTheReadingEnds) {
  for (const int retries : {0, 3}) {
    SCOPED_TRACE("Retries " + std::to_string(retries));
    exec("UPDATE \"Settings_Modem\" SET \"Retries\" = " + std::to_string(retries));
    freshTerminal();
    storeThree();
    log.entries.clear();
    // Queues retries + 1 refusals, four for Retries 3. One fewer and the last attempt would get
    // its OK.
    for (int i = 0; i <= retries; ++i) terminal.answerNext("AT+CPMS", "\r\n+CMS ERROR: 302\r\n");
    read();
    EXPECT_EQ(commandsFrom("AT+CPMS").size(), static_cast<std::size_t>(retries + 1));
    EXPECT_TRUE(commandsFrom("AT+CMGL").empty());
    EXPECT_EQ(terminal.store().size(), 3u);
    // One error for the step, however many attempts it took.
    EXPECT_EQ(errors(), std::vector<std::string>{"[0] MT-SMS: Error when sending AT+CPMS=\"SM\"<CR> to MS. (Module: ReadSms)"});
  }
}

TEST_F(SmsReadTest, AListingThatOverranTheInputBufferDeletesNothing) {
  s.modem.inBufferSize = 1024;  // a buffer that 40 listed messages overrun
  storeThree();
  // The terminal writes a listing of 40 messages at once, faster than the port is read, and its "OK"
  // a moment later: most of the listing is lost in the full input buffer, the "OK" arrives.
  std::string listing = "AT+CMGL=4\r\r\n";
  for (int i = 1; i <= 40; ++i)
    listing += "+CMGL: " + std::to_string(i) + ",0,,26\r\n" + terminal.store()[0].unit + "\r\n";
  // The empty answer silences the terminal's own reply, so the listing sent by the hook below is
  // the one that reaches the port.
  terminal.answerNext("AT+CMGL", "");
  bool listed = false;
  int slicesAfter = 0;
  // Serving the terminal stays the hook's job, or the commands before the listing would get no
  // answer. The flag is needed because AT+CMGL=4 remains the last command while ReadSms waits, and
  // the listing must go out once.
  eachSlice = [&] {
    terminal.serve(*peer);
    if (!listed && !terminal.commands().empty() && terminal.commands().back() == "AT+CMGL=4") {
      listed = true;
      peer->send(listing);
    } else if (listed && ++slicesAfter == 30) {
      peer->send("\r\nOK\r\n");
    }
  };
  read();
  // The OK alone does not prove the listing whole. Deleting by what is left of it could remove
  // messages whose lines were never written.
  EXPECT_TRUE(commandsFrom("AT+CMGD").empty());
  EXPECT_EQ(terminal.store().size(), 3u);
  EXPECT_FALSE(smsFileExists());
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_TRUE(errors()[0].starts_with("[0] MT-SMS: The list of stored SMS lost ")) << errors()[0];
  EXPECT_EQ(s.drops.counts.count("Modem port input while listing SMS (1024 bytes)"), 1u);
}

TEST_F(SmsReadTest, AnOverrunThatTookTheOkIsReportedAsAnOverrun) {
  s.modem.inBufferSize = 1024;
  // A single attempt keeps the expected errors to two: the listing command without its OK, then
  // the loss that explains it.
  exec("UPDATE \"Settings_Modem\" SET \"Retries\" = 0");
  storeThree();
  // The whole listing with its "OK" at once, more than the buffer holds between two polls.
  terminal.setChunkBytes(0);
  // 3000 characters against a buffer of 1024: the OK at the end is lost with the rest, so the
  // command looks unanswered.
  terminal.answerNext("AT+CMGL", "\r\n" + std::string(3000, 'x') + "\r\nOK\r\n");
  read();
  EXPECT_TRUE(commandsFrom("AT+CMGD").empty());
  EXPECT_EQ(terminal.store().size(), 3u);
  ASSERT_EQ(errors().size(), 2u) << ::testing::PrintToString(errors());
  EXPECT_EQ(errors()[0], "[0] MT-SMS: Error when sending AT+CMGL=4<CR> to MS. (Module: ReadSms)");
  EXPECT_TRUE(errors()[1].starts_with("[0] MT-SMS: The list of stored SMS lost ")) << errors()[1];
  EXPECT_EQ(s.drops.counts.count("Modem port input while listing SMS (1024 bytes)"), 1u);
}

TEST_F(SmsReadTest, APortThatDoesNotOpenIsReportedAndTouchesNothing) {
  exec("UPDATE \"Settings_Modem\" SET \"CommPort\" = 4");
  // COM4 is mapped to a path that does not exist, so opening fails before a command can be sent.
  s.ini.CommDevices[4] = (dir.path() / "no-such-tty").string();
  storeThree();
  ReadSms(s, false);
  EXPECT_FALSE(commPortOut(s).PortOpen());
  const auto e = errors();
  ASSERT_FALSE(e.empty());
  // The last entry is compared, which leaves room for errors logged earlier while opening.
  EXPECT_EQ(e.back(), "[0] COM: Failed to open COM4 (Module: ReadSms)");
  EXPECT_EQ(terminal.store().size(), 3u);
}

// No message leaves the terminal before its line is on the disk: with SmsCmd.log free the line is in the
// file, while another program holds its lock in a copy of the server's own (whole once written: a kill
// from then on loses nothing), and a line that cannot be written (no regular file in its place) leaves
// its message and those after it stored, reported, for the next reading.
TEST_F(SmsReadTest, NoMessageLeavesTheTerminalBeforeItsLineIsOnTheDisk) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> files;  // where the lines are
    std::size_t deleted;
  };
  // Declared outside the loop because the lock must outlive the arranging function and last
  // through the reading.
  std::optional<FileLock> held;
  const Case cases[] = {
      {"SmsCmd.log free", [] {}, {"SmsCmd.log"}, 3},
      {"its lock held by another program",
       [&] {
         auto lock = FileLock::acquire(smsCmdFile(s).lockPath(), FileLock::Mode::Exclusive, std::chrono::milliseconds(0));
         ASSERT_TRUE(lock.ok()) << lock.error().description;
         held.emplace(lock.take());
       },
       {"SmsCmd.log.taken-1-0", "SmsCmd.log.taken-2-0", "SmsCmd.log.taken-3-0"}, 3},
      {"a folder in its place", [&] { std::filesystem::create_directories(dir.path() / "SmsCmd.log" / "x"); }, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshTerminal();
    log.entries.clear();
    // The folder case leaves a directory with content in this place, which a plain remove would
    // refuse.
    std::filesystem::remove_all(dir.path() / "SmsCmd.log");
    for (int n = 1; n <= 3; ++n) std::filesystem::remove(dir.path() / ("SmsCmd.log.taken-" + std::to_string(n) + "-0"));
    storeThree();
    // A fatal assertion inside the function leaves just that function, so its failure has to be
    // checked here to stop the test.
    ASSERT_NO_FATAL_FAILURE(c.arrange());
    // At each delete the terminal takes, the lines on the disk.
    std::vector<std::size_t> onDiskAtDelete;
    // Counts lines in SmsCmd.log and in the copies beside it, since either place satisfies the
    // rule. Lock files share the prefix and are left out.
    const auto linesOnDisk = [&] {
      std::size_t n = 0;
      for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.is_regular_file() && e.path().filename().string().starts_with("SmsCmd.log") &&
            !e.path().filename().string().ends_with(".lock"))
          n += splitLines(TempDir::readFile(e.path().string())).size();
      return n;
    };
    // Comparing the number of deletes before and after serving catches the moment the terminal
    // takes one, when the line must already be on the disk.
    eachSlice = [&] {
      const std::size_t before = commandsFrom("AT+CMGD").size();
      terminal.serve(*peer);
      if (commandsFrom("AT+CMGD").size() > before) onDiskAtDelete.push_back(linesOnDisk());
    };
    read();
    held.reset();
    EXPECT_EQ(onDiskAtDelete.size(), c.deleted);
    // Delete number k + 1 needs at least k + 1 lines: one at the first, three at the third.
    for (std::size_t k = 0; k < onDiskAtDelete.size(); ++k) EXPECT_GE(onDiskAtDelete[k], k + 1) << "delete " << k + 1;
    EXPECT_EQ(terminal.store().size(), 3 - c.deleted);
    std::vector<std::string> lines;
    for (const std::string& file : c.files)
      for (const auto& l : splitLines(dir.read(file))) lines.push_back(l);
    // The copies are read in the order of their numbers, so their lines joined must equal the
    // listing order.
    EXPECT_EQ(lines, c.deleted == 3 ? kThreeLines : std::vector<std::string>{});
    if (c.deleted == 3) {
      EXPECT_TRUE(errors().empty()) << errors()[0];
    } else {
      ASSERT_EQ(errors().size(), 1u) << ::testing::PrintToString(errors());
      EXPECT_TRUE(errors()[0].ends_with("not a queue file (Module: DecodePduIncom)")) << errors()[0];
    }
    // Lines held in memory would be lost with the process, so the locked case must have gone to
    // the copies.
    EXPECT_EQ(s.pendingLines.lines, 0u) << "nothing waits in memory";
  }
}

}  // namespace
}  // namespace kestrova::testing
