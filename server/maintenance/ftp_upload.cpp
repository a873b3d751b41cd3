#include "server/maintenance/ftp_upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <optional>
#include <utility>

#include "db/recordset.h"
#include "platform/clock.h"
#include "platform/folder_files.h"
#include "platform/ftp.h"
#include "platform/queuefile.h"
#include "platform/syserror.h"
#include "server/runtime/errors.h"
#include "server/runtime/trace.h"
#include "shared/web_pages.h"

namespace kestrova {
namespace {

constexpr int kPauseBeforeLoginMs = 100;
// How often an upload under way is looked at on the loop.
constexpr int kStepMs = 20;
// A time-out of 0 or less would let a request wait for ever: the smallest the console offers instead.
constexpr std::int16_t kFallbackTimeOut = 10;

FtpOptions uploadOptions(Server& s, const FtpUploadSettings& w) {
  FtpOptions o;
  o.lookups = s.lookups;
  o.transfer = w.TransferMode == "Binary" ? FtpTransfer::Binary : FtpTransfer::Ascii;
  o.data = w.PassiveTransfer ? FtpDataConnection::Passive : FtpDataConnection::Active;
  o.timeout = std::chrono::seconds(w.TimeOut > 0 ? w.TimeOut : kFallbackTimeOut);
  return o;
}

}  // namespace

// One upload under way: its settings, its FTP session with the trace stamp (the time of the login
// attempt that started the trace, which every traced line of that attempt and its puts bears), and
// where it stands.
struct FtpUpload {
  enum class Step { Login, Put, Logout, Done };

  FtpUpload(Server& s, FtpUploadSettings settings);

  FtpUploadSettings settings;
  FtpSession session;
  std::string traceStamp;           // empty: not tracing
  Step step{Step::Login};
  bool going{};                     // a request of the session is under way
  int attempts{};                   // login attempts begun
  std::optional<MonoTime> loginAt;  // the pause before the login attempt begun ends here
  std::size_t nextPage{};           // the page of kWebPageFiles whose put comes next
  int failedPuts{};
};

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

FtpUpload::FtpUpload(Server& s, FtpUploadSettings w)
    : settings(std::move(w)),
      session(
          uploadOptions(s, settings),
          [this, &s](FtpDirection direction, std::string_view line) {
            if (traceStamp.empty()) return;
            trace(s, Trace::FtpPut,
                  traceStamp + (direction == FtpDirection::Sent ? " ---> " : " <--- ") +
                      maskSecrets(line, {settings.Password2}));
          },
          [&s](std::string_view reply) { s.cycle.LastFtpReply = std::string(reply); }) {}

namespace {

// ---- the steps of an upload ----

// One login attempt begins: its trace stamp, then the pause before the login, unless connection
// information is missing (reported; the attempt ends at once).
void FtpDoLogin(Server& s, FtpUpload& u) {
  const FtpUploadSettings& w = u.settings;
  ++u.attempts;
  u.traceStamp = traceOn(s, Trace::FtpPut) ? formatTime(localNow(s.clock)) : std::string();
  if (w.FtpServer.empty() || w.UserName.empty() || w.Password2.empty() || w.FtpPort == 0) {
    LogProcError(s, 0, "Login Failed: Missing connection information.", "FtpDoLogin");
    return;
  }
  u.loginAt = s.clock.monotonic() + std::chrono::milliseconds(kPauseBeforeLoginMs);
}

void loginEnded(Server& s, FtpUpload& u, const Result<void>& r) {
  if (r.ok()) return;
  switch (r.error().number) {
    case kFtpErrHostNotFound: LogProcError(s, kFtpErrHostNotFound, "Login Failed: Host not found.", "FtpDoLogin"); break;
    case kFtpErrReply: LogProcError(s, kFtpErrReply, "Login Failed: " + s.cycle.LastFtpReply, "FtpDoLogin"); break;
    case kFtpErrRefused: countInternalError(s, "Login Failed: Connection Refused"); break;
    default: LogProcError(s, r.error(), "FtpDoLogin");
  }
  u.session.close();
}

// The puts begin: false when the Web folder cannot be entered (reported; nothing is put). It is taken
// only as a folder, never through a link (platform/folder_files.h).
bool FtpDoPut(Server& s) {
  const Result<std::optional<HeldFolder>> web = existingFolderIn(s.AppPath, "Web");
  if (!web || !*web) {
    LogProcError(s, web ? sysError("open " + (s.AppPath / "Web").string(), ENOENT) : web.error(), "FtpDoPut");
    return false;
  }
  return true;
}

namespace {

// The page `name` of the Web folder read whole, as it is now: only a regular file in the folder taken as
// FtpDoPut takes it, never through a link; nothing when there is no such page.
Result<std::optional<std::string>> readPage(Server& s, std::string_view name) {
  const std::optional<HeldFolder> web = TRY(existingFolderIn(s.AppPath, "Web"));
  if (!web) return std::optional<std::string>();
  const std::optional<Fd> page = TRY(openInFolder(*web, name, O_RDONLY | O_CLOEXEC));
  if (!page) return std::optional<std::string>();
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(page->get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("read " + (web->path / std::string(name)).string());
    if (n == 0) return std::optional<std::string>(std::move(bytes));
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

// The next page that exists goes, read as it is now; false once none is left. A page that cannot be
// read (or is no regular file) counts as a failed put.
bool putNextPage(Server& s, FtpUpload& u, Result<void>& started) {
  while (u.nextPage < std::size(kWebPageFiles)) {
    const std::string_view name = kWebPageFiles[u.nextPage++];
    const Result<std::optional<std::string>> bytes = readPage(s, name);
    if (bytes && !*bytes) continue;
    if (!bytes) {
      ++u.failedPuts;
      continue;
    }
    started = u.session.startPut(u.settings.RemoteDir, name, **bytes);
    return true;
  }
  if (u.failedPuts > 0) LogProcError(s, 0, "Transfer Failed: " + std::to_string(u.failedPuts) + " Errors.", "FtpDoPut");
  return false;
}

void FtpDoLogout(Server& s, const Result<void>& r) {
  if (!r.ok()) LogProcError(s, r.error(), "FtpDoLogout");
}

// A request of the upload has ended (or could not start): its result, as its step takes it.
void requestEnded(Server& s, FtpUpload& u, const Result<void>& r) {
  u.going = false;
  switch (u.step) {
    case FtpUpload::Step::Login: loginEnded(s, u, r); break;
    case FtpUpload::Step::Put:
      if (!r.ok()) ++u.failedPuts;
      break;
    case FtpUpload::Step::Logout:
      FtpDoLogout(s, r);
      u.step = FtpUpload::Step::Done;
      break;
    case FtpUpload::Step::Done: break;
  }
}

void beginRequest(Server& s, FtpUpload& u, Result<void> started) {
  if (started.ok()) u.going = true;
  else requestEnded(s, u, started);
}

// With no request going: starts the upload's next one, or moves it to its next step. False while it
// waits for the pause before a login, and once it is done.
bool moveOn(Server& s, FtpUpload& u) {
  using Step = FtpUpload::Step;
  switch (u.step) {
    case Step::Login:
      if (u.session.loggedIn()) {
        u.step = FtpDoPut(s) ? Step::Put : Step::Logout;
      } else if (u.loginAt) {
        if (s.clock.monotonic() < *u.loginAt) return false;
        u.loginAt.reset();
        const FtpUploadSettings& w = u.settings;
        beginRequest(s, u, u.session.startLogin(FtpLogin{w.FtpServer, w.FtpPort, w.UserName, w.Password2}));
      } else if (u.attempts < u.settings.Retries) {
        FtpDoLogin(s, u);
      } else {
        u.step = Step::Done;  // every attempt failed: no puts, no logout
      }
      return u.step != Step::Done;
    case Step::Put: {
      Result<void> started;
      if (putNextPage(s, u, started)) beginRequest(s, u, std::move(started));
      else u.step = Step::Logout;
      return true;
    }
    case Step::Logout:
      beginRequest(s, u, u.session.startLogout());
      if (!u.going) u.step = Step::Done;
      return u.step != Step::Done;
    case Step::Done: break;
  }
  return false;
}

void beginUpload(Server& s);

// The upload's steps, on the loop: the request going looked at, and the next one started as soon as it
// has ended. At its end the upload goes, and the one that waits for newer pages begins.
void stepFtpUpload(Server& s) {
  FtpUploadState& f = s.ftpUpload;
  if (!f.run) {
    f.steps.stop();
    return;
  }
  FtpUpload& u = *f.run;
  for (;;) {
    if (u.going) {
      std::optional<Result<void>> r = u.session.pump();
      if (!r) return;
      requestEnded(s, u, *r);
    }
    if (!moveOn(s, u)) break;
  }
  if (u.step != FtpUpload::Step::Done) return;
  f.steps.stop();
  f.run.reset();
  if (std::exchange(f.pagesWaiting, false)) beginUpload(s);
}

void beginUpload(Server& s) {
  guarded(s, "FtpLogFiles", [&]() -> Result<void> {
    FtpUploadSettings w;
    {
      Db& db = TRY(serverDb(s));
      w = TRY(readFtpUploadSettings(db));
    }
    if (!w.TransferLogFiles) return {};
    s.ftpUpload.run = std::make_shared<FtpUpload>(s, std::move(w));
    s.ftpUpload.steps.start(s.loop, kStepMs, [&s] { stepFtpUpload(s); });
    return {};
  });
}

}  // namespace

void FtpLogFiles(Server& s) {
  if (ftpUploadRunning(s)) {
    s.ftpUpload.pagesWaiting = true;
    return;
  }
  beginUpload(s);
}

bool ftpUploadRunning(const Server& s) { return s.ftpUpload.run != nullptr; }

void endFtpUpload(Server& s) {
  FtpUploadState& f = s.ftpUpload;
  f.steps.stop();
  f.pagesWaiting = false;
  if (!f.run) return;
  f.run.reset();
  logWarning(s, kFtpStoppedText);
}

}  // namespace kestrova
