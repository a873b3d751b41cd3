// The drop file Event.log: any program that can append a line reports an event. The writers' side
// (one whole line under the queue-file lock) and the reader of each check, which takes the file away
// before reading it, turns its lines into "Log File" events and keeps what did not fit for the next check.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/queuefile.h"
#include "platform/result.h"
#include "server/intake/event_list.h"

namespace kestrova {

struct Server;

// The name our writers use. Readers also find other spellings (EVENT.LOG).
inline constexpr std::string_view kDropFileName = "Event.log";

// --- writers ---

// The drop file of a program folder under the spelling our writers use, with its lock beside it.
QueueFile dropFile(const std::filesystem::path& home);

// The four fields of a line.
struct DropFileLine {
  std::string dateAndTime;  // "YYYY-MM-DD HH:MM:SS"
  std::string priority;     // "1 - Critical" .. "5 - Normal"
  std::string nodeName;
  std::string message;      // a CR LF inside becomes ">>"
};

// The line as written: fields joined by TAB, a TAB, CR or LF inside a field a blank (CR LF in the
// message ">>"), without the line end.
std::string dropFileText(const DropFileLine& line);
// Appends one whole line under the lock.
Result<void> appendToDropFile(const std::filesystem::path& home, const DropFileLine& line);

// --- reader ---

// The "Log File" event of a line (decoded text): nothing when the line lacks its three TABs. Fields
// are taken as they stand; TABs after the third become blanks in the message.
std::optional<Event> parseDropFileLine(std::string_view line);

// True when the drop file under any spelling, or lines kept by an unfinished take, wait to be read.
bool dropFileWaiting(const Server& s);

// A step of the check while the drop file waits. Takes the drop file (every spelling) away under its lock, appends one "Log
// File" event per line with three TABs, skips a line whose priority, node name and message repeat a
// "Log File" event already in the list this check, and traces the lines (Event_LogFile.txt) and the
// events (Event_List.txt). Lines that do not fit because the list is full go back to the drop file
// ahead of lines written since. Nothing waiting: returns at once. On failure the events of this call
// are taken out of the list again and the lines stay for the next check.
void WriteEventLogEventsToEventList(Server& s);

}  // namespace kestrova
