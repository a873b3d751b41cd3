// The writers' side of the drop file Event.log: one event as a line of four TAB-separated fields,
// appended whole under the queue-file lock. VexaLog writes it, and so does the server for what re-enters
// as a new event (mail events, SMS free text, node-status reports, expired held messages); the server's
// check reads it (server/intake/drop_file.h).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/queuefile.h"
#include "platform/result.h"

namespace kestrova {

// The name our writers use. Readers also find other spellings (EVENT.LOG).
inline constexpr std::string_view kDropFileName = "Event.log";

// The lock file beside the drop file that appends and takes hold.
std::string dropFileLockPath(const std::filesystem::path& home);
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

}  // namespace kestrova
