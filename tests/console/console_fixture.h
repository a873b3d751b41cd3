// What the console's window tests share: a program folder with a database made by KestrovaDb and
// changed with the sqlite3 program, a second connection that holds the write lock, a server link that
// records its calls, and a console with its main window, scripted dialogs and that link.
#pragma once

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QListWidget>
#include <QProcess>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "console/all_panes.h"
#include "console/core/server_link.h"
#include "console/shell/main_window.h"
#include "db/database.h"
#include "fakes/scripted_dialogs.h"
#include "support/qt_wait.h"

namespace kestrova {

// A program folder; with a database made by KestrovaDb create unless asked for an empty one.
class ProgramFolder {
 public:
  enum class Content { Database, Empty };
  explicit ProgramFolder(Content content = Content::Database) {
    if (content == Content::Database) {
      QProcess create;
      create.start(QCoreApplication::applicationDirPath() + "/KestrovaDb", {"create", path()});
      ok_ = create.waitForFinished(kWaitMs) && create.exitStatus() == QProcess::NormalExit && create.exitCode() == 0;
    }
  }
  bool ok() const { return ok_ && dir_.isValid(); }
  QString path() const { return dir_.path(); }
  QString file(const QString& name) const { return dir_.filePath(name); }
  QString database() const { return file("Kestrova.mdb"); }

  // Runs one statement with the sqlite3 program; its standard output, trimmed.
  QString sql(const QString& statement) const {
    QProcess p;
    p.start("sqlite3", {"-batch", "-init", "/dev/null", database(), statement});
    if (!p.waitForFinished(kWaitMs)) return "<sqlite3 did not finish>";
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  }
  QStringList entries() const { return QDir(path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }

 private:
  QTemporaryDir dir_;
  bool ok_{true};
};

// A second connection that holds the write lock (BEGIN IMMEDIATE), as the sqlite3 program keeps it.
class HeldDatabase {
 public:
  explicit HeldDatabase(const QString& file) {
    holder_.start("sqlite3", {"-batch", "-init", "/dev/null", file});
    holder_.waitForStarted(kWaitMs);
    holder_.write("BEGIN IMMEDIATE;\n");
    // Bounded wait until a writer of our own is refused (on a busy machine sqlite3 can take seconds to
    // start and take the lock); it ends as soon as it holds.
    auto probe = Db::openFile(file.toStdString());
    if (!probe.ok()) return;
    probe->setBusyTimeout(0);
    held_ = waitUntil(
        [&] {
          if (!probe->exec("BEGIN IMMEDIATE").ok()) return true;
          (void)probe->exec("ROLLBACK");
          return false;
        },
        kWaitLimit, [] { QTest::qWait(20); });
  }
  ~HeldDatabase() {
    holder_.write("ROLLBACK;\n.quit\n");
    holder_.closeWriteChannel();
    holder_.waitForFinished(10000);
  }
  bool held() const { return held_; }

 private:
  QProcess holder_;
  bool held_{};
};

// A server link that records its calls, and whose state the test sets as the link would have it.
class RecordingLink final : public ServerLink {
 public:
  Result<void> open(const LinkSettings& settings) override {
    calls << "open";
    settings_ = settings;
    return {};
  }
  void GetServerInfo() override {
    calls << "GetServerInfo";
    if (onPoll) onPoll();
  }
  void startTimer() override { calls << "startTimer"; }
  void Start() override { calls << "Start"; }
  void Pause() override { calls << "Pause"; }
  void InformServerAboutDbUpdate() override { calls << "InformServerAboutDbUpdate"; }
  // Contact as the polls and answers would leave it.
  void reportContact(LinkContact contact) { changeContact(contact); }
  // The server answers and reports this activity.
  void reportActivity(std::int16_t code, const QString& text) {
    changeContact(LinkContact::InContact);
    changeActivityCode(code);
    changeActivityText(text);
  }
  QStringList calls;
  std::function<void()> onPoll;
};

// One console with its window (every pane of allPanes() unless a test gives its own), scripted dialogs
// and a recording link. `ended` counts the ends of the program, `onEnd` looks at the moment of each.
struct Shell {
  ScriptedDialogs dialogs;
  RecordingLink link;
  Console c{dialogs, link};
  PaneList panes{allPanes()};
  int ended{};
  std::function<void()> onEnd;
  std::unique_ptr<MainWindow> window;

  MainWindow& make() {
    window = std::make_unique<MainWindow>(c, panes, [this] {
      ++ended;
      if (onEnd) onEnd();
    });
    return *window;
  }
};

// The name of the pane on display ("" for none).
inline QString currentName(const Console& c) { return paneName(c.shell.CurrentForm); }

// Shows an upper pane through the navigation bar as the operator's clicks do (its group, folder and
// tab); true when it is the pane on display then.
inline bool navigateTo(Console& c, const PaneDef& def) {
  if (def.isLower()) return false;
  c.bar.openGroup(*def.folder->group);
  c.bar.chooseFolder(*def.folder);
  if (const NavTabs* tabs = c.bar.tabs(*def.folder))
    for (std::size_t i = 0; i < tabs->tabs.size(); ++i)
      if (tabs->tabs[i].pane == &def) c.bar.chooseTab(static_cast<int>(i));
  QCoreApplication::processEvents();
  return c.shell.CurrentForm == &def;
}

// The scripted dialogs of the console a pane belongs to.
inline ScriptedDialogs& scriptedDialogs(const PaneForm* pane) { return dynamic_cast<ScriptedDialogs&>(pane->console().dialogs); }

// A click on an entry of a list as the operator makes it.
inline void clickItem(QListWidget* list, int row) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

// A program folder that outlives the console on it (a base listed before the Shell; ConsoleShell below
// holds both).
struct OwnProgramFolder {
  ProgramFolder folder;
};

// The entries of a list, in order.
inline QStringList listed(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

// Undo and Update both on, both off.
inline bool undoOn(const Console& c) {
  return c.commandEnabled(Console::Command::Undo) && c.commandEnabled(Console::Command::Update);
}
inline bool undoOff(const Console& c) {
  return !c.commandEnabled(Console::Command::Undo) && !c.commandEnabled(Console::Command::Update);
}

// The items of a list that its box cannot show whole (the room beside its arrow is too small).
inline QStringList itemsCut(const QComboBox& list) {
  QStyleOptionComboBox option;
  option.initFrom(&list);
  option.editable = list.isEditable();
  const int room = list.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &list).width();
  QStringList out;
  for (int i = 0; i < list.count(); ++i)
    if (list.fontMetrics().horizontalAdvance(list.itemText(i)) > room) out << list.itemText(i);
  return out;
}

// What a grid cuts at its size: a horizontal scroll bar, a header narrower than its caption, or a cell
// of the columns `whole` narrower than its text. Empty when nothing is cut.
inline QString gridCuts(const QTableView& grid, std::initializer_list<int> whole) {
  if (grid.horizontalScrollBar()->maximum() > 0) return QStringLiteral("a horizontal scroll bar");
  const QHeaderView* header = grid.horizontalHeader();
  const QAbstractItemModel* model = grid.model();
  for (int col = 0; col < header->count(); ++col) {
    if (header->isSectionHidden(col)) continue;
    if (header->sectionSize(col) < header->sectionSizeHint(col))
      return "the header " + model->headerData(col, Qt::Horizontal).toString();
    if (std::find(whole.begin(), whole.end(), col) == whole.end()) continue;
    for (int row = 0; row < model->rowCount(); ++row)
      if (grid.sizeHintForIndex(model->index(row, col)).width() > header->sectionSize(col))
        return "the cell " + model->index(row, col).data().toString();
  }
  return {};
}

// The picture of a window as it paints itself now: on an X server the server's copy, taken again until
// it shows what the window paints (the copy may lag), elsewhere the window's own; a null image when
// none did within the wait limit.
inline QImage paintedPicture(QWidget& window) {
  const bool onX = QGuiApplication::platformName() == u"xcb";
  QImage shot;
  const auto current = [&] {
    shot = (onX ? window.screen()->grabWindow(window.winId()) : window.grab()).toImage();
    return !shot.isNull() && (!onX || shot.convertToFormat(QImage::Format_RGB32) ==
                                          window.grab().toImage().convertToFormat(QImage::Format_RGB32));
  };
  return QTest::qWaitFor(current, kWaitMs) ? shot : QImage();
}

// Moves the focus into a box and out of it again, as the operator's Tab would.
inline void enterAndLeave(QWidget* box, QWidget* next) {
  box->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
  next->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
}

// A console started on a fresh folder without the start-up message.
inline bool startOn(Shell& s, ProgramFolder& folder) {
  if (!folder.ok()) return false;
  folder.sql("UPDATE Settings_General SET StartupMessage = 0");
  return s.make().Form_Load(folder.path()) == MainWindow::StartUp::Run;
}

// The same, with the window shown.
inline bool showOn(Shell& s, ProgramFolder& folder) {
  if (!startOn(s, folder)) return false;
  s.window->show();
  return QTest::qWaitForWindowExposed(s.window.get(), kWaitMs);
}


// The console tests' base: a program folder of its own that outlives the console on it, and the
// console (every pane of allPanes()) with its scripted dialogs and recording link. A suite adds what
// it seeds and how its panes are reached.
struct ConsoleShell : OwnProgramFolder, Shell {
  // Runs `sql` on the folder (when given) and shows the console; with `active` the window is made
  // active too, so that the keyboard reaches it.
  bool start(const QString& sql = {}, bool active = false) {
    if (!folder.ok()) return false;
    if (!sql.isEmpty()) folder.sql(sql);
    if (!showOn(*this, folder)) return false;
    return !active || activate();
  }
  bool activate() {
    window->activateWindow();
    return QTest::qWaitForWindowActive(window.get(), kWaitMs);
  }
  // Shows an upper pane as the operator reaches it (its group, folder and tab); nullptr when it is
  // not shown then.
  template <typename P>
  P* show(const PaneDef& def) {
    return navigateTo(c, def) ? dynamic_cast<P*>(c.forms.find(&def)) : nullptr;
  }
  QString sql(const QString& statement) const { return folder.sql(statement); }
};

}  // namespace kestrova
