// The service control dialog's logic (frmNtService): whether the server's service is installed and
// running (and, for a stopped one, whether it failed, with where to read why), and its install,
// removal, start and stop, with the progress steps and pauses the operator sees; and a server that runs for the program folder outside the service manager (started by hand:
// it holds the folder's instance lock), while which the dialog offers neither Install nor Start, as a
// service started then could not run. While the dialog is open it follows a change of that state. The service manager is reached through the shared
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
#include <optional>
#include <string>

#include "console/core/step_job.h"

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/service.h"

namespace kestrova {

class Console;

inline constexpr const char* kServiceDialogCaption = " Kestrova Service Control";
inline constexpr int kServiceProgressMax = 6;
// How often an open dialog reads the state again (real time, whatever the console's waits take).
inline constexpr std::chrono::milliseconds kServiceFollowEvery{2000};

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
  // While the dialog is shown: every kServiceFollowEvery, unless a status check or an operation runs,
  // the state is read again beside the window (without progress steps or pauses). When the
  // registration, the service's state or the server outside the manager differs from what the dialog
  // shows, the dialog shows the new state as a status check would; else it keeps its line.
  void followState(bool on);

 signals:
  void changed();

 private:
  using Action = std::function<long()>;
  using Report = std::function<void(long)>;

  // The state a status check reads.
  struct Reading {
    bool installed{};
    long state{};         // of an installed service
    std::string failure;  // why a stopped service failed (systemd's Result); empty when it did not
    Pid outside{};
    bool operator==(const Reading&) const = default;
  };

  StepJob<> statusCheck();
  // The line and the buttons for the state read; what the dialog shows from then on.
  void showReading(const Reading& reading);
  StepJob<> following();
  // What an accepted operation leaves the service in (registration_ as it now says), which the dialog
  // shows from then on; a refused operation changes nothing there.
  void accepted(ServiceState state);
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
  std::string failure_;  // why the service failed, as the status check read it (written by the background
                         // thread, read once its job is done)
  int progress_{};
  std::optional<Reading> shown_;  // the state the dialog shows, once a status check has read it
  int runs_{};                    // status checks and operations started: a reading from before one is stale
  // The status check or operation; it ends (a program off the thread waited for) before the rest goes.
  StepJob<> job_;
  // The following of an open dialog; its readings own what they use, and nothing waits for them.
  StepJob<> follow_;
};

}  // namespace kestrova
