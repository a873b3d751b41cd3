#include "console/core/service_control.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <cerrno>

#include "console/core/console.h"
#include "console/core/step_time.h"
#include "console/core/qtext.h"
#include "platform/file_users.h"

namespace kestrova {
namespace {

constexpr int kStepPauseMs = 300;
constexpr int kStopReportPauseMs = 2000;
constexpr int kServerInstallWaitMs = 60000;

inline const QString kDesignInstallCaption = QStringLiteral("&Install Service");
inline const QString kInstallCaption = QStringLiteral("Install Service");
inline const QString kUninstallCaption = QStringLiteral("Uninstall Service");
inline const QString kStartCaption = QStringLiteral("Start Service");
inline const QString kStopCaption = QStringLiteral("Stop Service");

// The line under the service's state while a server runs for the folder outside the manager.
QString outsideLine(Pid pid) {
  return QStringLiteral("A server runs for this folder outside the service manager (process %1): stop it to "
                        "install or start the service.")
      .arg(pid);
}

// The line of a service that systemd counts as failed, which it shows as stopped: that it failed, in
// words for systemd's Result, and where the operator reads why.
QString failedLine(const std::string& result) {
  struct Cause {
    const char* result;
    const char* words;
  };
  static constexpr Cause kCauses[] = {
      {"exit-code", "it ended with an error"},
      {"signal", "it was ended by a signal"},
      {"core-dump", "it crashed"},
      {"timeout", "it did not start or stop in time"},
      {"watchdog", "its watchdog ran out"},
      {"start-limit-hit", "it failed too often in a row and is not started again"},
      {"resources", "systemd could not prepare its start (program folder, user or files)"},
      {"oom-kill", "it was ended for want of memory"},
      {"protocol", "it did not start as systemd expects"},
  };
  QString cause = QStringLiteral("The service failed");
  for (const Cause& c : kCauses)
    if (result == c.result) cause += QStringLiteral(": ") + QLatin1String(c.words);
  if (result != "failed") cause += QStringLiteral(" (") + toQString(result) + QStringLiteral(")");
  return cause + QStringLiteral(".\nIts event log says why: journalctl -t KestrovaSrv");
}

QString errorLine(long n, const char* what) {
  return QStringLiteral("Error [%1]  when %2 the service.").arg(n).arg(QLatin1String(what));
}

long errorNumber(const Error& e) { return e.number != 0 ? e.number : 1; }

// The holder of the folder's instance lock, unless it is the process the manager runs for the service.
Pid holderOutsideService(ServiceControl& service, const std::string& folder, bool installed) {
  const auto holders = processesUsing({folder});
  if (!holders.ok() || holders->empty()) return 0;
  const Pid main = installed ? kestrova::SvcMainProcess(service) : 0;
  for (const FileUser& holder : *holders)
    if (holder.pid != main) return holder.pid;
  return 0;
}

// What one reading of the state while the dialog is open needs, its own: it may end after the
// dialog has gone.
struct StateReader {
  SystemClock clock;
  RealProcessRunner processes{clock};
  ServiceControl service{ServiceControl::fromEnvironment(processes, clock)};
};

// The last line with text of what a program wrote to its error output, at most 300 characters of it.
QString lastLine(QFile& file) {
  file.seek(0);
  const QStringList lines = QString::fromUtf8(file.read(64 * 1024)).split(QLatin1Char('\n'));
  for (auto it = lines.crbegin(); it != lines.crend(); ++it)
    if (const QString line = it->trimmed(); !line.isEmpty()) return line.left(300);
  return {};
}

}  // namespace

QString serverProgramBesideConsole() { return QDir(QCoreApplication::applicationDirPath()).filePath("KestrovaSrv"); }

ServiceDialogModel::ServiceDialogModel(Console& c, QString serverProgram)
    : c_(c), serverProgram_(std::move(serverProgram)) {
  processes_ = std::make_unique<RealProcessRunner>(clock_);
  service_ = std::make_unique<ServiceControl>(ServiceControl::fromEnvironment(*processes_, clock_));
}

// A program of the manager still running finishes before the runner and the manager go.
ServiceDialogModel::~ServiceDialogModel() {
  follow_.reset();
  job_.reset();
}

// ---- The dialog's state ----

void ServiceDialogModel::setProgress(int value) {
  progress_ = value;
  emit changed();
}

StepPause ServiceDialogModel::pause(int ms) { return pauseFor(realDelay(c_, waitLength(ms))); }

void ServiceDialogModel::run(StepJob<> job) {
  ++runs_;
  job_ = std::move(job);
  job_.start();
}

void ServiceDialogModel::setInfo(const QString& text) {
  info_ = text;
  emit changed();
}

void ServiceDialogModel::setStateInfo(const QString& text) {
  setInfo(outside_ != 0 ? text + QStringLiteral("\n") + outsideLine(outside_) : text);
}

void ServiceDialogModel::setButtons(bool install, bool start, bool done) {
  const bool offersInstall = registration_ == Registration::NotInstalled;
  installEnabled_ = install && !(outside_ != 0 && offersInstall);
  startEnabled_ = start && !(outside_ != 0 && !running_);
  done_ = done;
  emit changed();
}

ServiceDialogModel::Button ServiceDialogModel::cmdInstall() const {
  switch (registration_) {
    case Registration::NotRead:
      return {kDesignInstallCaption, installEnabled_};
    case Registration::NotInstalled:
      return {kInstallCaption, installEnabled_};
    case Registration::Installed:
      break;
  }
  return {kUninstallCaption, installEnabled_};
}

ServiceDialogModel::Button ServiceDialogModel::cmdStart() const {
  return {running_ ? kStopCaption : kStartCaption, startEnabled_};
}

// Steps 1 and 4 always; 2 and 3 around the action when the manager can be reached.
StepJob<> ServiceDialogModel::operation(const char* attempt, Action action, Report report,
                                        std::chrono::milliseconds settle) {
  co_await pause(kStepPauseMs);
  setProgress(0);
  setButtons(false, false, false);
  setInfo(QString::fromLatin1(attempt));
  co_await pause(kStepPauseMs);
  setProgress(1);
  const bool found = managerFound();
  if (found) {
    co_await pause(kStepPauseMs);
    setProgress(2);
  }
  const long n = co_await offThread(std::move(action));
  if (found) {
    co_await pause(kStepPauseMs);
    setProgress(3);
  }
  co_await pause(kStepPauseMs);
  setProgress(4);
  co_await pause(kStepPauseMs);
  setProgress(kServiceProgressMax);
  if (n == 0 && settle.count() > 0) co_await pauseFor(realDelay(c_, settle));
  report(n);
}

StepJob<> ServiceDialogModel::nothingToDo() {
  co_await pause(kStepPauseMs);
  setProgress(0);
  setButtons(false, false, true);
}

// ---- Activation and the status check ----

void ServiceDialogModel::Form_Activate() {
  if (busy()) return;
  setProgress(0);
  run(statusCheck());
}

// The registration, then the state of an installed service, then whether a server holds the folder
// outside the manager.
StepJob<> ServiceDialogModel::statusCheck() {
  // Built before the waits: a closure that owns a string must not be a temporary of a co_await (GCC 12
  // destroys such a temporary twice).
  const std::string folder = toStdString(c_.shell.AppPath);
  const std::function<Pid()> outsideUninstalled = [this, folder] {
    return holderOutsideService(*service_, folder, false);
  };
  const std::function<Pid()> outsideInstalled = [this, folder] { return holderOutsideService(*service_, folder, true); };
  setButtons(installEnabled_, startEnabled_, false);
  co_await pause(kStepPauseMs);
  setProgress(1);
  setInfo(QStringLiteral("Checking service status..."));
  co_await pause(kStepPauseMs);
  setProgress(2);
  const long installed = co_await offThread([this] { return kestrova::SvcIsInstalled(*service_); });
  co_await pause(kStepPauseMs);
  setProgress(3);
  if (installed != 0) {
    registration_ = Registration::NotInstalled;
    const Pid outside = co_await offThread(outsideUninstalled);
    co_await pause(kStepPauseMs);
    setProgress(kServiceProgressMax);
    showReading({false, 0, {}, outside});
    co_return;
  }
  registration_ = Registration::Installed;
  co_await pause(kStepPauseMs);
  setProgress(4);
  const long state = co_await offThread([this] {
    const ServiceStatus status = kestrova::SvcQueryStatus(*service_);
    failure_ = status.failure;
    return static_cast<long>(status.state);
  });
  const Pid outside = co_await offThread(outsideInstalled);
  co_await pause(kStepPauseMs);
  setProgress(5);
  co_await pause(kStepPauseMs);
  setProgress(kServiceProgressMax);
  showReading({true, state, failure_, outside});
}

// The line and the buttons a status check ends with.
void ServiceDialogModel::showReading(const Reading& reading) {
  shown_ = reading;
  outside_ = reading.outside;
  registration_ = reading.installed ? Registration::Installed : Registration::NotInstalled;
  if (!reading.installed) {
    setStateInfo(QStringLiteral("The service is not installed."));
    setButtons(true, false, true);
  } else if (reading.state == static_cast<long>(ServiceState::Stopped)) {
    running_ = false;
    setStateInfo(reading.failure.empty() ? QStringLiteral("The service is stopped.") : failedLine(reading.failure));
    setButtons(true, true, true);
  } else if (reading.state == static_cast<long>(ServiceState::Running)) {
    running_ = true;
    setStateInfo(QStringLiteral("The service is started."));
    setButtons(false, true, true);
  } else {
    setStateInfo(QStringLiteral("The service is installed. Status unknown."));
    setButtons(false, false, true);
  }
}

// ---- While the dialog is open ----

void ServiceDialogModel::accepted(ServiceState state) {
  shown_ = Reading{registration_ == Registration::Installed, static_cast<long>(state), {}, outside_};
}

void ServiceDialogModel::followState(bool on) {
  if (on == follow_.running()) return;
  if (!on) {
    follow_.reset();
    return;
  }
  follow_ = following();
  follow_.start();
}

StepJob<> ServiceDialogModel::following() {
  const std::string folder = toStdString(c_.shell.AppPath);
  for (;;) {
    co_await pauseFor(kServiceFollowEvery);
    if (busy() || !shown_) continue;
    const int runs = runs_;
    auto reading = std::make_shared<std::optional<Reading>>();
    auto reader = std::make_shared<StateReader>();
    const QFuture<void> read = startOffThread([reading, reader, folder] {
      ServiceControl& service = reader->service;
      const bool installed = kestrova::SvcIsInstalled(service) == 0;
      const ServiceStatus status = installed ? kestrova::SvcQueryStatus(service) : ServiceStatus{};
      *reading = Reading{installed, static_cast<long>(status.state), status.failure,
                         holderOutsideService(service, folder, installed)};
    });
    co_await whenDone(read);
    // A status check or an operation started meanwhile says what the dialog shows.
    if (busy() || runs != runs_ || !*reading || **reading == *shown_) continue;
    showReading(**reading);
  }
}

// ---- Install or remove ----

void ServiceDialogModel::cmdInstall_Click() {
  if (busy()) return;
  if (registration_ == Registration::Installed) {
    run(operation("Attempting to uninstall the service...", [this] { return kestrova::SvcUninstall(*service_); },
                  [this](long n) {
                    if (n == 0) {
                      registration_ = Registration::NotInstalled;
                      accepted(ServiceState::Unknown);
                      setStateInfo(QStringLiteral("The service is uninstalled."));
                      setButtons(true, false, true);
                    } else {
                      setInfo(errorLine(n, "uninstall"));
                      setButtons(true, true, true);
                    }
                  }));
  } else if (registration_ == Registration::NotInstalled) {
    run(operation("Attempting to install the service...", [this] { return runServerInstall(); }, [this](long n) {
      if (n == 0) {
        registration_ = Registration::Installed;
        running_ = false;
        accepted(ServiceState::Stopped);
        setInfo(QStringLiteral("Service installed successfully."));
      } else {
        // Why the server refused, as it said it (a unit already there, a running server).
        setInfo(serverError_.isEmpty() ? errorLine(n, "install")
                                       : errorLine(n, "install") + QStringLiteral("\n") + serverError_);
      }
      setButtons(true, true, true);
    }));
  } else {
    run(nothingToDo());
  }
}

// ---- Start or stop ----

void ServiceDialogModel::cmdStart_Click() {
  if (busy()) return;
  if (running_) {
    run(operation(
        "Attempting to stop the service...", [this] { return kestrova::SvcStop(*service_); },
        [this](long n) {
          if (n == 0) {
            registration_ = Registration::Installed;
            running_ = false;
            accepted(ServiceState::Stopped);
            setStateInfo(QStringLiteral("The service is stopped."));
          } else {
            setInfo(errorLine(n, "stop"));
          }
          setButtons(true, true, true);
        },
        std::chrono::milliseconds(kStopReportPauseMs)));
  } else {
    run(operation("Attempting to start the service...", [this] { return kestrova::SvcStart(*service_); },
                  [this](long n) {
                    registration_ = Registration::Installed;
                    if (n == 0) {
                      running_ = true;
                      accepted(ServiceState::Running);
                      setInfo(QStringLiteral("Service started successfully."));
                    } else {
                      setInfo(errorLine(n, "start"));
                    }
                    setButtons(n != 0, true, true);
                  }));
  }
}

// The manager counts as opened when its command can be run.
bool ServiceDialogModel::managerFound() const {
  return ::access(findOnPath(service_->command()).c_str(), X_OK) == 0;
}

// KestrovaSrv -install_noMsg in the program folder: the server writes its own unit. Its exit status
// (128 + the signal that ended it) is the result.
long ServiceDialogModel::runServerInstall() {
  serverError_.clear();
  QTemporaryFile errors(QDir::temp().filePath(QStringLiteral("kestrova-install-XXXXXX.err")));
  QTemporaryFile output(QDir::temp().filePath(QStringLiteral("kestrova-install-XXXXXX.out")));
  if (!errors.open() || !output.open()) return EIO;
  SpawnRequest request;
  request.program = toStdString(serverProgram_);
  request.args = {"-install_noMsg"};
  request.workDir = toStdString(c_.shell.AppPath);
  request.stderrPath = toStdString(errors.fileName());
  request.stdoutPath = toStdString(output.fileName());
  const Result<Pid> pid = processes_->start(request);
  if (!pid.ok()) return errorNumber(pid.error());
  const auto status = waitForExit(*processes_, *pid, clock_, kServerInstallWaitMs);
  if (!status.ok()) return errorNumber(status.error());
  if (!status->has_value()) {
    (void)processes_->kill(*pid);
    return ETIMEDOUT;
  }
  const ExitStatus& exit = **status;
  const long n = exit.signal != 0 ? 128 + exit.signal : exit.code;
  // Why it refused: its error output, or the message it printed ("already running").
  if (n != 0) serverError_ = lastLine(errors);
  if (n != 0 && serverError_.isEmpty()) serverError_ = lastLine(output);
  return n;
}

}  // namespace kestrova
