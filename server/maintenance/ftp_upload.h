// The FTP upload of the HTML log pages: right after the pages are written, log in to the FTP server of
// LogFiles_WebServer (as many attempts as Retries), put the four pages and log out.
#pragma once

#include <cstdint>
#include <string>

#include "db/database.h"
#include "platform/ftp.h"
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

// The FTP client of one upload and its trace stamp: the time of the login attempt that started the
// trace, which every traced line of that attempt and its puts bears.
struct FtpClient {
  FtpClient(Server& s, FtpOptions options);
  FtpSession session;
  std::string traceStamp;  // empty: not tracing
  std::string password;    // masked wherever it would show in the trace
};

// Called by the check after WebLogs. Nothing without TransferLogFiles; otherwise the login attempts,
// and once logged in the puts and the logout, all within TimeOut. The FTP requests run on a thread of
// their own while the loop goes on; the check waits for the upload. Errors of the settings row are
// reported " (Module: FtpLogFiles)"; the steps report their own.
void FtpLogFiles(Server& s);

// One login attempt. With DebugMode "Ftp Communication" or "Debug All" the dialogue goes to
// Debug/FtpPut.txt (the password masked). Missing host, user, password or port: "[0] Login Failed:
// Missing connection information."; a host not found: "[11001] Login Failed: Host not found."; a
// failure reply: "[11101] Login Failed: " and the reply; a refused connection is counted and kept as
// the last error ("Login Failed: Connection Refused") without an event-log entry; any other failure by
// its number and description. All under " (Module: FtpDoLogin)"; the connection is dropped after a
// failure.
void FtpDoLogin(Server& s, FtpClient& ftp, const std::string& server, std::uint16_t port, const std::string& user,
                const std::string& password);
// Puts default.htm, event.htm, alarm.htm and action.htm from Web/ (those that exist) into `remoteDir`;
// failed puts are counted and reported once: "[0] Transfer Failed: <n> Errors. (Module: FtpDoPut)".
void FtpDoPut(Server& s, FtpClient& ftp, const std::string& remoteDir);
// Logs out; a failure is reported " (Module: FtpDoLogout)".
void FtpDoLogout(Server& s, FtpClient& ftp);

}  // namespace kestrova
