// The FTP test of the web publishing settings: the pages of the Web folder uploaded with the values on
// the pane (committed or not) through the console's own FTP session, the login attempts, the failures
// in message boxes and the dialogue traced to Debug/FtpPut.txt, which the desktop's viewer opens
// afterwards. It runs as steps on the console's event loop: the window, the server poll and the
// navigation go on while it waits.
#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <coroutine>
#include <memory>

#include "console/core/stepper.h"
#include "platform/result.h"

namespace kestrova {

class Console;
class FtpSession;

// What the test reads from the pane, as shown: the numbers as their texts.
struct FtpTestValues {
  QString server, port, user, password;
  bool passive{};
  QString transferMode, timeOut, retries;
  QString remoteDir;
};

// The texts of the test's boxes (title "Kestrova").
inline constexpr const char* kWebFolderEmptyText = "Can not perform the test.\r\nLocal Web directory is empty.";
inline constexpr const char* kMissingLoginText = "Login Failed: Missing connection information.";
inline constexpr const char* kHostNotFoundText = "Login Failed: Host not found.";
inline constexpr const char* kRefusedText = "Login Failed: Connection Refused";
inline constexpr const char* kLoginFailedPrefix = "Login Failed: ";
// "Transfer Failed: <n> Errors." after the puts, when any failed.
QString transferFailedText(int failed);
// The trace of a test: <appPath>/Debug/FtpPut.txt.
QString ftpTracePath(const QString& appPath);

class FtpTest final : public QObject {
  Q_OBJECT
 public:
  explicit FtpTest(Console& c, QObject* parent = nullptr);
  ~FtpTest() override;

  // cmdFtpTest's work: refuses an empty Web folder; deletes the old trace; runs the upload (logins,
  // puts, logout) between uploadRunning(true) and uploadRunning(false); after a second opens the
  // trace, when one was written, with the desktop's viewer. A test already running is left alone.
  void start(const FtpTestValues& values);
  bool running() const { return running_; }
  // Between uploadRunning(true) and uploadRunning(false).
  bool uploading() const { return uploading_; }

 signals:
  // The upload itself runs (the pane's button is disabled meanwhile).
  void uploadRunning(bool running);
  // The test is over.
  void finished();

 private:
  struct Pause;
  struct RequestDone;
  StepTask run(FtpTestValues values);
  Pause pause(std::chrono::milliseconds wait);
  RequestDone done(Result<void> started);
  void trace(const QString& prefix, std::string_view line);
  void loginFailed(const Error& error);

  Console& c_;
  Stepper stepper_;
  std::unique_ptr<FtpSession> session_;
  QFile trace_;
  QString sentPrefix_, receivedPrefix_;  // empty: not tracing
  std::coroutine_handle<> suspended_;    // the test waiting on the stepper, destroyed with the object
  bool running_{};
  bool uploading_{};
};

}  // namespace kestrova
