#include "console/core/service_control.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <cerrno>

#include "console/core/console.h"
#include "console/core/edit_state.h"
#include "console/core/qtext.h"

namespace kestrova {
namespace {

constexpr int kStepPauseMs = 300;
constexpr int kStopReportPauseMs = 2000;
constexpr int kServerInstallWaitMs = 60000;

inline const QString kInstallCaption = QStringLiteral("Install Service");
inline const QString kUninstallCaption = QStringLiteral("Uninstall Service");
inline const QString kStartCaption = QStringLiteral("Start Service");
inline const QString kStopCaption = QStringLiteral("Stop Service");

QString errorLine(long n, const char* what) {
  return QStringLiteral("Error [%1]  when %2 the service.").arg(n).arg(QLatin1String(what));
}

long errorNumber(const Error& e) { return e.number != 0 ? e.number : 1; }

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

// The process runner of the dialog: every look at a running program first lets the window's pending
// events run, so the waits of the service-control library (10 ms steps) keep the window served.
class ServiceDialogModel::EventRunningRunner final : public ProcessRunner {
 public:
  EventRunningRunner(ProcessRunner& inner, Console& c) : inner_(inner), c_(c) {}
  Result<Pid> start(const SpawnRequest& request) override { return inner_.start(request); }
  Result<std::optional<ExitStatus>> poll(Pid pid) override {
    c_.waitClock->letEventsRun();
    return inner_.poll(pid);
  }
  bool kill(Pid pid) override { return inner_.kill(pid); }

 private:
  ProcessRunner& inner_;
  Console& c_;
};

// Counts a running operation for as long as it lives.
struct ServiceDialogModel::Busy {
  explicit Busy(int& n) : n_(n) { ++n_; }
  ~Busy() { --n_; }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;
  int& n_;
};

ServiceDialogModel::ServiceDialogModel(Console& c, QString serverProgram)
    : c_(c), serverProgram_(std::move(serverProgram)) {
  processes_ = std::make_unique<RealProcessRunner>(clock_);
  runner_ = std::make_unique<EventRunningRunner>(*processes_, c_);
  service_ = std::make_unique<ServiceControl>(ServiceControl::fromEnvironment(*runner_, clock_));
}

ServiceDialogModel::~ServiceDialogModel() = default;

// ---- The dialog's state ----

void ServiceDialogModel::setProgress(int value) {
  progress_ = value;
  emit changed();
}

void ServiceDialogModel::step(int progress) {
  WaitMs(c_, kStepPauseMs);
  setProgress(progress);
}

void ServiceDialogModel::setInfo(const QString& text) {
  info_ = text;
  emit changed();
}

void ServiceDialogModel::setButtons(bool install, bool start, bool done) {
  install_.enabled = install;
  start_.enabled = start;
  done_ = done;
  emit changed();
}

// An operation begins with the progress at 0 and every button off, and ends at 6; its result.
long ServiceDialogModel::operation(const char* attempt, long (ServiceDialogModel::*wrapper)()) {
  step(0);
  setButtons(false, false, false);
  setInfo(QString::fromLatin1(attempt));
  const long n = (this->*wrapper)();
  step(kServiceProgressMax);
  return n;
}

// ---- Activation and the status check ----

void ServiceDialogModel::Form_Activate() {
  if (busy()) return;
  setProgress(0);
  statusCheck();
}

void ServiceDialogModel::statusCheck() {
  Busy running(busy_);
  setButtons(install_.enabled, start_.enabled, false);
  step(1);
  setInfo(QStringLiteral("Checking service status..."));
  if (SvcIsInstalled() != 0) {
    step(kServiceProgressMax);
    install_.caption = kInstallCaption;
    setInfo(QStringLiteral("The service is not installed."));
    setButtons(true, false, true);
    return;
  }
  install_.caption = kUninstallCaption;
  const int state = SvcQueryState();
  step(kServiceProgressMax);
  if (state == static_cast<int>(ServiceState::Stopped)) {
    start_.caption = kStartCaption;
    setInfo(QStringLiteral("The service is stopped."));
    setButtons(true, true, true);
  } else if (state == static_cast<int>(ServiceState::Running)) {
    start_.caption = kStopCaption;
    setInfo(QStringLiteral("The service is started."));
    setButtons(false, true, true);
  } else {
    setInfo(QStringLiteral("The service is installed. Status unknown."));
    setButtons(false, false, true);
  }
}

// ---- Install or remove ----

void ServiceDialogModel::cmdInstall_Click() {
  if (busy()) return;
  Busy running(busy_);
  if (install_.caption == kUninstallCaption) {
    const long n = operation("Attempting to uninstall the service...", &ServiceDialogModel::SvcUninstall);
    if (n == 0) {
      install_.caption = kInstallCaption;
      setInfo(QStringLiteral("The service is uninstalled."));
      setButtons(true, false, true);
    } else {
      setInfo(errorLine(n, "uninstall"));
      setButtons(true, true, true);
    }
  } else if (install_.caption == kInstallCaption) {
    const long n = operation("Attempting to install the service...", &ServiceDialogModel::SvcInstall);
    if (n == 0) {
      install_.caption = kUninstallCaption;
      start_.caption = kStartCaption;
      setInfo(QStringLiteral("Service installed successfully."));
    } else {
      // Why the server refused, as it said it (a unit already there, a running server).
      setInfo(serverError_.isEmpty() ? errorLine(n, "install")
                                     : errorLine(n, "install") + QStringLiteral("\n") + serverError_);
    }
    setButtons(true, true, true);
  } else {
    step(0);
    setButtons(false, false, true);
  }
}

// ---- Start or stop ----

void ServiceDialogModel::cmdStart_Click() {
  if (busy()) return;
  Busy running(busy_);
  if (start_.caption == kStopCaption) {
    const long n = operation("Attempting to stop the service...", &ServiceDialogModel::SvcStop);
    if (n == 0) {
      WaitMs(c_, kStopReportPauseMs);
      install_.caption = kUninstallCaption;
      start_.caption = kStartCaption;
      setInfo(QStringLiteral("The service is stopped."));
    } else {
      setInfo(errorLine(n, "stop"));
    }
    setButtons(true, true, true);
  } else if (start_.caption == kStartCaption) {
    const long n = operation("Attempting to start the service...", &ServiceDialogModel::SvcStart);
    install_.caption = kUninstallCaption;
    if (n == 0) {
      start_.caption = kStopCaption;
      setInfo(QStringLiteral("Service started successfully."));
    } else {
      setInfo(errorLine(n, "start"));
    }
    setButtons(n != 0, true, true);
  } else {
    step(0);
    setButtons(false, false, true);
  }
}

// ---- The wrappers with their progress ----

// The manager counts as opened when its command can be run.
bool ServiceDialogModel::managerFound() const {
  return ::access(findOnPath(service_->command()).c_str(), X_OK) == 0;
}

long ServiceDialogModel::SvcIsInstalled() {
  step(2);
  const long n = kestrova::SvcIsInstalled(*service_);
  step(3);
  return n;
}

int ServiceDialogModel::SvcQueryState() {
  step(4);
  const int state = kestrova::SvcQueryState(*service_);
  step(5);
  return state;
}

// Steps 1 and 4 always; 2 and 3 around the action when the manager can be reached.
long ServiceDialogModel::withSteps(long (*action)(ServiceControl&)) {
  step(1);
  const bool found = managerFound();
  if (found) step(2);
  const long n = action ? action(*service_) : runServerInstall();
  if (found) step(3);
  step(4);
  return n;
}

long ServiceDialogModel::SvcInstall() { return withSteps(nullptr); }
long ServiceDialogModel::SvcUninstall() { return withSteps(&kestrova::SvcUninstall); }
long ServiceDialogModel::SvcStart() { return withSteps(&kestrova::SvcStart); }
long ServiceDialogModel::SvcStop() { return withSteps(&kestrova::SvcStop); }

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
  const Result<Pid> pid = runner_->start(request);
  if (!pid.ok()) return errorNumber(pid.error());
  const auto status = waitForExit(*runner_, *pid, clock_, kServerInstallWaitMs);
  if (!status.ok()) return errorNumber(status.error());
  if (!status->has_value()) {
    (void)runner_->kill(*pid);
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
