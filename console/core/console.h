// The console without its widgets: the shared state, the one database connection, the texts of the
// status-bar panels, the enabled state of the server and edit commands, the link icons, the navigation
// bar and the tool tips; and the procedures every part of the console calls: the error report, the
// edit-state switch, the commit of the pane on display and the end of the program. The widgets show
// this state and follow its signals; tests drive it without any window.
#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <functional>

#include "console/core/console_state.h"
#include "console/core/edit_state.h"
#include "console/core/layout.h"
#include "console/core/navigation.h"
#include "console/core/pane_display.h"
#include "console/core/tooltips.h"
#include "db/database.h"
#include "platform/desktop/dialogs.h"
#include "platform/fd.h"

namespace kestrova {

class Clock;
class ServerLink;
class StepTime;

// The window side that core procedures end the program through and size (the main window).
class ConsoleWindow {
 public:
  virtual ~ConsoleWindow() = default;
  virtual WindowState formState() const = 0;  // normal, minimised or maximised
  // The window's width in twips.
  virtual int widthTwips() const = 0;
  virtual void setWidthTwips(int twips) = 0;
  // The operator has given the window another size than the console set: the width rule leaves it.
  virtual bool sizedByOperator() const { return false; }
  // Unloads the pane forms built so far, in the order they were built.
  virtual void UnLoadAllForms() = 0;
  // Ends the program at once: no further events run.
  virtual void endProgram() = 0;
  // The hourglass mouse pointer over the window while a command waits for the server, or the default.
  virtual void setHourglass(bool on) = 0;
};

inline constexpr const char* kConsoleTitle = "Kestrova";
inline constexpr const char* kMainWindowCaption = "Kestrova Console";
// Status panel 1 when the window is made, and as the start-up sets it before the first poll.
inline constexpr const char* kStatusFirstText = "Establish contact with Kestrova Server...";
inline constexpr const char* kStatusEstablishing = "Establish contact with Kestrova Service...";

class Console : public QObject {
  Q_OBJECT
 public:
  // Commands whose enabled state the server link and the edit state switch (menu entry and toolbar
  // button together).
  enum class Command { Start, Pause, Undo, Update };
  Q_ENUM(Command)
  enum class LinkImage { Send, ReSend, Recv };
  Q_ENUM(LinkImage)

  Console(DialogService& dialogs, ServerLink& link);

  ShellState shell;
  Fd instanceLock;  // one console per program folder, held for the run
  Db db;            // opened by the start-up and kept for the run
  DialogService& dialogs;
  ServerLink& serverLink;
  ConsoleWindow* window{};
  NavBar bar;
  LoadedPanes forms;  // the pane forms loaded for the run, by descriptor
  ToolTips toolTips;
  int helpContextId{};  // the help topic of the pane on display
  StepTime* stepTime{};  // the time of the console's waits: real unless a test passes it in simulated time
  const Clock* clock{};  // the clock of the modem's waits: the system's unless a test passes its own

  // Status-bar panels 1 to 3.
  const QString& statusText(int panel) const;
  void setStatusText(int panel, const QString& text);

  bool commandEnabled(Command command) const { return commands_[static_cast<std::size_t>(command)]; }
  void setCommandEnabled(Command command, bool enabled);

  bool linkImageVisible(LinkImage image) const { return images_[static_cast<std::size_t>(image)]; }
  void setLinkImageVisible(LinkImage image, bool visible);

 signals:
  void statusTextChanged(int panel, const QString& text);
  void commandEnabledChanged(kestrova::Console::Command command, bool enabled);
  void linkImageChanged(kestrova::Console::LinkImage image, bool visible);
  // Whether the server answers and says it is paused, when the modem's port is free for the console's
  // own tools: at every poll of the server, and as soon as an answer changes it.
  void serverPaused(bool paused);

 private:
  std::array<QString, 3> panels_;
  std::array<bool, 4> commands_{};
  std::array<bool, 3> images_{};
};

// ---- Procedures of the whole console ----

// Enables or disables Undo and Update (menu entries and toolbar buttons 5 and 6) together.
void SetUndoUpdateEnabled(Console& c, bool enabled);

// The three status lines every error box ends with: "StatusRow(1): " and panel 1, CR LF, and so on.
QString statusRowsText(const Console& c);
// The error report of console procedures: "An Error Occured in Module: " + the form or module name,
// "_" and the procedure name, then the status rows (critical icon, title "Kestrova"). With a reason (what
// lies in the place of a queue file, in the server's words), the reason stands between them, after a
// blank line.
void ShowModuleError(Console& c, const QString& fullName, const QString& reason = {});

// Commits the pending edits of the pane on display (CurrentForm: the data controls
// of its row in the commit table, edit_state.h) and tells the server to reload after the general
// settings, the check interval and the duty list, unless the link has lost contact with the server. Ends with
// Undo and Update disabled; a failed commit shows "Error when updating the record." with the status
// rows, leaves the values pending and the edit state as it was, and returns false: whoever was about
// to leave the pane stays on it.
bool UpdateBeforeFormChange(Console& c);

// A file the installation puts into the program folder (help file, PDF, release notice), found under
// any letter case, there or else beside the console's program (an installation's programs lie apart from
// its data); the name in the program folder when there is none.
QString installedFile(const Console& c, const QString& name);
// Opens such a document with the desktop's default application; when the program folder has none, a
// box says so and names the file the console looked for, so the operator is not left without an answer.
void openInstalledDocument(Console& c, const QString& name);
inline constexpr const char* kDocumentMissingText = "Kestrova cannot open %1: the file does not exist.";

// How the console ends: after committing the pane on display and unloading the pane forms (Exit,
// closing the window; the idle limit), or at once without either (the server replaces its database).
// When the commit fails the operator's end asks whether to quit without the edits, and the idle limit
// keeps the console running with its idle count started again. True when the program ends.
enum class Ending { AfterCommit, Idle, AtOnce };
bool EndConsole(Console& c, Ending ending);

// The question of an operator's end whose edits could not be stored.
inline constexpr const char* kQuitWithoutEditsText =
    "The changes on this pane could not be saved.\r\n\r\nQuit without them?";

}  // namespace kestrova
