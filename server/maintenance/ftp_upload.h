// The FTP upload of the HTML log pages: right after the pages are written, log in to the FTP server of
// LogFiles_WebServer (as many attempts as Retries), put the four pages and log out. The upload runs
// beside the checks, one at a time: its requests on a thread of their own, its steps on the server's
// loop, so that no wait on the FTP server holds an alarm, the loop or a stop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/database.h"
#include "server/runtime/server.h"

namespace kestrova {

// The first row of LogFiles_WebServer as the upload reads it (a column without a value reads as an
// empty text, 0 or False).
struct FtpUploadSettings {
  bool TransferLogFiles{};
  std::string FtpServer;
  std::uint16_t FtpPort{};
  std::string UserName;
  std::string Password2;
  bool PassiveTransfer{};
  std::string TransferMode;  // exactly "Binary" for binary puts; anything else is ASCII
  std::int16_t TimeOut{};    // seconds for the whole upload, from the first login attempt to the logout
  std::int16_t Retries{};    // login attempts
  std::string RemoteDir;     // folder of the pages, from the login's folder; empty: the login's folder
};
Result<FtpUploadSettings> readFtpUploadSettings(Db& db);

// Called by the check after WebLogs; returns at once. Nothing without TransferLogFiles; otherwise the
// upload begins: the login attempts, and once logged in the puts and the logout, all within TimeOut,
// and a server silent for kFtpSilenceLimit ends it all the same (what is left is not begun, and its
// puts count as failed). While an upload runs, a call begins none: one more follows the one under
// way, with the pages as they are then, so the newest pages reach the server. Errors of the settings
// row are reported " (Module: FtpLogFiles)". The steps report their own:
// - FtpDoLogin, for each attempt: missing host, user, password or port "[0] Login Failed: Missing
//   connection information."; a host not found (its name unknown, or not found within TimeOut: the
//   look-up runs beside the loop and is given up then) "[11001] Login Failed: Host not found."; a failure
//   reply "[11101] Login Failed: " and the reply; a refused connection is counted and kept as the last
//   error ("Login Failed: Connection Refused") without an event-log entry; any other failure by its
//   number and description. The connection is dropped after a failure. With DebugMode "Ftp
//   Communication" or "Debug All" the dialogue goes to Debug/FtpPut.txt (the password masked).
// - FtpDoPut: default.htm, event.htm, alarm.htm and action.htm from Web/ (those that exist) into
//   RemoteDir; failed puts are counted and reported once: "[0] Transfer Failed: <n> Errors.".
// - FtpDoLogout: a failure of the logout, which follows the puts whatever they did.
void FtpLogFiles(Server& s);

// Whether an upload is under way.
bool ftpUploadRunning(const Server& s);

// The stop: an upload under way ends at once, its connection dropped without a word to the server,
// and none follows it; the warning (107) kFtpStoppedText says so.
void endFtpUpload(Server& s);
inline constexpr std::string_view kFtpStoppedText =
    "FtpLogFiles: The service stopped before the upload of the log pages had ended.";

}  // namespace kestrova
