#include "console/web/ftp_test.h"

#include <QDir>
#include <QFileInfo>
#include <QTime>

#include "console/core/console.h"
#include "console/core/edit_state.h"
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

// co_await pause(d): the rest of the test runs after d, the window served meanwhile.
struct FtpTest::Pause {
  FtpTest* test;
  milliseconds delay;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> task) {
    test->suspended_ = task;
    test->stepper_.start(
        [t = test, task]() -> std::optional<milliseconds> {
          t->suspended_ = {};
          task.resume();
          return std::nullopt;
        },
        delay);
  }
  void await_resume() const noexcept {}
};

// The request's result once it has ended (a start that failed is the result at once). Awaited as a
// named object: temporaries with destructors inside a co_await expression are left out on purpose.
struct FtpTest::RequestDone {
  FtpTest* test;
  std::optional<Result<void>> result;
  bool await_ready() {
    if (!result) result = test->session_->pump();
    return result.has_value();
  }
  void await_suspend(std::coroutine_handle<> task) {
    test->suspended_ = task;
    test->stepper_.start(
        [this, task]() -> std::optional<milliseconds> {
          result = test->session_->pump();
          if (!result) return kPoll;
          test->suspended_ = {};
          task.resume();
          return std::nullopt;
        },
        kPoll);
  }
  Result<void> await_resume() { return std::move(*result); }
};

FtpTest::FtpTest(Console& c, QObject* parent) : QObject(parent), c_(c) {}

FtpTest::~FtpTest() {
  stepper_.cancel();
  if (suspended_) suspended_.destroy();
  session_.reset();
}

FtpTest::Pause FtpTest::pause(milliseconds wait) { return Pause{this, realDelay(c_, wait)}; }

FtpTest::RequestDone FtpTest::done(Result<void> started) {
  if (started.ok()) return RequestDone{this, std::nullopt};
  return RequestDone{this, std::move(started)};
}

void FtpTest::start(const FtpTestValues& values) {
  if (running_) return;
  run(values);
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
    case kFtpErrReply: text = QString::fromLatin1(kLoginFailedPrefix) + c_.shell.LastFtpReply; break;
    case kFtpErrRefused: text = QString::fromLatin1(kRefusedText); break;
    default:
      session_->close();
      c_.dialogs.message(DialogService::Icon::Critical, kConsoleTitle, moduleText("FtpDoLogin", error.description));
      return;
  }
  c_.dialogs.message(DialogService::Icon::Critical, kConsoleTitle, text);
  session_->close();
}

StepTask FtpTest::run(FtpTestValues v) {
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
        [this](std::string_view reply) { c_.shell.LastFtpReply = toQString(reply); });

    for (int attempt = 1; attempt <= *retries && !session_->loggedIn(); ++attempt) {
      // ---- FtpDoLogin ----
      const QString stamp = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
      sentPrefix_ = QStringLiteral("\r\n") + stamp + QStringLiteral(" ---> ");
      receivedPrefix_ = QStringLiteral("\r\n") + stamp + QStringLiteral(" <--- ");
      if (v.server.isEmpty() || v.user.isEmpty() || v.password.isEmpty() || *port == 0) {
        c_.dialogs.message(DialogService::Icon::Critical, kConsoleTitle, QString::fromLatin1(kMissingLoginText));
        continue;
      }
      Pause beforeLogin = pause(waitLength(kBeforeLogin));
      co_await beforeLogin;
      RequestDone request =
          done(session_->startLogin(FtpLogin{toStdString(v.server), *port, toStdString(v.user), toStdString(v.password)}));
      const Result<void> login = co_await request;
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
          RequestDone request = done(session_->startPut(
              toStdString(v.remoteDir), name, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
          const Result<void> put = co_await request;
          if (!put.ok()) ++failed;
        }
        if (failed > 0) c_.dialogs.message(DialogService::Icon::Critical, kConsoleTitle, transferFailedText(failed));
      }
      // ---- FtpDoLogout ----
      RequestDone request = done(session_->startLogout());
      const Result<void> logout = co_await request;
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

  Pause afterUpload = pause(waitLength(kAfterUpload));
  co_await afterUpload;
  if (!QFile::exists(tracePath)) {
    end();
    co_return;
  }
  Pause beforeViewer = pause(waitLength(kBeforeViewer));
  co_await beforeViewer;
  c_.dialogs.openExternally(tracePath);
  end();
}

}  // namespace kestrova
