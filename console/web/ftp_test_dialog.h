// The FTP test dialog of the web publishing settings: the pages of the Web folder uploaded with the
// values on the pane (committed or not) through the console's own FTP session, the login attempts,
// the outcome in message boxes and the dialogue traced to Debug/FtpPut.txt, which the desktop's viewer
// opens afterwards. It runs as a StepJob on the console's event loop: the window, the server poll and
// the navigation go on while it waits, the host's name is looked up on a thread of its own, and its
// boxes leave the window usable while they are open (the test goes on once a box is closed).
#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

#include "console/core/step_job.h"
#include "platform/desktop/dialogs.h"
#include "platform/resolver.h"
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
inline constexpr const char* kLoginFailedPrefix = "Login Failed: ";
// "Login Failed: Connection refused by <host> port <port>": nothing listens there.
QString connectionRefusedText(const QString& host, int port);
// "Transfer Failed: <n> Errors." after the logout, when any put failed.
QString transferFailedText(int failed);
// The box of a test that went through: logged in, every page there put, logged out.
QString ftpTestSucceededText(int pages, const QString& server);
// The trace of a test: <appPath>/Debug/FtpPut.txt.
QString ftpTracePath(const QString& appPath);

class FtpTestDialog final : public QObject {
  Q_OBJECT
 public:
  explicit FtpTestDialog(Console& c, QObject* parent = nullptr);
  ~FtpTestDialog() override;

  // cmdFtpTest's work: refuses an empty Web folder; deletes the old trace; runs the upload (logins,
  // puts, logout) between uploadRunning(true) and uploadRunning(false); says when it went through;
  // after a second opens the trace, when one was written, with the desktop's viewer. A test already
  // running is left alone.
  // - Each login attempt has the whole time-out (the time a box stays open never counts against it).
  // - A refused connection ends the attempts: one box says so (another attempt would be refused too).
  // - Boxes of the puts and the logout come after the logout.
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
  // What the upload came to.
  struct Outcome {
    bool loggedIn{};
    int pages{};          // pages put
    int failed{};         // puts that failed
    QStringList reports;  // boxes of the puts and the logout, shown once the session has ended
  };
  StepJob<> run(FtpTestValues values);
  StepJob<> upload(const FtpTestValues& v, Outcome& out);              // FtpLogFiles
  StepJob<bool> login(const FtpTestValues& v, int port, int timeOut);  // FtpDoLogin: false to try no more
  StepJob<> putPages(const FtpTestValues& v, Outcome& out);            // FtpDoPut
  StepPause pause(std::chrono::milliseconds wait);
  // The request's result once it has ended; a start that failed is the result at once.
  StepJob<Result<void>> done(Result<void> started);
  // A box that leaves the window usable; the job goes on once it is closed.
  StepJob<> box(DialogService::Icon icon, QString text);
  void trace(const QString& prefix, std::string_view line);
  // The box of a failed login to `host` and `port` and whether another attempt may follow.
  StepJob<bool> loginFailed(const Error& error, const QString& host, int port);

  Console& c_;
  NameLookups lookups_;  // the FTP host's name, looked up beside the window
  std::unique_ptr<FtpSession> session_;
  QFile trace_;
  QString sentPrefix_, receivedPrefix_;  // empty: not tracing
  QString lastReply_;                    // the server's last reply, for the box of a refused login
  bool running_{};
  bool uploading_{};
  StepJob<> job_;  // the test; it ends before the session and the trace go
};

}  // namespace kestrova
