// The FTP test of the web publishing settings: the pages of the Web folder uploaded with the values on
// the pane (committed or not) through the console's own FTP session, the login attempts, the failures
// in message boxes and the dialogue traced to Debug/FtpPut.txt, which the desktop's viewer opens
// afterwards. It runs as a StepJob on the console's event loop: the window, the server poll and the
// navigation go on while it waits.
#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "console/core/step_job.h"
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
  StepJob<> run(FtpTestValues values);
  StepPause pause(std::chrono::milliseconds wait);
  // The request's result once it has ended; a start that failed is the result at once.
  StepJob<Result<void>> done(Result<void> started);
  void trace(const QString& prefix, std::string_view line);
  void loginFailed(const Error& error);

  Console& c_;
  std::unique_ptr<FtpSession> session_;
  QFile trace_;
  QString sentPrefix_, receivedPrefix_;  // empty: not tracing
  QString lastReply_;                    // the server's last reply, for the box of a refused login
  bool running_{};
  bool uploading_{};
  StepJob<> job_;  // the test; it ends before the session and the trace go
};

}  // namespace kestrova
