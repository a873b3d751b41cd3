#include "server/maintenance/ftp_upload.h"

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "db/recordset.h"
#include "platform/loop.h"
#include "platform/queuefile.h"
#include "platform/syserror.h"
#include "server/runtime/errors.h"
#include "server/runtime/trace.h"
#include "shared/web_pages.h"

namespace kestrova {
namespace {

constexpr int kPauseBeforeLoginMs = 100;
// A time-out of 0 or less would let a request wait for ever: the smallest the console offers instead.
constexpr std::int16_t kFallbackTimeOut = 10;

std::string timeStamp(const Server& s) {
  const LocalTime t = localNow(s.clock);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour % 100, t.minute % 100, t.second % 100);
  return text;
}

FtpOptions uploadOptions(const FtpUploadSettings& w) {
  FtpOptions o;
  o.transfer = w.TransferMode == "Binary" ? FtpTransfer::Binary : FtpTransfer::Ascii;
  o.data = w.PassiveTransfer ? FtpDataConnection::Passive : FtpDataConnection::Active;
  o.timeout = std::chrono::seconds(w.TimeOut > 0 ? w.TimeOut : kFallbackTimeOut);
  return o;
}

}  // namespace

Result<FtpUploadSettings> readFtpUploadSettings(Db& db) {
  Recordset rs = TRY(Recordset::openFirstRow(db, "LogFiles_WebServer"));
  FtpUploadSettings w;
  w.TransferLogFiles = TRY(rs.boolean("TransferLogFiles"));
  w.FtpServer = TRY(rs.text("FtpServer"));
  w.FtpPort = TRY(readPort(rs, "FtpPort"));
  w.UserName = TRY(rs.text("UserName"));
  w.Password2 = TRY(rs.text("Password2"));
  w.PassiveTransfer = TRY(rs.boolean("PassiveTransfer"));
  w.TransferMode = TRY(rs.text("TransferMode"));
  w.TimeOut = TRY(readInt16(rs, "TimeOut"));
  w.Retries = TRY(readInt16(rs, "Retries"));
  w.RemoteDir = TRY(rs.text("RemoteDir"));
  return w;
}

FtpClient::FtpClient(Server& s, FtpOptions options)
    : session(
          s.loop, options,
          [this, &s](FtpDirection direction, std::string_view line) {
            if (traceStamp.empty()) return;
            trace(s, Trace::FtpPut,
                  traceStamp + (direction == FtpDirection::Sent ? " ---> " : " <--- ") + maskSecrets(line, {password}));
          },
          [&s](std::string_view reply) { s.cycle.LastFtpReply = std::string(reply); }) {}

void FtpLogFiles(Server& s) {
  guarded(s, "FtpLogFiles", [&]() -> Result<void> {
    FtpUploadSettings w;
    {
      Db& db = TRY(serverDb(s));
      w = TRY(readFtpUploadSettings(db));
    }
    if (!w.TransferLogFiles) return {};
    FtpClient ftp(s, uploadOptions(w));
    for (int attempt = 1; attempt <= w.Retries && !ftp.session.loggedIn(); ++attempt)
      FtpDoLogin(s, ftp, w.FtpServer, w.FtpPort, w.UserName, w.Password2);
    if (!ftp.session.loggedIn()) return {};
    FtpDoPut(s, ftp, w.RemoteDir);
    FtpDoLogout(s, ftp);
    return {};
  });
}

void FtpDoLogin(Server& s, FtpClient& ftp, const std::string& server, std::uint16_t port, const std::string& user,
                const std::string& password) {
  ftp.traceStamp = traceOn(s, Trace::FtpPut) ? timeStamp(s) : std::string();
  ftp.password = password;
  if (server.empty() || user.empty() || password.empty() || port == 0) {
    LogProcError(s, 0, "Login Failed: Missing connection information.", "FtpDoLogin");
    return;
  }
  WaitMs(s.loop, kPauseBeforeLoginMs);
  const Result<void> r = ftp.session.login(FtpLogin{server, port, user, password});
  if (r.ok()) return;
  switch (r.error().number) {
    case kFtpErrHostNotFound: LogProcError(s, kFtpErrHostNotFound, "Login Failed: Host not found.", "FtpDoLogin"); break;
    case kFtpErrReply: LogProcError(s, kFtpErrReply, "Login Failed: " + s.cycle.LastFtpReply, "FtpDoLogin"); break;
    case kFtpErrRefused: countInternalError(s, "Login Failed: Connection Refused"); break;
    default: LogProcError(s, r.error(), "FtpDoLogin");
  }
  ftp.session.close();
}

void FtpDoPut(Server& s, FtpClient& ftp, const std::string& remoteDir) {
  const std::filesystem::path web = s.AppPath / "Web";
  if (DIR* dir = ::opendir(web.c_str())) {
    ::closedir(dir);
  } else {
    LogProcError(s, sysError("open " + web.string()), "FtpDoPut");
    return;
  }
  int failed = 0;
  for (const std::string_view name : kWebPageFiles) {
    const std::filesystem::path page = web / std::string(name);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(page, ec)) continue;
    bool exists = false;
    const Result<std::string> bytes = readWhole(page.string(), exists);
    if (!bytes.ok() || !exists || !ftp.session.put(remoteDir, name, *bytes).ok()) ++failed;
  }
  if (failed > 0) LogProcError(s, 0, "Transfer Failed: " + std::to_string(failed) + " Errors.", "FtpDoPut");
}

void FtpDoLogout(Server& s, FtpClient& ftp) {
  if (const Result<void> r = ftp.session.logout(); !r.ok()) LogProcError(s, r.error(), "FtpDoLogout");
}

}  // namespace kestrova
