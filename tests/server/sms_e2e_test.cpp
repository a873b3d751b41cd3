// The running server reads SMS from a GSM terminal: KestrovaSrv under libfaketime (its wall clock
// starting at 10:00:46 of a made-up day) with the SMS input on the pseudo-terminal of kestrova-ptysim
// in terminal mode, whose store python-gammu filled. The start deletes the stored SMS unread; two more
// arrive once the store has been listed, and the first check of 10:01 reads them: "1 host@1" from a
// mobile receiver runs ExecProg1 once and its reply.sms goes back as an SMS that python-gammu reads;
// a UCS-2 text from an unknown number holding LF and TAB becomes one "SMS" event and runs nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/srv_process.h"
#include "support/faketime.h"
#include "support/pdu_decoder.h"
#include "support/pdu_encoder.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// Sets environment variables for the processes started while it lives, and puts them back after.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = ::getenv(name.c_str());
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      if (old) ::setenv(name.c_str(), old->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(SmsEndToEnd, TheStartDeletesTheStoreThenACommandRunsOnceAndItsReplyGoesBack) {
  const std::string faketime = faketimeLibrary();
  ASSERT_FALSE(faketime.empty()) << "libfaketime (package faketime) is missing";
  TempDir home, work;
  SystemClock clock;
  RealProcessRunner runner{clock};

  const auto pdus = encodeDeliverPdus({{"+41791234567", "1 stale"},
                                       {"+46709999999", "Grüße\nzeile\t2 \u263A", "Unicode"},
                                       {"+41791234567", "1 host@1"}});
  for (const auto& p : pdus) ASSERT_FALSE(p.starts_with("ERROR")) << p;
  work.write("terminal.txt", "terminal gsm\nsms " + pdus[0] + "\nsms after 1 " + pdus[1] + "\nsms after 1 " + pdus[2] + "\n");
  const PtySimProcess terminal =
      startPtySim(runner, work, "terminal", {work.file("terminal.txt"), "--received", work.file("received.bin")});
  ASSERT_EQ(terminal.pty.rfind("/dev/pts/", 0), 0u) << terminal.pty << TempDir::readFile(work.file("terminal.err"));

  makeDatabase(home);
  home.write("Kestrova.ini", "COM3=" + terminal.pty + "\r\nCOM3LINES=none\r\n");
  std::filesystem::create_directories(home.path() / "ExecProg");
  home.write("ExecProg/host.sh",
             "#!/bin/sh\n"
             "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$(dirname \"$0\")/calls.txt\"\n"
             "echo >> \"$(dirname \"$0\")/calls.txt\"\n"
             "printf 'up 3 days\\r\\n' > \"$(dirname \"$0\")/reply.sms\"\n");
  ::chmod((home.path() / "ExecProg" / "host.sh").c_str(), 0755);
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
  sql(home, "UPDATE \"Settings_General\" SET \"DebugMode\" = 'Modem Communication'");
  sql(home, "UPDATE \"Settings_Modem\" SET \"CommPort\" = 3, \"Retries\" = 0, \"ModemCommDelays\" = 'Short', "
            "\"ModemInitString\" = 'AT&F'");
  sql(home, "UPDATE \"Event_SMS\" SET \"Enabled\" = -1, \"PMS\" = 'SIM', \"Protocol\" = 'ETSI 07.05-PDU SCA', "
            "\"SIL\" = -1, \"WaitForReply\" = -1, \"WaitForReplyTime\" = 2, \"ExecProg1\" = 'host.sh'");
  sql(home, "INSERT INTO \"Settings_Oper_Phone_MO\" (\"Name\", \"Protocol\", \"TerminalNumber\", \"ModemInitString\", "
            "\"ModemSpeed\", \"ModemSettings\", \"MaxChar\", \"CharSet\", \"Information\", \"MessagePrefix\", "
            "\"PrefixText\") VALUES ('gsm', 'ETSI 07.05-PDU', '+41794999000', 'AT&F', '19200', 'N,8,1', '160', "
            "'GSM 3.38 Default', '', 0, '')");
  sql(home, "INSERT INTO \"Recv_Phone_MO\" (\"Name\", \"Enabled\", \"PhoneNumber\", \"Operator\", \"BufferMessages\", "
            "\"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", \"DutyTimeFri\", \"DutyTimeSat\", "
            "\"DutyTimeSun\") VALUES ('Anna', -1, '41791234567', 'gsm', 0, " + dutyAllWeekSql() + ")");

  std::optional<SrvProcess> server;
  {
    // Only the server runs on the made-up clock; the monotonic clock stays real for its timers.
    const ScopedEnv fake({{"LD_PRELOAD", faketime},
                          {"FAKETIME", "@2030-01-09 10:00:46"},
                          {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                          {"DONT_FAKE_MONOTONIC", "1"},
                          {"ASAN_OPTIONS", asanOptionsWithPreload()}});
    server.emplace(runner, home, work);
  }
  ASSERT_TRUE(server->started()) << server->events();
  // The check of 10:01, then the reply (10:02 on a machine so slow that the start took until 10:01).
  const bool replied = server->waitForRows("LogFiles_Alarm", 1, 90s);
  const bool ended = server->stop();
  runner.kill(*terminal.pid);  // SIGTERM: the peer writes what it received
  const std::string trace = home.read("Debug/Modem_Communication.txt");
  ASSERT_TRUE(replied) << server->events() << trace;
  ASSERT_TRUE(ended);

  // Every stored message deleted once: the stale one by the start, the two others at 10:01.
  const std::string received = TempDir::readFile(work.file("received.bin"));
  EXPECT_EQ(count(received, "AT+CMGL=4\r"), 2u) << received;
  for (const char* del : {"AT+CMGD=1\r", "AT+CMGD=2\r", "AT+CMGD=3\r"}) EXPECT_EQ(count(received, del), 1u) << del;
  EXPECT_LT(received.find("AT+CMGD=1\r"), received.find("AT+CMGL=4\r", received.find("AT+CMGL=4\r") + 1));

  EXPECT_EQ(home.read("ExecProg/calls.txt"), "[41791234567][host@1]\n") << "once, and never the stale command";

  // The reply as the handset reads it.
  const std::size_t cmgs = received.find("AT+CMGS=");
  ASSERT_NE(cmgs, std::string::npos) << received;
  const std::size_t bodyStart = received.find('\r', cmgs) + 1;
  const std::size_t bodyEnd = received.find('\x1A', bodyStart);
  ASSERT_NE(bodyEnd, std::string::npos) << received;
  const auto decoded = decodePdus({received.substr(bodyStart, bodyEnd - bodyStart)});
  ASSERT_TRUE(decoded[0].ok) << decoded[0].error;
  EXPECT_EQ(decoded[0].number, "+41791234567");
  EXPECT_EQ(decoded[0].text, "up 3 days");
  EXPECT_EQ(alarmResults(home)["Anna"],
            (std::pair<std::int64_t, std::string>{1, "GSM[SS=17]: Message sent to receiver."}));

  auto db = Db::open(home.path());
  ASSERT_TRUE(db.ok());
  auto rs = Recordset::open(*db, "LogFiles_Event");
  ASSERT_TRUE(rs.ok());
  std::vector<std::string> events;
  for (; !rs->eof(); rs->moveNext())
    events.push_back(*rs->text("EventSource") + "|" + *rs->text("NodeName") + "|" + *rs->text("Message"));
  EXPECT_EQ(events, (std::vector<std::string>{"SMS|46709999999|Grüße zeile 2 \u263A",
                                              "SMS|41791234567|1 41791234567 host@1"}))
      << "the stranger's text reaches no distribution (no Log File event), the stale SMS no log";
}

}  // namespace
}  // namespace kestrova
