// The event log's lines as syslog, the file copy and the terminal show them: text that came from a
// peer never reaches them with control characters that a terminal would act on.
#include "platform/eventlog.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "fakes/manual_clock.h"
#include "platform/eventlog_file.h"
#include "platform/fd.h"
#include "support/syslog_socket.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using namespace std::string_literals;

// An FTP server's refusal that clears the screen, sets the window title and colours the rest.
const std::string kHostileReply = "Login Failed: 530 \x1b[2J\x1b]0;owned\x07\x1b[31mdenied\x1b[0m";
const std::string kHostileShown = "Login Failed: 530 \\x1b[2J\\x1b]0;owned\\x07\\x1b[31mdenied\\x1b[0m";

TEST(EventLogTextTest, ControlCharactersAreShownEscapedAndLineBreaksAsBlanks) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case kCases[] = {
      {"escape sequences of a peer's reply", kHostileReply, kHostileShown},
      {"backspaces that would write over the text", "ok\b\b\bFAIL", "ok\\x08\\x08\\x08FAIL"},
      {"a NUL, a tab and DEL", "a\0b\tc\x7f"s, "a\\x00b\\x09c\\x7f"},
      {"line breaks become blanks: one line per entry", "first\r\nsecond\nthird\rfourth",
       "first  second third fourth"},
      {"a C1 control in UTF-8 (CSI, U+009B), each of its bytes", "\xc2\x9b" "2J", "\\xc2\\x9b2J"},
      {"a byte that is no part of a UTF-8 character (CSI to an 8-bit terminal)", "\x9b" "2J", "\\x9b2J"},
      {"a character cut short", "ab\xe2\x82", "ab\\xe2\\x82"},
      {"letters, signs and backslashes stay", "Störung über 5 € in \\Debug\\x1b",
       "Störung über 5 € in \\Debug\\x1b"},
      {"nothing", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(eventLogText(c.text), c.shown);
  }
}

TEST(EventLogTextTest, EverySinkShowsTheEntryEscaped) {
  EXPECT_EQ(eventLogLine(EventId::ProcError, "[11101] " + kHostileReply + " (Module: FtpDoLogin)"),
            "[106] [11101] " + kHostileShown + " (Module: FtpDoLogin)")
      << "syslog's line";

  TempDir dir;
  ManualClock clock;
  clock.setLocal(2026, 12, 14, 12, 0, 5);
  FileEventLog file(dir.file("events.txt"), clock);
  file.write(EventType::Error, EventId::ProcError, "[11101] " + kHostileReply + " (Module: FtpDoLogin)");
  file.write(EventType::Information, EventId::ServiceStarted, "");
  EXPECT_EQ(dir.read("events.txt"), "2026-12-14 12:00:05 E [106] [11101] " + kHostileShown +
                                        " (Module: FtpDoLogin)\n2026-12-14 12:00:05 I [101] Kestrova Service started\n");

  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  const Fd readEnd(ends[0]), writeEnd(ends[1]);
  DescriptorEventLog terminal(writeEnd.get(), clock);
  terminal.write(EventType::Information, EventId::ServiceStarted, "");
  terminal.write(EventType::Error, EventId::ProcError, "[11101] " + kHostileReply + " (Module: FtpDoLogin)");
  terminal.write(EventType::Warning, EventId::Notice, "Pause is not implemented.");
  terminal.write(EventType::Information, EventId::ServiceStopped, "");
  char buf[4096];
  const ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)),
            "2026-12-14 12:00:05 I [101] Kestrova Service started\n"
            "2026-12-14 12:00:05 E [106] [11101] " + kHostileShown + " (Module: FtpDoLogin)\n"
            "2026-12-14 12:00:05 W [107] Pause is not implemented.\n"
            "2026-12-14 12:00:05 I [102] Kestrova Service stopped\n");
}

// The start and the stop have no text of their own: syslog, the file copy and the terminal each say
// what they mean, in the same words, so that journalctl and the file show what happened as the
// terminal does. Their ids, types and the rest of their lines stay as readers of the lines find them.
TEST(EventLogTextTest, TheStartAndTheStopSayWhatTheyMeanInEverySink) {
  struct Case {
    const char* name;
    EventId id;
    std::string text;  // what the server writes: nothing, for 101 and 102
    std::string line;  // the entry after its date, time and type letter (copies) or after "KestrovaSrv[pid]: " (syslog)
  };
  const Case kCases[] = {
      {"the start", EventId::ServiceStarted, "", "[101] Kestrova Service started"},
      {"the stop", EventId::ServiceStopped, "", "[102] Kestrova Service stopped"},
      {"a notice keeps its own text", EventId::Notice, "The service was installed.", "[107] The service was installed."},
      {"an entry of another id without a text stays bare", EventId::Notice, "", "[107]"},
  };
  TempDir dir;
  SyslogSocket daemon(dir.file("log"));
  ASSERT_TRUE(daemon.bound());
  SyslogEventLog syslog(dir.file("log"));
  ASSERT_TRUE(syslog.reachedAtStart()) << syslog.startFailure();
  const ManualClock clock;  // 2026-12-14 12:00
  FileEventLog file(dir.file("events.txt"), clock);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  const Fd readEnd(ends[0]), writeEnd(ends[1]);
  DescriptorEventLog terminal(writeEnd.get(), clock);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::size_t fileBefore = dir.read("events.txt").size(), syslogBefore = daemon.received().size();
    for (EventLogSink* sink : std::initializer_list<EventLogSink*>{&syslog, &file, &terminal})
      sink->write(EventType::Information, c.id, c.text);
    EXPECT_EQ(dir.read("events.txt").substr(fileBefore), "2026-12-14 12:00:00 I " + c.line + "\n") << "the file copy";
    const std::string message = daemon.received().substr(syslogBefore);
    EXPECT_TRUE(message.starts_with("<30>")) << message;  // daemon.info, as before
    EXPECT_EQ(message.substr(message.find("]: ") + 3), c.line + "\n") << "syslog";
    char buf[512];
    const ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "2026-12-14 12:00:00 I " + c.line + "\n") << "the terminal";
  }
}

// Sets the process's time zone for a scope (a POSIX rule, which needs no zone files), then restores it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// Each line of the file copy begins with the local date and time at which its entry was written, so
// that runs can be told apart and an error placed in time: the clock the copy is given, in the
// machine's time zone (here Central European, an hour ahead of UTC in winter and two in summer), to the
// second. Each entry is one line and dated once, whatever its text holds.
TEST(EventLogCopyTest, EveryLineBeginsWithTheLocalDateAndTimeOfItsEntry) {
  const ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  using namespace std::chrono;
  struct Case {
    const char* name;
    WallTime at;  // the moment of the entry, in UTC
    EventType type;
    EventId id;
    std::string text;
    std::string line;
  };
  const Case kCases[] = {
      {"the start, in winter time", sys_days{2026y / 12 / 14} + 11h, EventType::Information, EventId::ServiceStarted, "",
       "2026-12-14 12:00:00 I [101] Kestrova Service started\n"},
      {"the local date, not UTC's: past midnight into a new year; milliseconds are cut, not rounded",
       sys_days{2026y / 12 / 31} + 23h + 29min + 59s + 999ms, EventType::Error, EventId::ProcError,
       "[5] Invalid procedure call (Module: SuppGroupCheck)",
       "2027-01-01 00:29:59 E [106] [5] Invalid procedure call (Module: SuppGroupCheck)\n"},
      {"summer time", sys_days{2027y / 7 / 1} + 8h + 5min + 7s, EventType::Warning, EventId::Notice,
       "Pause is not implemented.", "2027-07-01 10:05:07 W [107] Pause is not implemented.\n"},
      {"a text with line breaks stays one dated line", sys_days{2027y / 7 / 1} + 8h + 5min + 8s, EventType::Error,
       EventId::ProcError, "[0] first\nsecond (Module: X)", "2027-07-01 10:05:08 E [106] [0] first second (Module: X)\n"},
      {"the stop", sys_days{2027y / 7 / 2} + 22h, EventType::Information, EventId::ServiceStopped, "",
       "2027-07-03 00:00:00 I [102] Kestrova Service stopped\n"},
  };
  TempDir dir;
  ManualClock clock;
  FileEventLog file(dir.file("events.txt"), clock);
  std::string expected;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    clock.setWall(c.at);
    file.write(c.type, c.id, c.text);
    expected += c.line;
    EXPECT_EQ(dir.read("events.txt"), expected);
  }
}

TEST(SyslogMessageTest, AsSyslogSendsIt) {
  struct tm local {};
  local.tm_year = 124;
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 9;
  local.tm_min = 7;
  local.tm_sec = 3;
  struct Case {
    const char* name;
    EventType type;
    EventId id;
    std::string text, message;
  };
  const Case kCases[] = {
      {"an error: daemon.err, the day padded with a blank", EventType::Error, EventId::ProcError,
       "[5] gone (Module: X)", "<27>Mar  5 09:07:03 KestrovaSrv[4711]: [106] [5] gone (Module: X)"},
      {"a warning: daemon.warning", EventType::Warning, EventId::Notice, "Pause is not implemented.",
       "<28>Mar  5 09:07:03 KestrovaSrv[4711]: [107] Pause is not implemented."},
      {"an entry without text says what it means: daemon.info", EventType::Information, EventId::ServiceStarted, "",
       "<30>Mar  5 09:07:03 KestrovaSrv[4711]: [101] Kestrova Service started"},
      {"a peer's text escaped as in every sink", EventType::Error, EventId::ProcError, kHostileReply,
       "<27>Mar  5 09:07:03 KestrovaSrv[4711]: [106] " + kHostileShown},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(syslogMessage(c.type, c.id, c.text, local, 4711), c.message);
  }
}

// The entry after the text of its head ("...KestrovaSrv[pid]: "), one a line.
std::string entries(const std::string& messages) {
  std::string out;
  for (std::size_t at = 0; (at = messages.find("]: ", at)) != std::string::npos; at += 3)
    out += messages.substr(at + 3, messages.find('\n', at) + 1 - (at + 3));
  return out;
}

// Syslog through the socket path it is given: a daemon that is not there yet is said so at the start
// and reached once it is; one that restarts (a new socket at the same path) gets the next entry.
TEST(SyslogEventLogTest, ReachesTheDaemonWhenItComesAndAfterItRestarts) {
  TempDir dir;
  const std::string path = dir.file("log");
  SyslogEventLog log(path);
  EXPECT_EQ(log.socketPath(), path);
  EXPECT_FALSE(log.reachedAtStart());
  EXPECT_EQ(log.startFailure(), "No such file or directory");
  log.write(EventType::Information, EventId::ServiceStarted, "");  // lost: nobody listens

  {
    SyslogSocket first(path);
    ASSERT_TRUE(first.bound());
    log.write(EventType::Warning, EventId::Notice, "first daemon");
    EXPECT_EQ(entries(first.received()), "[107] first daemon\n");
  }
  std::filesystem::remove(path);
  SyslogSocket second(path);
  ASSERT_TRUE(second.bound());
  log.write(EventType::Error, EventId::ProcError, "after the restart");
  log.write(EventType::Information, EventId::ServiceStopped, "");
  EXPECT_EQ(entries(second.received()), "[106] after the restart\n[102] Kestrova Service stopped\n");

  SyslogEventLog reached(path);
  EXPECT_TRUE(reached.reachedAtStart());
  EXPECT_EQ(reached.startFailure(), "");
}

}  // namespace
}  // namespace kestrova
