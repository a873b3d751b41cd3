// The service control dialog's logic (frmNtService): whether the server's service is installed and
// running, and its install, removal, start and stop, with the progress steps and pauses the operator
// sees. The service manager is reached through the shared service-control library; the service is
// installed by the server itself (KestrovaSrv -install_noMsg), so the unit has one writer. While an
// operation runs, the window's events keep running (the server poll goes on).
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/service.h"

namespace kestrova {

class Console;

inline constexpr const char* kServiceDialogCaption = " Kestrova Service Control";
inline constexpr int kServiceProgressMax = 6;

// The KestrovaSrv beside the console's executable.
QString serverProgramBesideConsole();

class ServiceDialogModel : public QObject {
  Q_OBJECT
 public:
  // The service manager named by $KESTROVA_SYSTEMCTL and $KESTROVA_UNIT_DIR; `serverProgram` registers
  // the service.
  ServiceDialogModel(Console& c, QString serverProgram = serverProgramBesideConsole());
  ~ServiceDialogModel() override;

  struct Button {
    QString caption;
    bool enabled{};
  };
  // The captions are the dialog's only state: each click handler reads its button's to decide.
  const Button& cmdInstall() const { return install_; }
  const Button& cmdStart() const { return start_; }
  bool cmdDoneEnabled() const { return done_; }
  const QString& lblInfo() const { return info_; }
  int pgbInfo() const { return progress_; }
  // An operation or status check is running: the dialog stays open and its buttons are off.
  bool busy() const { return busy_ > 0; }

  // When the dialog is shown and whenever it becomes active again: the status check.
  void Form_Activate();
  void cmdInstall_Click();
  void cmdStart_Click();

 signals:
  void changed();

 private:
  class EventRunningRunner;
  struct Busy;

  void statusCheck();
  void step(int progress);  // a 300 ms pause, events running, then the progress bar
  void setProgress(int value);
  void setInfo(const QString& text);
  void setButtons(bool install, bool start, bool done);
  long operation(const char* attempt, long (ServiceDialogModel::*wrapper)());
  bool managerFound() const;

  // The operations with their progress steps; each answers 0 or an error number.
  long SvcIsInstalled();
  int SvcQueryState();
  long SvcInstall();
  long SvcUninstall();
  long SvcStart();
  long SvcStop();
  long withSteps(long (*action)(ServiceControl&));
  long runServerInstall();

  Console& c_;
  QString serverProgram_;
  SystemClock clock_;
  std::unique_ptr<RealProcessRunner> processes_;
  std::unique_ptr<EventRunningRunner> runner_;
  std::unique_ptr<ServiceControl> service_;
  Button install_{QStringLiteral("&Install Service"), false};
  Button start_{QStringLiteral("Start Service"), false};
  bool done_{true};
  QString info_{QStringLiteral("Info")};
  QString serverError_;  // why KestrovaSrv refused to install: the last line of its error output, else of its output
  int progress_{};
  int busy_{};
};

}  // namespace kestrova
