#include "console/web/ftp_test.h"

#include <QDir>
#include <QFileInfo>
#include <QTime>

#include "console/core/console.h"
#include "console/core/step_time.h"
#include "console/core/qtext.h"
#include "console/web/web_settings.h"
#include "platform/ftp.h"
#include "shared/web_pages.h"

namespace kestrova {
namespace {

using std::chrono::milliseconds;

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

QString transferFailedText(int failed) { return QStringLiteral("Transfer Failed: %1 Errors.").arg(failed); }

QString ftpTracePath(const QString& appPath) { return QDir(appPath).filePath(QStringLiteral("Debug/FtpPut.txt")); }

FtpTest::FtpTest(Console& c, QObject* parent) : QObject(parent), c_(c) {}

FtpTest::~FtpTest() {
  job_.reset();
  session_.reset();
}

StepPause FtpTest::pause(milliseconds wait) { return pauseFor(realDelay(c_, wait)); }

StepJob<Result<void>> FtpTest::done(Result<void> started) {
  if (!started.ok()) co_return started;
  std::optional<Result<void>> result = session_->pump();
  while (!result) {
    co_await pauseFor(kPoll);
    result = session_->pump();
  }
  co_return std::move(*result);
}

void FtpTest::start(const FtpTestValues& values) {
  if (running_ || job_.running()) return;
  job_ = run(values);
  job_.start();
}

void FtpTest::trace(const QString& prefix, std::string_view line) {
  if (prefix.isEmpty()) return;
  if (!trace_.isOpen()) {
    // A trace never fails the test: a folder or file that cannot be made leaves it out.
    QDir(c_.shell.AppPath).mkpath(QStringLiteral("Debug"));
    trace_.setFileName(ftpTracePath(c_.shell.AppPath));
    if (!trace_.open(QIODevice::WriteOnly | QIODevice::Append)) return;
  }
  trace_.write(prefix.toUtf8());
  trace_.write(line.data(), static_cast<qint64>(line.size()));
  trace_.flush();
}

void FtpTest::loginFailed(const Error& error) {
  QString text;
  switch (error.number) {
    case kFtpErrHostNotFound: text = QString::fromLatin1(kHostNotFoundText); break;
    case kFtpErrReply: text = QString::fromLatin1(kLoginFailedPrefix) + lastReply_; break;
    case kFtpErrRefused: text = QString::fromLatin1(kRefusedText); break;
    default:
      session_->close();
      c_.dialogs.message(DialogService::Icon::Critical, kConsoleTitle, moduleText("FtpDoLogin", error.description));
      return;
  }
  c_.dialogs.message(DialogService::Icon::Critical, kConsoleTitle, text);
  session_->close();
}

StepJob<> FtpTest::run(FtpTestValues v) {
  running_ = true;
  auto end = [this] {
    running_ = false;
    emit finished();
  };
  const QDir web(QDir(c_.shell.AppPath).filePath(QStringLiteral("Web")));
  if (web.entryList(QDir::Files | QDir::Hidden).isEmpty()) {
    c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle, QString::fromLatin1(kWebFolderEmptyText));
    end();
    co_return;
  }
  const QString tracePath = ftpTracePath(c_.shell.AppPath);
  QFile::remove(tracePath);
  uploading_ = true;
  emit uploadRunning(true);

  // ---- FtpLogFiles ----
  const std::optional<int> port = wholeNumber(v.port, -32768, 32767);
  const std::optional<int> timeOut = wholeNumber(v.timeOut, -32768, 32767);
  const std::optional<int> retries = wholeNumber(v.retries, -32768, 32767);
  if (!port || !timeOut || !retries) {
    c_.dialogs.message(DialogService::Icon::Critical, kConsoleTitle,
                       moduleText("FtpLogFiles", "The port, the time-out or the retries is no whole number."));
  } else {
    FtpOptions options;
    options.transfer =
        v.transferMode.compare(QLatin1String("Binary"), Qt::CaseInsensitive) == 0 ? FtpTransfer::Binary : FtpTransfer::Ascii;
    options.data = v.passive ? FtpDataConnection::Passive : FtpDataConnection::Active;
    options.timeout = std::chrono::seconds(*timeOut > 0 ? *timeOut : kFallbackTimeOut);
    session_ = std::make_unique<FtpSession>(
        options,
        [this](FtpDirection direction, std::string_view line) {
          trace(direction == FtpDirection::Sent ? sentPrefix_ : receivedPrefix_, line);
        },
        [this](std::string_view reply) { lastReply_ = toQString(reply); });

    for (int attempt = 1; attempt <= *retries && !session_->loggedIn(); ++attempt) {
      // ---- FtpDoLogin ----
      const QString stamp = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
      sentPrefix_ = QStringLiteral("\r\n") + stamp + QStringLiteral(" ---> ");
      receivedPrefix_ = QStringLiteral("\r\n") + stamp + QStringLiteral(" <--- ");
      if (v.server.isEmpty() || v.user.isEmpty() || v.password.isEmpty() || *port == 0) {
        c_.dialogs.message(DialogService::Icon::Critical, kConsoleTitle, QString::fromLatin1(kMissingLoginText));
        continue;
      }
      co_await pause(waitLength(kBeforeLogin));
      // Each request starts in a statement of its own: GCC 12 destroys an aggregate built inside a
      // co_await expression twice.
      Result<void> started =
          session_->startLogin(FtpLogin{toStdString(v.server), *port, toStdString(v.user), toStdString(v.password)});
      const Result<void> login = co_await done(std::move(started));
      if (!login.ok()) loginFailed(login.error());
    }

    if (session_->loggedIn()) {
      // ---- FtpDoPut ----
      if (!web.exists()) {
        c_.dialogs.message(DialogService::Icon::Critical, kConsoleTitle,
                           moduleText("FtpDoPut", "The folder " + toStdString(web.path()) + " is missing."));
      } else {
        int failed = 0;
        for (const std::string_view name : kWebPageFiles) {
          QFile page(web.filePath(toQString(name)));
          if (!QFileInfo(page).isFile()) continue;
          if (!page.open(QIODevice::ReadOnly)) {
            ++failed;
            continue;
          }
          const QByteArray bytes = page.readAll();
          Result<void> started = session_->startPut(
              toStdString(v.remoteDir), name, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
          const Result<void> put = co_await done(std::move(started));
          if (!put.ok()) ++failed;
        }
        if (failed > 0) c_.dialogs.message(DialogService::Icon::Critical, kConsoleTitle, transferFailedText(failed));
      }
      // ---- FtpDoLogout ----
      Result<void> started = session_->startLogout();
      const Result<void> logout = co_await done(std::move(started));
      if (!logout.ok())
        c_.dialogs.message(DialogService::Icon::Critical, kConsoleTitle, moduleText("FtpDoLogout", logout.error().description));
    }
    session_.reset();
  }
  trace_.close();
  sentPrefix_.clear();
  receivedPrefix_.clear();
  uploading_ = false;
  emit uploadRunning(false);

  co_await pause(waitLength(kAfterUpload));
  if (!QFile::exists(tracePath)) {
    end();
    co_return;
  }
  co_await pause(waitLength(kBeforeViewer));
  c_.dialogs.openExternally(tracePath);
  end();
}

}  // namespace kestrova
