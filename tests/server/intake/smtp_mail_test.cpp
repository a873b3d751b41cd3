/*
 * Sends mails to the SMTP server and checks what becomes of them: an SMS request line in
 * SmtpMess.log, an event line in Event.log, a refusal with an error report, or nothing. The
 * settings in s.smtp choose the outcome, so a test sets them before its mail goes out. Some tests
 * let swaks hold the whole dialogue, others step through it with SmtpPeer to look at a single
 * reply. The tests at the end call the masking, address and event-line functions directly, without
 * a server.
 */
#include "server/intake/smtp_mail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/intake/drop_file.h"
#include "server/intake/smtp_events.h"
#include "smtp_fixture.h"

namespace kestrova {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Expected lines are compared whole, time included, so this must equal what the fixture's clock
// shows.
constexpr const char* kStamp = "2024-03-15 10:30:05";

// The recipient's number comes before the sender's address. Tabs part the fields and CR LF ends
// the line, so neither may occur inside the text.
std::string request(const std::string& phone, const std::string& from, const std::string& text) {
  return std::string(kStamp) + "\tPhoneMO\tTelia\t" + phone + "\t" + from + "\t" + text + "\r\n";
}
// An event line has four fields and names no source; the reader of the file adds that later.
std::string event(const std::string& priority, const std::string& node, const std::string& message) {
  return std::string(kStamp) + "\t" + priority + "\t" + node + "\t" + message + "\r\n";
}

// Settings of one case; the fixture's defaults otherwise.
struct Setup {
  std::string system;
  bool eventFilter{};
  // When set, source holds either a fixed name or one of $F, $S and $T, which are filled from the
  // mail. When not set, source, severity and message are read from the mail's own text.
  bool hcodedSource{};
  std::string source{};
  bool hcodedPriority{};
  // Both a bare number and the full spelling work: "2" gives "2 - Major", "3 - Minor" stays as it
  // is. Without hcodedPriority the hard-coded source cases expect "1 - Critical".
  std::string priority{};
};

struct MailCase {
  const char* name;
  Setup setup;
  std::string data;     // the DATA portion as swaks sends it
  std::string smtpMess;  // expected SmtpMess.log
  std::string eventLog;  // expected Event.log
  bool mimeReport{};     // DecodeMime reports "No MIME boundary found"
  std::string missing{};  // the field whose lack makes the mail unusable (answered 554 and reported)
};

const MailCase kMailCases[] = {
    {"subject system: first 160 characters of the subject",
     {"SMS Gateway - Subject"},
     "Subject: " + std::string(200, 'x') + "\r\n\r\nbody\r\n",
     request("46701234567", "alarm@example.com", std::string(160, 'x')), ""},
    {"body system, plain mail with <sms>: the marked text, its line break a blank",
     {"SMS Gateway - Body"},
     "Subject: s\r\n\r\nHello <sms> Disk full\r\n2024-01-01\tPhoneMO\tX\t999\tme\tforged </sms> bye\r\n",
     request("46701234567", "alarm@example.com", "Disk full  2024-01-01 PhoneMO X 999 me forged"), ""},
    {"body system, plain mail without <sms>: no text, unusable",
     {"SMS Gateway - Body"}, "Subject: s\r\n\r\nno markers here\r\n", "", "", false, "text"},
    {"subject system, mail without a Subject: unusable",
     {"SMS Gateway - Subject"}, "X-Other: s\r\n\r\nbody only\r\n", "", "", false, "Subject"},
    {"SafeWord without a text: unusable",
     {"SafeWord"}, "Subject: sw\r\n\r\nno digits\r\n", "", "", false, "text"},
    {"body system, multipart/alternative: the plain part, quoted-printable decoded",
     {"SMS Gateway - Body"},
     "Subject: alt\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
     "--b1\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
     "Temperatur h=F6g i rum 4=\r\n2\r\n"
     "--b1\r\nContent-Type: text/html\r\n\r\n<p>Temperatur</p>\r\n--b1--\r\n",
     request("46701234567", "alarm@example.com", "Temperatur hög i rum 42"), ""},
    {"body system, plain text with an attachment: the body, not the attachment",
     {"SMS Gateway - Body"},
     "Subject: att\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
     "--m\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
     "VVBTIG9uIGJhdHRlcnk=\r\n"
     "--m\r\nContent-Type: text/plain; name=\"log.txt\"\r\nContent-Disposition: attachment; filename=\"log.txt\"\r\n\r\n"
     "attached log\r\n"
     "--m\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n--m--\r\n",
     request("46701234567", "alarm@example.com", "UPS on battery"), ""},
    {"body system, multipart without a plain part: the multipart notice",
     {"SMS Gateway - Body"},
     "Subject: h\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
     "--b\r\nContent-Type: text/html\r\n\r\n<p>x</p> text/plain\r\n--b--\r\n",
     request("46701234567", "alarm@example.com", "This is a Multipart message. Only Plain text is supported."), ""},
    {"body system, single base64 part: reported as without boundary, the decoded text sent",
     {"SMS Gateway - Body"},
     "Subject: b64\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\nRmFuIGZhaWx1cmUgaW4g\r\nc2hlbGYgMw==\r\n",
     request("46701234567", "alarm@example.com", "Fan failure in shelf 3"), "", true},
    {"body system, single plain part: its lines joined",
     {"SMS Gateway - Body"},
     "Subject: p\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nline one\r\nline two\r\n",
     request("46701234567", "alarm@example.com", "line oneline two"), "", true},
    {"one-time password: to the recipient",
     {"Check Point Mobile Access"},
     "Subject: Your code\r\n\r\nMobile Access DynamicID one-time password: 482913. Valid 5 minutes.\r\n",
     request("46701234567", "alarm@example.com", "OTP: 482913"), ""},
    {"SafeWord: complete, nothing produced",
     {"SafeWord"}, "Subject: sw\r\n\r\nTestar 12345abc\r\n", "", ""},
    {"SkyTel: the body becomes a critical event of the sender, its line breaks >>",
     {"SkyTel"}, "Subject: ignored\r\n\r\nPower fail\r\nsite 4\tnorth\r\n",
     "", event("1 - Critical", "alarm@example.com", "Power fail>>site 4 north")},
    {"gateway events, hard-coded $F and priority 3",
     {"SMS Gateway - Subject", true, true, "$F", true, "3 - Minor"}, "Subject: Link down\r\n\r\n",
     "", event("3 - Minor", "alarm", "Link down")},
    {"gateway events, $S with an encoded subject",
     {"SMS Gateway - Body", true, true, "$S", false, ""},
     "Subject: =?iso-8859-1?Q?Larm_p=E5_nod?=\r\n\r\n<sms>Door open</sms>\r\n",
     "", event("1 - Critical", "Larm på nod", "Door open")},
    {"gateway events, $T",
     {"SMS Gateway - Body", true, true, "$T", true, "2"}, "Subject: x\r\n\r\n<sms>m</sms>\r\n",
     "", event("2 - Major", "46701234567", "m")},
    {"gateway events, fixed source with a blank",
     {"SMS Gateway - Subject", true, true, "Core Site", false, ""}, "Subject: Cooling\r\n\r\n",
     "", event("1 - Critical", "Core Site", "Cooling")},
    {"gateway events from the mail itself: source, severity word, message",
     {"SMS Gateway - Subject", true, false, "", false, ""}, "Subject: \"router 1\" major Link down\r\n\r\n",
     "", event("2 - Major", "router 1", "Link down")},
    {"gateway events from a one-word subject",
     {"SMS Gateway - Subject", true, false, "", false, ""}, "Subject: router1\r\n\r\n",
     "", event("1 - Critical", "router1", "noMessageArgument")},
    {"unknown sending system: nothing",
     {"Pager Gateway"}, "Subject: x\r\n\r\n<sms>y</sms>\r\n", "", ""},
};

// One server state serves the whole table, so each round first clears the output of the round
// before and then sets all six settings anew.
TEST_F(SmtpTest, EachSendingSystemGivesItsLine) {
  for (const auto& c : kMailCases) {
    SCOPED_TRACE(c.name);
    // Both files are compared from their first byte, so a line left by the previous case would
    // fail this one.
    std::filesystem::remove(dir.file("SmtpMess.log"));
    std::filesystem::remove(dir.file("Event.log"));
    // The checks below count the reports of this mail alone.
    log.entries.clear();
    // A case that leaves a setting out still assigns its default here; otherwise the event filter
    // of one case would stay on for the next.
    s.smtp.SendingSystem = c.setup.system;
    s.smtp.UseEventFilter = c.setup.eventFilter;
    s.smtp.UseHcodedSource = c.setup.hcodedSource;
    s.smtp.HcodedSource = c.setup.source;
    s.smtp.UseHcodedPriority = c.setup.hcodedPriority;
    s.smtp.HcodedPriority = c.setup.priority;
    // The number in the expected lines is the part of this recipient before the @.
    const auto run = swaksData("alarm@example.com", "46701234567@sms.example", c.data);
    // Both files are checked in every case, so a line that lands in the wrong one is noticed too.
    EXPECT_EQ(smtpMess(), c.smtpMess);
    EXPECT_EQ(eventLog(), c.eventLog);
    if (!c.missing.empty()) {
      EXPECT_THAT(run.transcript, HasSubstr("<** 554 Mail not usable"));
      // ASSERT guards the index below against an empty list. It also leaves the test function, so
      // later cases do not run after such a failure.
      ASSERT_EQ(errors().size(), 1u);
      EXPECT_THAT(errors()[0], HasSubstr("Mail without a " + c.missing + ", which the sending system " + c.setup.system +
                                         " needs (Module: smtpServer_DataIn)"));
      // A refused mail cannot meet the acceptance checks that follow.
      continue;
    }
    EXPECT_EQ(run.exitCode, 0) << run.transcript << run.errors;
    // A mail that yields no line is accepted as well, as in the complete SafeWord and the unknown
    // system cases; only a missing field leads to 554.
    EXPECT_THAT(run.transcript, HasSubstr("<-  250 <123> Mail accepted"));
    if (c.mimeReport) {
      // The missing boundary is reported, yet the mail counts as accepted and its text is still
      // sent.
      ASSERT_EQ(errors().size(), 1u);
      EXPECT_THAT(errors()[0], HasSubstr("No MIME boundary found (Module: DecodeMime)"));
    } else {
      EXPECT_EQ(errors().size(), 0u);
    }
  }
}

// A mail reaches the event list in two steps: the server writes a line to Event.log, and the next
// read of that file makes the event.
TEST_F(SmtpTest, MailEventBecomesAnEventAtTheNextDropFileRead) {
  s.smtp.SendingSystem = "SkyTel";
  const auto run = swaksData("ups@example.com", "noc@example.com", "Subject: x\r\n\r\nOn battery\r\n");
  EXPECT_EQ(run.exitCode, 0);
  WriteEventLogEventsToEventList(s);
  ASSERT_EQ(s.events.InEventsCount, 1);
  // "Log File" as the source shows that the event came through the file. Rows count from 1.
  EXPECT_EQ(s.events.row(1), (Event{kStamp, "1 - Critical", "ups@example.com", "On battery", "Log File"}));
}

// Here swaks builds the MIME parts itself, which tests boundaries and encodings not written by
// hand.
TEST_F(SmtpTest, SwaksAttachmentAndEncodedBodies) {
  s.smtp.SendingSystem = "SMS Gateway - Body";
  dir.write("report.bin", std::string("\x01\x02\x03", 3));
  // The @ before the path makes swaks attach the file's content instead of the path as text.
  const auto run = swaks({"--from", "alarm@example.com", "--to", "4670111@sms.example", "--header", "Subject: a",
                          "--body", "Battery low on site 7", "--attach-type", "application/octet-stream",
                          "--attach", "@" + dir.file("report.bin")});
  EXPECT_EQ(run.exitCode, 0) << run.transcript << run.errors;
  EXPECT_EQ(smtpMess(), request("4670111", "alarm@example.com", "Battery low on site 7"));
}

// $F needs an @ to cut at. Without one there is no source name, so the mail is refused and no
// event with a made-up source is written.
TEST_F(SmtpTest, SenderWithoutAtForTheHardCodedSourceIsRefusedAndReported) {
  s.smtp.UseEventFilter = s.smtp.UseHcodedSource = true;
  s.smtp.HcodedSource = "$F";
  SmtpPeer peer(s, server);
  // The server speaks first in SMTP. Its greeting has to be read here, or each later command would
  // be matched with the reply before it.
  peer.reply();
  peer.command("MAIL FROM:<localsender>");
  peer.command("RCPT TO:<1@sms.example>");
  peer.command("DATA");
  // The lone dot ends the data, so this reply is the verdict on the whole mail.
  EXPECT_EQ(peer.command("Subject: x\r\n\r\n."), "554 Mail not usable");
  EXPECT_EQ(eventLog(), "");
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_THAT(errors()[0], HasSubstr("(Module: smtpServer_DataIn)"));
}

// A 451 is a temporary failure in SMTP, so the sending side may try again and the mail is not
// lost; 554 would end the attempt for good.
TEST_F(SmtpTest, UnwritableQueueFileIsReportedAndNotAccepted) {
  // Opening a folder for writing fails whatever rights the test runs with, which removing write
  // permission would not ensure.
  std::filesystem::create_directory(dir.file("SmtpMess.log"));  // a folder where the file should be
  SmtpPeer peer(s, server);
  peer.reply();
  peer.command("MAIL FROM:<a@example.com>");
  peer.command("RCPT TO:<1@sms.example>");
  peer.command("DATA");
  EXPECT_EQ(peer.command("Subject: x\r\n\r\n."), "451 Mail not processed, try again later");
  ASSERT_EQ(errors().size(), 1u);
}

// The code must reach the SMS file in clear but appear nowhere in the trace, neither in the mail
// as received nor in the text taken from it.
TEST_F(SmtpTest, OneTimePasswordNeverInClearInTheTrace) {
  s.settings.DebugMode = "Event Sources";
  s.smtp.SendingSystem = "Check Point Mobile Access";
  SmtpPeer peer(s, server);
  peer.reply();
  peer.command("MAIL FROM:<cp@example.com>");
  // The leading + is dropped in the request line. The second recipient gets no line of its own, as
  // the comparison of the whole file shows.
  peer.command("RCPT TO:<+46701234567@sms.example>");
  peer.command("RCPT TO:<+46709999999@sms.example>");
  peer.command("DATA");
  // The code stands behind both markers, "password:" and "OTP:", so masking only the first would
  // leave it readable.
  EXPECT_EQ(peer.command("Subject: code\r\n\r\nMobile Access DynamicID one-time password: 482913.\r\nOTP: 482913\r\n."),
            "250 <123> Mail accepted");
  peer.close();
  EXPECT_EQ(smtpMess(), request("46701234567", "cp@example.com", "OTP: 482913")) << "the SMS carries it";
  const std::string trace = dir.read("Debug/Event_SmtpMail.txt");
  EXPECT_THAT(trace, Not(HasSubstr("482913")));
  EXPECT_THAT(trace, HasSubstr("Text:    OTP: ******\r\n"));
  // Seven stars for six digits: the blank after the colon is masked too, while "OTP: " above keeps
  // its blank.
  EXPECT_THAT(trace, HasSubstr("<-- MIME: one-time password:*******\r\n"));
}

// maskOneTimePassword stops at the dot or line end, maskOneTimePasswordText masks to the end of
// the text. For "DynamicID password: 123.x" the first replaces the 14 characters " password: 123"
// and keeps ".x"; the second keeps "password:" and replaces the six of " 123.x". Stars match the
// masked characters one for one, and line breaks stay. Without a marker the first changes nothing
// and the second masks everything.
TEST(OneTimePasswordMask, Cases) {
  const struct {
    const char* name;
    std::string in, received, extracted;
  } cases[] = {
      {"code after password: up to the dot", "Mobile Access DynamicID password: 123.x", "Mobile Access DynamicID**************.x",
       "Mobile Access DynamicID password:******"},
      {"OTP: to the line end", "OTP: 99\r\nnext", "OTP: **\r\nnext", "OTP: **\r\n****"},
      {"password in another case, no dot", "Password:\r\n 77", "Password:\r\n***", "Password:\r\n***"},
      {"no marker: the extracted text is all masked", "code 5", "code 5", "******"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(maskOneTimePassword(c.in), c.received);
    EXPECT_EQ(maskOneTimePasswordText(c.in), c.extracted);
  }
}

// The place of an address in the list is its index in the result, which the cases check with
// leading, missing and faulty entries.
TEST(SplitUpMailRecv, Cases) {
  std::string many;
  for (int i = 1; i <= 55; ++i) {
    many += ';';
    many += std::to_string(i);
    many += "@x";
  }
  const auto fifty = SplitUpMailRecv(many);
  // The separator in front of the first address makes no empty entry.
  EXPECT_EQ(fifty[0], "1");
  EXPECT_EQ(fifty[49], "50");

  const auto mixed = SplitUpMailRecv("; a@x ;nobody; b @y");
  // Blanks around a name are cut on both sides, also before the @: " b @y" gives "b".
  EXPECT_EQ(mixed[0], "a");
  EXPECT_EQ(mixed[1], "") << "an address without @ keeps its number";
  EXPECT_EQ(mixed[2], "b");
  EXPECT_EQ(SplitUpMailRecv("first@x")[0], "first");
}

// The text is read as source, severity, message, parted by single blanks unless quoted. In "node1
// 2 down" the second word is therefore empty, the severity falls back to "1 - Critical" and "2
// down" is the message. Blanks inside the message survive, as in "disk  is full".
TEST(SmtpMailEventLine, Cases) {
  const struct {
    const char* name;
    std::string text;
    DropFileLine expected;
  } cases[] = {
      {"source, severity 2, message with blanks", "node1 2 disk  is full", {"T", "2 - Major", "node1", "disk  is full"}},
      {"the README's example", "sw1 2 port flapping", {"T", "2 - Major", "sw1", "port flapping"}},
      {"the console's spelling of a severity is a word and the rest of the message",
       "sw1 2 - Major port flapping", {"T", "2 - Major", "sw1", "- Major port flapping"}},
      {"two blanks leave the severity empty", "node1  2 down", {"T", "1 - Critical", "node1", "2 down"}},
      {"quoted source, p3", "\"core sw\" p3 fan", {"T", "3 - Minor", "core sw", "fan"}},
      {"quotes vanish from the message", "n s4 say \"hi\"", {"T", "4 - Warning", "n", "say hi"}},
      {"quoted severity with a blank", "n \"service unavailable\" m", {"T", "2 - Major", "n", "m"}},
      {"unknown word and 5 are normal", "n NORMAL m", {"T", "5 - Normal", "n", "m"}},
      {"CR LF inside >>, at the end removed", "n 1 a\r\nb\r\n", {"T", "1 - Critical", "n", "a>>b"}},
      {"empty text", "", {"T", "1 - Critical", "noSourceArgument", "noMessageArgument"}},
      {"source cut to 100 characters", std::string(120, 's') + " 1 m", {"T", "1 - Critical", std::string(100, 's'), "m"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "T" stands for the arrival time; the checks below compare the other three fields.
    const DropFileLine got = smtpMailEventLine(c.text, "T");
    EXPECT_EQ(got.priority, c.expected.priority);
    EXPECT_EQ(got.nodeName, c.expected.nodeName);
    EXPECT_EQ(got.message, c.expected.message);
  }
}

}  // namespace
}  // namespace kestrova
