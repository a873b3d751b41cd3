// Mail text to drop-file event: an event text of up to three arguments (source, severity, message)
// becomes one line of the drop file, which the next check reads as a "Log File" event.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "shared/drop_file_line.h"

namespace kestrova {

struct Server;

// The three arguments of an event text, slots 1 to 3 as [0] to [2].
using CommandArguments = std::array<std::string, 3>;

// Splits an event text: blanks and TABs separate the first two arguments (each one counts, so two
// in a row leave an empty argument), the third runs to the end; double quotes group a stretch and are
// never stored.
void GetCommandLine(std::string_view text, CommandArguments& args);

// The priority text of a severity word ("2", "MAJOR", "P2", ...); empty gives "1 - Critical", an
// unknown word "5 - Normal".
std::string smtpSeverityPriority(std::string_view severity);

// The drop-file line an event text becomes at `dateAndTime`: node name (first 100 characters,
// "noSourceArgument" when empty), priority by the severity table, message with CR LF as ">>" and the
// trailing ">" removed ("noMessageArgument" when empty).
DropFileLine smtpMailEventLine(std::string_view eventText, std::string dateAndTime);

// Appends the event text's line to the drop file (to a copy of the server's own while another program
// holds its lock: server/runtime/pending_lines.h), without reporting a failure. Only once it returned
// without an error is the line on the disk, and the mail may be answered as taken.
Result<void> writeSmtpMailEvent(Server& s, std::string_view eventText);
// Appends the event text's line to the drop file; a failure is reported with the module
// "WriteSmtpMailEventsToEventLog" and the event is lost. Returns whether the line was written.
bool WriteSmtpMailEventsToEventLog(Server& s, std::string_view eventText);

}  // namespace kestrova
