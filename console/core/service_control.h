// The service control dialog's logic (frmNtService): whether the server's service is installed and
// running, and its install, removal, start and stop, with the progress steps and pauses the operator
// sees; and a server that runs for the program folder outside the service manager (started by hand:
// it holds the folder's instance lock), while which the dialog offers neither Install nor Start, as a
// service started then could not run. The service manager is reached through the shared
// service-control library; the service is installed by the server itself (KestrovaSrv -install_noMsg),
// so the unit has one writer. An operation runs as a StepJob on the event loop, the service manager's
// programs off the window's thread, so the window's events keep running (the server poll goes on) and
// none runs nested inside it.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "console/core/step_job.h"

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

  // Whether the service is installed, as the last status check or operation found it; not read before
  // the first status check.
  enum class Registration { NotRead, NotInstalled, Installed };

  struct Button {
    QString caption;
    bool enabled{};
  };
  // The buttons show what they do: Install or Uninstall as the registration says, Start or Stop as
  // whether the service was found running.
  Button cmdInstall() const;
  Button cmdStart() const;
  bool cmdDoneEnabled() const { return done_; }
  const QString& lblInfo() const { return info_; }
  // The process of a server that holds the program folder outside the service manager, as the last
  // status check found it; 0 for none.
  Pid outsideServer() const { return outside_; }
  int pgbInfo() const { return progress_; }
  // An operation or status check is running: the dialog stays open and its buttons are off.
  bool busy() const { return job_.running(); }

  // Each starts its work and returns; the work goes on from the event loop, busy() until it ends.
  // When the dialog is shown and whenever it becomes active again: the status check.
  void Form_Activate();
  void cmdInstall_Click();
  void cmdStart_Click();

 signals:
  void changed();

 private:
  using Action = std::function<long()>;
  using Report = std::function<void(long)>;

  StepJob<> statusCheck();
  // An operation: progress 0 and every button off, its attempt text, the manager's steps around the
  // action, progress 6, then `report` of its result (0 or an error number), after `settle` when it
  // succeeded.
  StepJob<> operation(const char* attempt, Action action, Report report,
                      std::chrono::milliseconds settle = std::chrono::milliseconds(0));
  // The install button before any status check has read the registration: progress 0 and only Done on.
  StepJob<> nothingToDo();
  // Keeps `job` as the one running and starts it.
  void run(StepJob<> job);
  StepPause pause(int ms);  // co_await: a 300 ms pause (or `ms`), the window served meanwhile
  void setProgress(int value);
  void setInfo(const QString& text);
  // A state line of the service, and the line of a server outside the manager when one holds the folder.
  void setStateInfo(const QString& text);
  // The buttons on or off; Install and Start stay off while a server runs outside the manager.
  void setButtons(bool install, bool start, bool done);
  bool managerFound() const;
  long runServerInstall();  // on the background thread
  Pid findOutsideServer(const std::string& folder, bool installed);  // on the background thread

  Console& c_;
  QString serverProgram_;
  SystemClock clock_;
  std::unique_ptr<RealProcessRunner> processes_;
  std::unique_ptr<ServiceControl> service_;
  Registration registration_{Registration::NotRead};
  bool running_{};  // the service was found running: the start button stops it
  Pid outside_{};
  bool installEnabled_{};
  bool startEnabled_{};
  bool done_{true};
  QString info_{QStringLiteral("Info")};
  QString serverError_;  // why KestrovaSrv refused to install: the last line of its error output, else of its output
                         // (written by the background thread, read once its job is done)
  int progress_{};
  // The status check or operation; it ends (a program off the thread waited for) before the rest goes.
  StepJob<> job_;
};

}  // namespace kestrova
