// SMS commands: every line of SmsCmd.log (sender TAB text) is logged as an "SMS" event and is one of
// three things by the first character of its text: a command "1" to "5", which starts the configured
// program ExecProg1 .. ExecProg5 with the sender and the rest of the text as arguments and may send the
// program's reply back by SMS; an acknowledgement "9nn" of a waiting alarm; or a free text, which goes
// to the alarm distribution through the drop file Event.log. The setting SIL (sender identification)
// lets only the numbers of the mobile receivers (Recv_Phone_MO) run commands, acknowledge alarms and
// reach the distribution: a sender that is no number (empty, or an alphanumeric sender's text) is
// nobody's, so a receiver stored without a number matches nothing.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"
#include "server/runtime/server.h"

namespace kestrova {

// The reply file a command program may write, in ExecProg/.
inline constexpr std::string_view kSmsReplyFile = "reply.sms";
inline constexpr std::size_t kSmsReplyChars = 160;

// Takes up to 50 lines of SmsCmd.log (about 1 MiB at most; sms_read.h) and processes them in order;
// the rest waits in its copy, ahead of newer lines, for the next call, and is reported as a backlog
// (107 "SMS command lines beyond 50 a check (SmsCmd.log): <n> wait for the next check.", in bytes while
// more than a call's bytes wait). Each line is recorded as made in its copy before it runs, and the lines
// taken are consumed whatever happens to them, so a line is never run twice, whatever the disk does or a
// kill: after an error (" (Module: ProcessSmsCmd)") the messages of the call not yet begun are dropped
// and counted (kSmsCommandErrorDropKind); a line whose record fails does not run, and it and the rest
// wait until a record succeeds (the failure said once while it lasts). Programs are bare file names inside ExecProg/,
// started without a shell; the SMS text reaches them only as arguments split at blanks.
void ProcessSmsCmd(Server& s);
// Whether a call left lines of SmsCmd.log in its copy (beyond its 50), for the next check to go on with.
Result<bool> smsCommandsLeft(const Server& s);
inline constexpr std::string_view kSmsCommandBacklogKind = "SMS command lines beyond 50 a check (SmsCmd.log)";
inline constexpr std::string_view kSmsCommandBacklogBytesKind =
    "Bytes of SMS command lines beyond 50 a check (SmsCmd.log)";
inline constexpr std::string_view kSmsCommandErrorDropKind = "SMS command lines after an error of their check";

// The reply text of ExecProg/reply.sms: its lines joined without separator, "noReply" when that is
// empty, line breaks as blanks, trimmed, the first 160 characters. Errors: " (Module: ProcessSmsReply)",
// the reply keeping what was read before. The file is read as a regular file of any user (the program
// may run as another), without following a link or blocking, its first kSmsReplyReadBytes only (the
// reply uses a few hundred at most); anything else in its place (a folder, a named pipe, a link, a
// device) is moved unread to Backup/discarded-... and reported once (106 "[75] ExecProg/reply.sms is a
// named pipe, not a reply file: moved unread to Backup/discarded-... (Module: ProcessSmsReply)"), and
// the reply is "noReply".
inline constexpr std::size_t kSmsReplyReadBytes = 64 * 1024;
void ProcessSmsReply(Server& s, std::string& reply);

// How the text of one SMS reads.
struct SmsCommand {
  enum class Kind { Command, Acknowledgement, ShortNine, FreeText, Empty };
  Kind kind{Kind::Empty};
  std::string word;       // "1" .. "5", the alarm id "9nn", "9"; empty for a free text
  std::string arguments;  // commands: the sender, then the text after the first blank
  std::string status;     // acknowledgements
  std::string info;       // acknowledgements
  // The event message: the word, one blank and the arguments, trimmed.
  std::string eventMessage() const;
};
SmsCommand parseSmsCommand(std::string_view sender, std::string_view text);

}  // namespace kestrova
