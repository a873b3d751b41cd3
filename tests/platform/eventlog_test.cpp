// The event log's lines as syslog, the file copy and the terminal show them: text that came from a
// peer never reaches them with control characters that a terminal would act on.
#include "platform/eventlog.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/eventlog_file.h"
#include "platform/fd.h"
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
  FileEventLog file(dir.file("events.txt"));
  file.write(EventType::Error, EventId::ProcError, "[11101] " + kHostileReply + " (Module: FtpDoLogin)");
  file.write(EventType::Information, EventId::ServiceStarted, "");
  EXPECT_EQ(dir.read("events.txt"), "E [106] [11101] " + kHostileShown + " (Module: FtpDoLogin)\nI [101]\n")
      << "the file copy keeps the start entry bare, as readers of the file expect it";

  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  const Fd readEnd(ends[0]), writeEnd(ends[1]);
  DescriptorEventLog terminal(writeEnd.get());
  terminal.write(EventType::Information, EventId::ServiceStarted, "");
  terminal.write(EventType::Error, EventId::ProcError, "[11101] " + kHostileReply + " (Module: FtpDoLogin)");
  terminal.write(EventType::Warning, EventId::Notice, "Pause is not implemented.");
  terminal.write(EventType::Information, EventId::ServiceStopped, "");
  char buf[4096];
  const ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)),
            "I [101] Kestrova Service started\n"
            "E [106] [11101] " + kHostileShown + " (Module: FtpDoLogin)\n"
            "W [107] Pause is not implemented.\n"
            "I [102] Kestrova Service stopped\n")
      << "at a terminal the entries without a text say what they mean";
}

}  // namespace
}  // namespace kestrova
