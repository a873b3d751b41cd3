#include "console/web/ftp_test_dialog.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QTime>
#include <filesystem>

#include "console/core/console.h"
#include "console/core/qtext.h"
#include "console/core/step_time.h"
#include "console/web/web_settings.h"
#include "platform/folder_files.h"
#include "platform/ftp.h"
#include "shared/web_pages.h"

namespace kestrova {
namespace {

using std::chrono::milliseconds;
using Icon = DialogService::Icon;

// The trace of the test in the Debug folder.
constexpr const char* kFtpTraceName = "FtpPut.txt";
// How often a request in progress is looked at: the console's wait slice.
constexpr milliseconds kPoll{kConsoleWaitSliceMs};
// The waits of the test (ms): before each login, after the upload, before the viewer.
constexpr int kBeforeLogin = 100, kAfterUpload = 1000, kBeforeViewer = 200;
// A time-out of 0 or less would let a request wait for ever: the smallest the pane offers instead.
constexpr int kFallbackTimeOut = 10;

QString moduleText(const char* procedure, const std::string& description) {
  return QStringLiteral("An Error Occured in Module: modGeneral_") + QLatin1String(procedure) +
         QStringLiteral("\r\n\r\n") + toQString(description);
}

}  // namespace

QString connectionRefusedText(const QString& host, int port) {
  return QString::fromLatin1(kLoginFailedPrefix) + QStringLiteral("Connection refused by %1 port %2").arg(host).arg(port);
}

QString transferFailedText(int failed) { return QStringLiteral("Transfer Failed: %1 Errors.").arg(failed); }

QString ftpTestSucceededText(int pages, const QString& server) {
  if (pages == 0)
    return QStringLiteral("FTP Test succeeded: logged in to %1. The Web folder holds none of the four pages.").arg(server);
  const QString what = pages == 1 ? QStringLiteral("1 page") : QStringLiteral("%1 pages").arg(pages);
  return QStringLiteral("FTP Test succeeded: %1 uploaded to %2.").arg(what, server);
}

QString ftpTracePath(const QString& appPath) {
  return QDir(appPath).filePath(QStringLiteral("Debug/") + QLatin1String(kFtpTraceName));
}

FtpTestDialog::FtpTestDialog(Console& c, QObject* parent) : QObject(parent), c_(c) {}

FtpTestDialog::~FtpTestDialog() {
  job_.reset();
  session_.reset();
}

StepPause FtpTestDialog::pause(milliseconds wait) { return pauseFor(realDelay(c_, wait)); }

StepJob<Result<void>> FtpTestDialog::done(Result<void> started) {
  if (!started.ok()) co_return started;
  std::optional<Result<void>> result = session_->pump();
  while (!result) {
    co_await pauseFor(kPoll);
    result = session_->pump();
  }
  co_return std::move(*result);
}

StepJob<> FtpTestDialog::box(Icon icon, QString text) {
  auto closed = std::make_shared<QPromise<void>>();
  closed->start();
  const QFuture<void> future = closed->future();
  // A box that is never closed (the window went) lets its promise go, which ends the wait too.
  c_.dialogs.notice(icon, kConsoleTitle, text, [closed] { closed->finish(); });
  co_await whenDone(future);
}

void FtpTestDialog::start(const FtpTestValues& values) {
  if (running_ || job_.running()) return;
  job_ = run(values);
  job_.start();
}

void FtpTestDialog::trace(const QString& prefix, std::string_view line) {
  if (prefix.isEmpty()) return;
  if (!trace_.isOpen()) {
    // A trace never fails the test: a folder or file that cannot be made leaves it out. Both are made as
    // the program folder's owner's, as the server writes and empties the Debug folder too, and taken only
    // as a folder and a regular file, never through a link.
    const auto debug = openFolderIn(std::filesystem::path(toStdString(c_.shell.AppPath)), "Debug");
    if (!debug) return;
    auto fd = openOrCreateInFolder(*debug, kFtpTraceName, O_WRONLY | O_APPEND | O_CLOEXEC, 0666);
    if (!fd) return;
    if (!trace_.open(fd->release(), QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) return;
  }
  trace_.write(prefix.toUtf8());
  trace_.write(line.data(), static_cast<qint64>(line.size()));
  trace_.flush();
}

StepJob<bool> FtpTestDialog::loginFailed(const Error& error, const QString& host, int port) {
  QString text;
  bool again = true;
  switch (error.number) {
    case kFtpErrHostNotFound: text = QString::fromLatin1(kHostNotFoundText); break;
    case kFtpErrReply: text = QString::fromLatin1(kLoginFailedPrefix) + lastReply_; break;
    case kFtpErrRefused:
      // Nobody listens there: another attempt now would be refused as well.
      text = connectionRefusedText(host, port);
      again = false;
      break;
    default: text = moduleText("FtpDoLogin", error.description);
  }
  co_await box(Icon::Critical, text);
  co_return again;
}

StepJob<bool> FtpTestDialog::login(const FtpTestValues& v, int port, int timeOut) {
  const QString stamp = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
  sentPrefix_ = QStringLiteral("\r\n") + stamp + QStringLiteral(" ---> ");
  receivedPrefix_ = QStringLiteral("\r\n") + stamp + QStringLiteral(" <--- ");
  if (v.server.isEmpty() || v.user.isEmpty() || v.password.isEmpty() || port == 0) {
    co_await box(Icon::Critical, QString::fromLatin1(kMissingLoginText));
    co_return true;
  }
  co_await pause(waitLength(kBeforeLogin));
  // A session of its own for each attempt: each has the whole time-out, and the time a box of an
  // earlier attempt stayed open counts for none.
  FtpOptions options;
  options.transfer =
      v.transferMode.compare(QLatin1String("Binary"), Qt::CaseInsensitive) == 0 ? FtpTransfer::Binary : FtpTransfer::Ascii;
  options.data = v.passive ? FtpDataConnection::Passive : FtpDataConnection::Active;
  options.timeout = std::chrono::seconds(timeOut > 0 ? timeOut : kFallbackTimeOut);
  options.lookups = lookups_;
  session_ = std::make_unique<FtpSession>(
      options,
      [this](FtpDirection direction, std::string_view line) {
        trace(direction == FtpDirection::Sent ? sentPrefix_ : receivedPrefix_, line);
      },
      [this](std::string_view reply) { lastReply_ = toQString(reply); });
  // Each request starts in a statement of its own: GCC 12 destroys an aggregate built inside a
  // co_await expression twice.
  Result<void> started =
      session_->startLogin(FtpLogin{toStdString(v.server), port, toStdString(v.user), toStdString(v.password)});
  const Result<void> result = co_await done(std::move(started));
  if (result.ok()) co_return true;
  const Error error = result.error();
  session_.reset();  // the connection goes before the box
  const bool again = co_await loginFailed(error, v.server, port);
  co_return again;
}

StepJob<> FtpTestDialog::putPages(const FtpTestValues& v, Outcome& out) {
  const QDir web(QDir(c_.shell.AppPath).filePath(QStringLiteral("Web")));
  if (!web.exists()) {
    out.reports << moduleText("FtpDoPut", "The folder " + toStdString(web.path()) + " is missing.");
    co_return;
  }
  for (const std::string_view name : kWebPageFiles) {
    QFile page(web.filePath(toQString(name)));
    if (!QFileInfo(page).isFile()) continue;
    if (!page.open(QIODevice::ReadOnly)) {
      ++out.failed;
      continue;
    }
    const QByteArray bytes = page.readAll();
    Result<void> started = session_->startPut(toStdString(v.remoteDir), name,
                                              std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    const Result<void> put = co_await done(std::move(started));
    if (put.ok()) ++out.pages;
    else ++out.failed;
  }
  if (out.failed > 0) out.reports << transferFailedText(out.failed);
}

StepJob<> FtpTestDialog::upload(const FtpTestValues& v, Outcome& out) {
  const std::optional<int> port = wholeNumber(v.port, -32768, 32767);
  const std::optional<int> timeOut = wholeNumber(v.timeOut, -32768, 32767);
  const std::optional<int> retries = wholeNumber(v.retries, -32768, 32767);
  if (!port || !timeOut || !retries) {
    co_await box(Icon::Critical, moduleText("FtpLogFiles", "The port, the time-out or the retries is no whole number."));
    co_return;
  }
  for (int attempt = 1; attempt <= *retries && !out.loggedIn; ++attempt) {
    const bool again = co_await login(v, *port, *timeOut);
    out.loggedIn = session_ && session_->loggedIn();
    if (!again) break;
  }
  if (!out.loggedIn) co_return;
  co_await putPages(v, out);
  Result<void> started = session_->startLogout();
  const Result<void> logout = co_await done(std::move(started));
  if (!logout.ok()) out.reports << moduleText("FtpDoLogout", logout.error().description);
  session_.reset();
}

StepJob<> FtpTestDialog::run(FtpTestValues v) {
  running_ = true;
  const QDir web(QDir(c_.shell.AppPath).filePath(QStringLiteral("Web")));
  if (web.entryList(QDir::Files | QDir::Hidden).isEmpty()) {
    co_await box(Icon::Information, QString::fromLatin1(kWebFolderEmptyText));
    running_ = false;
    emit finished();
    co_return;
  }
  const QString tracePath = ftpTracePath(c_.shell.AppPath);
  // The trace of the last test goes; in the Debug folder only, never through a link.
  if (const auto debug = existingFolderIn(std::filesystem::path(toStdString(c_.shell.AppPath)), "Debug"); debug && *debug)
    ::unlinkat((*debug)->fd.get(), kFtpTraceName, 0);
  uploading_ = true;
  emit uploadRunning(true);

  Outcome out;
  co_await upload(v, out);
  trace_.close();
  sentPrefix_.clear();
  receivedPrefix_.clear();
  // The reports of the puts and the logout once the session has ended: a box left open holds nothing.
  for (const QString& report : out.reports) co_await box(Icon::Critical, report);
  if (out.loggedIn && out.reports.isEmpty()) co_await box(Icon::Information, ftpTestSucceededText(out.pages, v.server));
  uploading_ = false;
  emit uploadRunning(false);

  co_await pause(waitLength(kAfterUpload));
  if (QFile::exists(tracePath)) {
    co_await pause(waitLength(kBeforeViewer));
    c_.dialogs.openExternally(tracePath);
  }
  running_ = false;
  emit finished();
}

}  // namespace kestrova
