/*
 * Turns the text of a mail event into one drop-file line. GetCommandLine cuts the text into node,
 * severity and message, smtpMailEventLine fills gaps and cleans the parts, and
 * WriteSmtpMailEventsToEventLog has the line written, logs a failure and returns whether it
 * worked.
 */
#include "server/intake/smtp_events.h"

#include <utility>

#include "platform/clock.h"
#include "platform/text.h"
#include "server/runtime/errors.h"
#include "server/runtime/pending_lines.h"
#include "server/runtime/server.h"

namespace kestrova {
namespace {

struct SeverityWord {
  std::string_view word;
  int priority;  // 1 .. 4; anything else is 5
};
// Words must be in capitals, since the severity is upper-cased before an exact comparison.
constexpr SeverityWord kSeverityWords[] = {
    {"1", 1}, {"CRITICAL", 1}, {"P1", 1}, {"S1", 1}, {"HIGH", 1}, {"CRITICAL ERROR", 1},
    {"2", 2}, {"MAJOR", 2}, {"P2", 2}, {"S2", 2}, {"SERVICE UNAVAILABLE", 2}, {"SECURITY ISSUE", 2},
    {"3", 3}, {"MINOR", 3}, {"P3", 3}, {"INDETERMINATE", 3}, {"S3", 3},
    {"4", 4}, {"WARNING", 4}, {"P4", 4}, {"S4", 4},
};

}  // namespace

// Appends to `args`, so they must come in empty. Blanks split only outside quotes and only twice:
// srv1 P2 disk full gives "srv1", "P2" and "disk full". Two blanks in a row make an empty
// argument.
void GetCommandLine(std::string_view text, CommandArguments& args) {
  std::size_t arg = 0;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == ' ' || c == '\t') && arg < 2) {
      ++arg;
    } else {
      args[arg] += c;
    }
  }
}

std::string smtpSeverityPriority(std::string_view severity) {
  // A missing severity gets priority 1, while blanks alone or an unknown word get 5.
  if (severity.empty()) return std::string(kSeverities[0]);
  const std::string word = toUpper(trim(severity));
  for (const auto& w : kSeverityWords)
    if (w.word == word) return std::string(kSeverities[static_cast<std::size_t>(w.priority - 1)]);
  return std::string(kSeverities[4]);
}

DropFileLine smtpMailEventLine(std::string_view eventText, std::string dateAndTime) {
  CommandArguments args;
  GetCommandLine(eventText, args);
  DropFileLine line;
  line.dateAndTime = std::move(dateAndTime);
  line.nodeName = args[0].empty() ? "noSourceArgument" : trim(leftChars(args[0], 100));
  line.priority = smtpSeverityPriority(args[1]);
  std::string message = args[2].empty() ? "noMessageArgument" : trim(args[2]);
  // Pairs go first, or the loop below would make two blanks of each: "cpu\r\nhigh" becomes
  // "cpu>>high". Any ">" at the end is then cut, even one from the mail's own text.
  replaceAll(message, "\r\n", ">>");
  for (char& c : message)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  while (!message.empty() && message.back() == '>') message.pop_back();
  line.message = std::move(message);
  return line;
}

Result<void> writeSmtpMailEvent(Server& s, std::string_view eventText) {
  // Written to a copy of the server's own while another program holds the drop file's lock: the mail is
  // taken once the line is on the disk either way.
  return appendOrKeep(s, dropFile(s.AppPath),
                      {dropFileText(smtpMailEventLine(eventText, formatDateTime(localNow(s.clock))))});
}

bool WriteSmtpMailEventsToEventLog(Server& s, std::string_view eventText) {
  auto written = writeSmtpMailEvent(s, eventText);
  if (!written.ok()) LogProcError(s, written.error(), "WriteSmtpMailEventsToEventLog");
  return written.ok();
}

}  // namespace kestrova
