// The console's main window on the offscreen platform, on program folders whose database KestrovaDb
// made and sqlite3 changed: start-up, the fatal and second-instance boxes, the bar's contents and
// notifications, the pane forms' load and unload order, tool tips, the toolbar, the help entries,
// the layout rules, the about box and the start-up message.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "console/console_fixture.h"
#include "console/pane_defs.h"
#include "console/core/dialog_forms.h"
#include "console/core/ip_address.h"
#include "console/core/server_link.h"
#include "console/core/startup.h"
#include "console/mib/mib_files.h"
#include "console/receivers/receiver_pane.h"
#include "console/settings/settings_panes.h"
#include "console/shell/about_box.h"
#include "console/shell/main_window.h"
#include "console/shell/navigation_bar.h"
#include "console/shell/service_dialog.h"
#include "console/shell/startup_message.h"
#include "console/web/web_settings.h"
#include "platform/service.h"
#include "shared/web_page_files.h"
#include "support/planted_entries.h"

namespace kestrova {
namespace {

// The tips of a pane or Add dialog by its form name.
std::span<const FieldTip> tipsOf(const QString& form) {
  // Dialog definitions are searched first, so a name that stood in both tables would give the
  // dialog's tips. The comparison is exact and regards case. A name found in neither ends in an
  // empty span rather than in a failure.
  for (const DialogFormDef* dialog : kDialogForms)
    if (form == toQString(dialog->name)) return dialog->tips;
  for (const PaneDef* def : allPanes())
    if (form == def->qName()) return def->tips;
  return {};
}

// Counts the widgets built into the bar (a pane form is built as a new child of it).
class BuiltCounter final : public QObject {
 public:
  // The filter sits on the bar alone, so it sees the events sent to the bar itself: a direct child
  // counts, a field built inside a pane form does not, because its ChildAdded event goes to the
  // form.
  explicit BuiltCounter(QObject* bar) { bar->installEventFilter(this); }
  int built{};
  bool eventFilter(QObject*, QEvent* event) override {
    // ChildAdded may arrive while the child is still being constructed, when a cast to its final
    // class would fail; isWidgetType() can already be relied on at that point. Layouts, timers and
    // other plain objects are left out by it.
    if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child()->isWidgetType()) ++built;
    // Returning false lets the event go on to the bar, so counting does not change what the bar
    // does with its children.
    return false;
  }
};

// Every folder of the bar: its caption, icon, and tabs (a picture after ":" where one shows).
struct FolderSight {
  QString caption;
  // Compared with the number the folder's list item carries at Qt::UserRole + 1, not with the
  // picture itself.
  int icon;
  // In the form tabSights() gives, such as "Syslog Server:2"; empty for a folder that shows no tab
  // row.
  QStringList tabs;
};
struct GroupSight {
  QString caption;
  QList<FolderSight> folders;
};

// The order is part of what is tested: the index of a group is also its index in groupButtons, and
// the index of a folder is its row in lstFolders. The table holds 23 folders; four have no tabs
// (Group, Duty List, Check Interval, Action), which leaves the 19 tab collections listed in
// barListsGroupsFoldersAndTabsInOrder.
const QList<GroupSight> kBar = {
    {"Receivers",
     {{"Phone", 0, {"Mobile Originated", "Dialup Access"}},
      {"Pager", 1, {"Alfa Numeric", "Beeper / Numeric"}},
      {"Mail", 2, {"SMTP"}},
      {"Popup", 3, {"NET SEND"}}}},
    {"Support Groups", {{"Group", 4, {}}, {"Duty List", 5, {}}}},
    {"Event Sources",
     {{"Check Interval", 9, {}},
      {"Log File", 15, {"Internal"}},
      {"SNMP Trap", 6, {"Trap Server:2", "MIB Compilation:2", "Trap Action:2"}},
      {"Comm Port", 7, {"RS-232:2"}},
      {"Syslog Message", 8, {"Syslog Server:2", "Message Filter:6", "Message Format:6"}},
      {"SMTP Server", 19, {"SMTP Server:2"}},
      {"SMS Server", 20, {"SMS Server:2"}},
      {"SNMPc", 22, {"SNMPc"}}}},
    {"Settings",
     {{"Tele Operator", 10, {"Phone - Dialup Access", "Phone - Mobile Originated", "Pager - Alfa Numeric"}},
      {"Mail Server", 11, {"SMTP"}},
      {"Modem", 12, {"Settings"}},
      {"SNMP Agent", 13, {"Settings:2"}},
      {"General", 14, {"Settings"}}}},
    {"Log Files",
     {{"Event", 15, {"Event Log", "Event Summary"}},
      {"Alarm", 16, {"Alarm Log", "Alarm Distribution"}},
      {"Action", 17, {}},
      {"Web", 21, {"Web Layout", "Web Server"}}}},
};

// The 39 names are the 34 panes with a place of their own in the bar and five lower panes, whose
// names end in 2. paneFormsAreBuiltWhenFirstShown compares them as a set, so the order written
// here does not decide its result; a pane added to the bar needs an entry here and new counts
// there.
const QStringList kLoadOrder = {
    frmRecvPhoneDA.qName(), frmRecvPhoneMO.qName(), frmRecvPagerAlfa.qName(), frmRecvPagerNum.qName(),
    frmRecvMailSMTP.qName(), frmRecvPopupNetSend.qName(), frmSuppGrpPerm.qName(), frmSuppGrpJour.qName(),
    frmEventSnmpTrpSrv.qName(), frmEventSnmpMibCompile.qName(), frmEventSnmpTrapAction.qName(),
    frmEventLogFileInternal.qName(), frmEventCommPortRs232.qName(), frmEventSysLogSrv.qName(),
    frmEventSysLogMessFilter.qName(), frmEventSysLogMessFormat.qName(), frmEventSmtpMailSrv.qName(),
    frmEventSmsSrv.qName(), frmEventStatusSNMPc.qName(), frmEventCheckInterval.qName(), frmSettingsPhoneDA.qName(),
    frmSettingsPhoneMO.qName(), frmSettingsPagerAlfa.qName(), frmSettingsMailSMTP.qName(), frmSettingsModem.qName(),
    frmSettingsSnmpAgent.qName(), frmSettingsGeneral.qName(), frmLogFilesEvent.qName(), frmLogFilesEvent2.qName(),
    frmLogFilesEventSum.qName(), frmLogFilesEventSum2.qName(), frmLogFilesAlarm.qName(), frmLogFilesAlarm2.qName(),
    frmLogFilesAlarmDist.qName(), frmLogFilesAlarmDist2.qName(), frmLogFilesAction.qName(),
    frmLogFilesAction2.qName(), frmLogFilesWebLayout.qName(), frmLogFilesWebServer.qName(),
};

QStringList itemTexts(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

// The tabs as shown: caption, and ":" with the picture number where the tab shows a picture.
QStringList tabSights(const QTabBar* tabs) {
  QStringList out;
  // A hidden tab row reads as an empty list whatever tabs it still holds, so a folder without tabs
  // compares equal to the {} it has in kBar.
  if (!tabs->isVisible()) return out;
  // The icon decides whether the number is added: a tab "Trap Server" with an icon and the data 2
  // gives "Trap Server:2", while "SMTP" without an icon stays "SMTP" even if it carries data.
  for (int i = 0; i < tabs->count(); ++i)
    out << (tabs->tabIcon(i).isNull() ? tabs->tabText(i) : tabs->tabText(i) + ":" + tabs->tabData(i).toString());
  return out;
}

// Finds the action by the key in its data, not by its caption, and regards case. The callers use
// the result without a null check, so they must pass a key the toolbar has. The empty key would
// give the first separator, since separators carry no data.
QAction* toolButton(MainWindow& w, const QString& key) {
  for (QAction* a : w.toolBar1->actions())
    if (a->data().toString() == key) return a;
  return nullptr;
}

// One run of the built Kestrova on the program folder `home`, with Qt's platform and the display as
// given (none when empty) and `state` as the folder of Qt's settings and state; it is ended when it
// runs past the wait limit.
struct ConsoleRun {
  // True only when the program left by itself within kWaitMs. A crash, a failed start and a run
  // that had to be killed all leave it false, so the tests check it before the status.
  bool ended{};
  // Means something only when ended is true: Qt gives no valid exit code for a process that did
  // not exit normally.
  int status{-1};
  QString out, err;
};
ConsoleRun runConsole(const QStringList& args, const QString& home, const QString& state, const QString& platform = {},
                      const QString& display = {}) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // These are taken out before the given values go in, so a run without a display really has none,
  // even when the tests are started from a desktop session. An empty platform or display thus
  // means that the variable is not set, not that it is set to nothing.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"}) env.remove(name);
  if (!platform.isEmpty()) env.insert("QT_QPA_PLATFORM", platform);
  if (!display.isEmpty()) env.insert("DISPLAY", display);
  env.insert("KESTROVA_HOME", home);
  // HOME and the XDG folders all lead to the given state folder, so a run neither reads nor
  // changes the settings of the user who runs the tests.
  env.insert("HOME", state);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) env.insert(name, state);
  QProcess console;
  console.setProcessEnvironment(env);
  console.start(QCoreApplication::applicationDirPath() + "/Kestrova", args);
  ConsoleRun run;
  // The exit status is looked at only after the wait succeeded; before that it would say nothing
  // about this run. waitForFinished() is also false when the program could not be started.
  run.ended = console.waitForFinished(kWaitMs) && console.exitStatus() == QProcess::NormalExit;
  // kill() only sends the signal and does not wait; the destructor of QProcess waits for the
  // process when this function returns. What the program wrote until then is still read below and
  // shows up in the message of the failed check.
  if (!run.ended) console.kill();
  run.status = console.exitCode();
  run.out = QString::fromUtf8(console.readAllStandardOutput());
  run.err = QString::fromUtf8(console.readAllStandardError());
  return run;
}

}  // namespace

// Qt Test runs each private slot as one test. The class has no data members: a test makes its own
// folders, shell and dialogs, so the tests do not depend on their order and can be run singly.
// Where a ProgramFolder and a Shell are locals of one scope, the folder is declared first, so that
// the shell is destroyed while its folder still exists.
class ConsoleWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void startUpReadsTheFolderAndOpensTheLink() {
    ProgramFolder folder;
    Shell s;
    // Taken before the start-up, because the comparison below has to notice a change of the
    // current folder made by it.
    const QString workingFolder = QDir::currentPath();
    QVERIFY(startOn(s, folder));
    MainWindow& w = *s.window;
    QCOMPARE(w.windowTitle(), QString("Kestrova Console"));
    QCOMPARE(w.width(), 640);
    QCOMPARE(s.c.shell.AppPath, folder.path());
    QCOMPARE(QDir::currentPath(), workingFolder);  // the program folder is named, never made current
    QCOMPARE(s.c.shell.ProgramVersion, QString("9.02"));
    QCOMPARE(s.c.shell.DateFormat, QString("YYYY-MM-DD"));
    QCOMPARE(s.link.settings().AgentPort, 1616);
    QCOMPARE(s.link.settings().GetCommunity, QString("public"));
    // Compared with what the database holds rather than with a literal, so the check follows the
    // value the program folder was made with.
    QCOMPARE(s.link.settings().SetCommunity, folder.sql("SELECT SetComm FROM Settings_SNMP_Agent"));
    // The recorded calls give the order as well: the link is opened, then asked once for the
    // server's information, and the timer starts last.
    QCOMPARE(s.link.calls, (QStringList{"open", "GetServerInfo", "startTimer"}));
    QCOMPARE(w.statusPanels[0]->text(), QString("Establish contact with Kestrova Service..."));
    QCOMPARE(w.statusPanels[1]->text(), QString());
    QCOMPARE(w.statusPanels[2]->text(), QString("0:00"));
    // A command has a menu entry and a toolbar button as two separate actions, so both have to be
    // seen disabled; checking one would miss a button that was left on.
    for (QAction* a : {w.mnuFileStart, w.mnuFilePause, w.mnuEditUndo, w.mnuEditUpdate}) QVERIFY(!a->isEnabled());
    for (const char* key : {"Start", "Pause", "Undo", "Update"}) QVERIFY(!toolButton(w, key)->isEnabled());
    QVERIFY(s.dialogs.shown.isEmpty());
    QVERIFY(QFile::exists(folder.file("Kestrova.lock")));

    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, kWaitMs));
    // The first tab of the first folder in the bar is "Mobile Originated", hence this pane and not
    // the one for dialup access. A lower pane shows only for log folders, so it must be hidden
    // here.
    QCOMPARE(w.outLookBar->upperPane->currentWidget()->objectName(), frmRecvPhoneMO.qName());
    QVERIFY(!w.outLookBar->lowerPane->isVisible());
    const auto* header = w.outLookBar->upperPane->currentWidget()->findChild<QLineEdit*>("txtHeader");
    QCOMPARE(header->text(), QString("  Phone - Mobile Originated"));
    QVERIFY(header->isReadOnly());
    QCOMPARE(header->palette().color(QPalette::Base), QColor(128, 128, 128));
    QVERIFY(header->font().bold());
  }

  // Kestrova -h or --help prints its usage on the standard output and exits 0 before anything needs a
  // display: without one, and with one (offscreen) without starting the console on the folder.
  void theUsageNeedsNoDisplay() {
    QTemporaryDir home, state;  // no database: a console started by mistake would stop at its box
    QVERIFY(home.isValid() && state.isValid());
    struct Case {
      const char* name;
      QStringList args;
      bool display;
    };
    // The first two runs have no platform and no display set at all; the others run offscreen. The
    // last one puts Qt's own option and its value in front, so --help has to be found behind
    // arguments that the console does not own.
    const Case cases[] = {
        {"--help without a display", {"--help"}, false},
        {"-h without a display", {"-h"}, false},
        {"--help with a display", {"--help"}, true},
        {"--help after a Qt option", {"-platform", "offscreen", "--help"}, true},
    };
    for (const Case& c : cases) {
      const ConsoleRun run = runConsole(c.args, home.path(), state.path(), c.display ? "offscreen" : "");
      QVERIFY2(run.ended, c.name);
      QVERIFY2(run.status == 0, c.name);
      const QString& out = run.out;
      // The parentheses in the message are needed: ": " + out makes a QString first, to which the
      // C string can then be added. Without them two plain pointers would be added, which is not
      // valid C++.
      QVERIFY2(out.startsWith("usage: Kestrova [-h | --help]") && out.contains("$KESTROVA_HOME") &&
                   out.contains("the folder data beside Kestrova"),
               qPrintable(c.name + (": " + out)));
      QVERIFY2(QDir(home.path()).entryList(QDir::Files).isEmpty(), c.name);  // no console lock, no database
    }
  }

  // What the console does not know it refuses with status 2, naming it and pointing to --help, with a
  // display, without one and with one that cannot be opened alike; without a display, or with one that
  // cannot be opened, it otherwise says so with status 1 (never Qt's abort), and its line is all it
  // prints (none of the lines Qt's platform plugin writes first). Each run stops before the program
  // folder.
  void unknownArgumentsAndAMissingDisplayAreRefused() {
    QTemporaryDir home, state;
    QVERIFY(home.isValid() && state.isValid());
    // An X display number nobody serves (its socket neither in /tmp/.X11-unix nor abstract); "unix:"
    // keeps Xlib's connection to the local socket, never TCP.
    QFile sockets("/proc/net/unix");
    // This table of the kernel lists the abstract sockets too, which have no file under
    // /tmp/.X11-unix; looking for files alone would miss an X server that listens only on an
    // abstract one.
    QVERIFY(sockets.open(QIODevice::ReadOnly));
    // Read once before the search. Abstract names are shown with a leading "@", and the line break
    // at the end of the searched text keeps number 90 from being found in the entry of number 901.
    const QByteArray served = sockets.readAll();
    int free = 0;
    // The search begins between 90 and 389 depending on the process number, so test runs side by
    // side mostly try different numbers. Since n is at least 90, the 0 in free can only mean that
    // none is found yet; the loop ends with the first number that has neither a socket file nor an
    // abstract socket.
    for (int n = 90 + static_cast<int>(QCoreApplication::applicationPid() % 300); free == 0; ++n)
      if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
          !served.contains(QStringLiteral("@/tmp/.X11-unix/X%1\n").arg(n).toLatin1()))
        free = n;
    const QString lostDisplay = QStringLiteral("unix:%1").arg(free);
    const QString lostLocal = QStringLiteral(":%1").arg(free);  // the same socket, as ssh or a shell sets it
    const QString advice = "; run it in a desktop session or with ssh -X";
    // AmongOthers accepts further lines on the standard error, as in the runs where Qt's platform
    // does start; Alone demands that the refusal is the entire output.
    enum Only { AmongOthers, Alone };
    struct Case {
      const char* name;
      QStringList args;
      QString platform, display;  // $QT_QPA_PLATFORM and $DISPLAY, none when empty
      int status;
      QString line;  // the line on the standard error
      Only only;     // Alone: the line is the whole standard error
    };
    // The table also fixes which refusal wins: an unknown option ends with 2 even where the
    // display is missing or lost. Qt's options must be passed over in all their spellings, with
    // the value as the next argument, joined by "=" or with two dashes; "NOC console" after
    // -qwindowtitle is therefore no unexpected argument. -platform xcb on the command line
    // outranks an offscreen platform in the environment.
    const Case cases[] = {
        {"an unknown option", {"--bogus"}, "offscreen", "", 2, "Kestrova: unknown option \"--bogus\"; see Kestrova --help",
         AmongOthers},
        {"an unknown option after Qt's own", {"-platform", "offscreen", "-style", "fusion", "-x"}, "", "", 2,
         "Kestrova: unknown option \"-x\"; see Kestrova --help", AmongOthers},
        {"an argument", {"notes.txt"}, "offscreen", "", 2, "Kestrova: unexpected argument \"notes.txt\"; see Kestrova --help",
         AmongOthers},
        {"an unknown option without a display", {"--bogus"}, "", "", 2,
         "Kestrova: unknown option \"--bogus\"; see Kestrova --help", Alone},
        {"an argument without a display", {"notes.txt"}, "", "", 2,
         "Kestrova: unexpected argument \"notes.txt\"; see Kestrova --help", Alone},
        {"an unknown option after Qt's own, without a display",
         {"-platform", "xcb", "-style", "fusion", "--reverse", "-qwindowtitle=NOC", "-x"}, "", "", 2,
         "Kestrova: unknown option \"-x\"; see Kestrova --help", Alone},
        {"Qt's own options without a display", {"-style=fusion", "-qwindowtitle", "NOC console", "-reverse"}, "", "", 1,
         "Kestrova: no display (DISPLAY is not set)" + advice, Alone},
        {"no display", {}, "", "", 1, "Kestrova: no display (DISPLAY is not set)" + advice, Alone},
        {"no display for the X platform asked for", {"-platform", "xcb"}, "offscreen", "", 1,
         "Kestrova: no display (DISPLAY is not set)" + advice, Alone},
        {"a display that cannot be opened", {}, "", lostDisplay, 1,
         "Kestrova: the display " + lostDisplay + " could not be opened" + advice, Alone},
        {"a display that cannot be opened, as a shell sets it", {}, "", lostLocal, 1,
         "Kestrova: the display " + lostLocal + " could not be opened" + advice, Alone},
        {"a display that cannot be opened, the X platform asked for", {}, "xcb", lostLocal, 1,
         "Kestrova: the display " + lostLocal + " could not be opened" + advice, Alone},
        {"an unknown option, a display that cannot be opened", {"--bogus"}, "", lostDisplay, 2,
         "Kestrova: unknown option \"--bogus\"; see Kestrova --help", Alone},
    };
    for (const Case& c : cases) {
      const ConsoleRun run = runConsole(c.args, home.path(), state.path(), c.platform, c.display);
      QVERIFY2(run.ended, c.name);
      QVERIFY2(run.status == c.status, qPrintable(c.name + QString(": status %1").arg(run.status)));
      // Split into lines so that the expected one must match a whole line; a longer line that
      // merely contains it does not count.
      const QStringList errors = run.err.split('\n', Qt::SkipEmptyParts);
      QVERIFY2(errors.contains(c.line), qPrintable(c.name + (": " + errors.join(" | "))));
      // Compares the raw text, including the one line break at the end, so that an additional
      // empty line fails as well, which the split above would hide.
      if (c.only == Alone) QVERIFY2(run.err == c.line + "\n", qPrintable(c.name + (": " + run.err)));
      QVERIFY2(run.out.isEmpty(), c.name);
      QVERIFY2(QDir(home.path()).entryList(QDir::Files).isEmpty(), c.name);  // no console lock, no database
    }
  }

  void menusCarryTheirCaptions() {
    ProgramFolder folder;
    Shell s;
    QVERIFY(startOn(s, folder));
    // A separator is written as "-", so the lists below also check where the groups of a menu are
    // divided.
    auto captions = [](QMenu* menu) {
      QStringList out;
      for (QAction* a : menu->actions()) out << (a->isSeparator() ? "-" : a->text());
      return out;
    };
    MainWindow& w = *s.window;
    QCOMPARE(w.mnuFile->title(), QString("&File"));
    QCOMPARE(captions(w.mnuFile), (QStringList{"&Start", "&Pause", "-", "Service &Control...", "-", "&Exit"}));
    QCOMPARE(captions(w.mnuEdit), (QStringList{"&Undo", "U&pdate"}));
    QCOMPARE(captions(w.mnuHelp), (QStringList{"&Help Topics...", "&Getting Started...", "&Release Notice...", "-",
                                               "Kestrova on the Web", "-", "&About Kestrova..."}));
    QCOMPARE(w.mnuHelpTopics->shortcut(), QKeySequence(Qt::Key_F1));

    QStringList keys, tips;
    // The separators of the toolbar come out with an empty key, at positions 3 and 6. The tool
    // tips are therefore compared at 0 to 2, 4, 5 and 7 only.
    for (QAction* a : w.toolBar1->actions()) {
      keys << a->data().toString();
      tips << a->toolTip();
    }
    QCOMPARE(keys, (QStringList{"Start", "Pause", "Service", "", "Undo", "Update", "", "Help"}));
    QCOMPARE(tips.mid(0, 3), (QStringList{"Start", "Pause", "Service Control"}));
    QCOMPARE(tips[4] + "," + tips[5] + "," + tips[7], QString("Undo,Update,Help"));
  }

  void missingOrBrokenDatabaseEndsWithTheDatabaseBox() {
    struct Case {
      const char* name;
      std::function<void(ProgramFolder&)> prepare;  // on an empty folder
      QString reason;                                // the end of the box
    };
    const QList<Case> cases = {
        {"no Kestrova.mdb: nothing is created", [](ProgramFolder&) {}, "[3024] Could not find file '%1'."},
        {"a file that is no database", [](ProgramFolder& f) {
           // 4096 bytes of "x" make a file that exists and can be read but lacks SQLite's header,
           // so the failure comes from its content and not from a missing file.
           QFile file(f.database());
           QVERIFY(file.open(QIODevice::WriteOnly));
           file.write(QByteArray(4096, 'x'));
         }, "[3197]"},
    };
    for (const Case& c : cases) {
      ProgramFolder folder(ProgramFolder::Content::Empty);
      c.prepare(folder);
      // The listing is taken after prepare(), so it holds what the case itself put there; an empty
      // one marks the case where the start-up must leave the folder empty.
      const QStringList before = folder.entries();
      Shell s;
      QCOMPARE(s.make().Form_Load(folder.path()), MainWindow::StartUp::Failed);
      QCOMPARE(s.dialogs.shown.size(), 1);
      const auto& box = s.dialogs.shown[0];
      QCOMPARE(box.icon, DialogService::Icon::Information);
      QCOMPARE(box.title, QString("Kestrova"));
      const QString head = "Error when accessing the Database.\n\n" + folder.database() + "\n";
      QVERIFY2(box.text.startsWith(head), qPrintable(c.name + (": " + box.text)));
      // The box is checked in two parts: the fixed head with the path of the database, then the
      // start of what follows. For the missing file, %1 becomes the path, giving "[3024] Could not
      // find file '...'." with the full name; the other case looks only at the number, as the rest
      // of its text is left open.
      QVERIFY2(box.text.mid(head.size()).startsWith(QString(c.reason).replace("%1", folder.database())), qPrintable(box.text));
      QVERIFY(s.link.calls.isEmpty());
      // With nothing prepared the folder has to be empty afterwards too: the failed start leaves
      // neither a new database nor a lock file behind.
      if (before.isEmpty()) QCOMPARE(folder.entries(), QStringList{});
    }

    // Here the database is sound but its table of general settings has no row. The start-up gets
    // further than in the cases above and must still end in one box, with the link never opened.
    ProgramFolder noRow;
    QVERIFY(noRow.ok());
    noRow.sql("DELETE FROM Settings_General");
    Shell s;
    QCOMPARE(s.make().Form_Load(noRow.path()), MainWindow::StartUp::Failed);
    QCOMPARE(s.dialogs.shown.size(), 1);
    QVERIFY(s.dialogs.shown[0].text.contains("\n[3021] "));
    QVERIFY(s.link.calls.isEmpty());
  }

  void secondConsoleOnAFolderEndsAtOnce() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    // The test plays the first console by taking the lock itself, through the same lockInstance()
    // and on the same file name that the start-up leaves in its folder.
    auto first = lockInstance(folder.file("Kestrova.lock").toStdString());
    QVERIFY(first.ok() && first->valid());
    Shell s;
    QCOMPARE(s.make().Form_Load(folder.path()), MainWindow::StartUp::AlreadyRunning);
    QCOMPARE(s.dialogs.shown.size(), 1);
    QCOMPARE(s.dialogs.shown[0].icon, DialogService::Icon::Information);
    QCOMPARE(s.dialogs.shown[0].title, QString("Kestrova"));
    QCOMPARE(s.dialogs.shown[0].text, QString("Kestrova is already running."));
    // The lock is refused before the database is opened, so a second console does not touch the
    // data of the first. The result is AlreadyRunning and not Failed, although both show just one
    // box.
    QVERIFY(!s.c.db.isOpen());
    QVERIFY(s.link.calls.isEmpty());
  }

  // What the service's account put in the place of the console's lock file, of mibfiles or of Web is
  // refused by name and never followed; what lies where the copy of the MIB files is made goes as
  // itself. Nothing outside the program folder is made or changed.
  void whatTheAccountPutInPlaceOfTheLockOrAFolderIsNeverFollowed() {
    namespace fs = std::filesystem;
    // One folder serves all turns of the step that needs a database, while the other steps get a
    // fresh one each time. Whatever a turn plants in it must be gone before the next turn.
    ProgramFolder withDatabase;  // for the sample pages
    QVERIFY(withDatabase.ok());
    struct Step {
      const char* name;
      const char* place;
      std::vector<PlantedEntry> plants;
      // Chooses the folder the step runs on: the shared one with a database when true, otherwise
      // an empty one that gets only an empty Kestrova.mdb.
      bool database;
      // What the step says; `folder` is the program folder.
      std::function<QString(const QString& folder)> run;
      // What it says of the entry of kind `kind` at `path`.
      std::function<QString(const QString& path, const QString& kind)> said;
    };
    const std::vector<PlantedEntry> folderPlants(std::begin(kInPlaceOfAFolder), std::end(kInPlaceOfAFolder));
    const Step kSteps[] = {
        {"the start's lock", "Kestrova.lock", std::vector<PlantedEntry>(std::begin(kInPlaceOfAFile), std::end(kInPlaceOfAFile)),
         false,
         [](const QString& folder) {
           // The shell lives only inside this function, so its console is gone before the checks
           // look at the folder. "started" stands for an outcome that was not refused; it cannot
           // contain the expected text, so the check fails and shows it.
           Shell s;
           if (s.make().Form_Load(folder) != MainWindow::StartUp::Failed || s.dialogs.shown.size() != 1) return QString("started");
           return s.dialogs.shown[0].text;
         },
         [](const QString& path, const QString& kind) { return "open " + path + ": " + kind + ", not a lock file"; }},
        {"the MIB files", "mibfiles", folderPlants, false,
         [](const QString& folder) {
           const Result<bool> installed = installMibFiles(folder);
           return installed ? QString("copied") : toQString(installed.error().description);
         },
         [](const QString& path, const QString& kind) {
           return "mibfiles is " + kind + ", not a folder: " + path + " is not followed";
         }},
        {"the sample pages", "Web", folderPlants, true,
         [](const QString& folder) {
           auto db = Db::open(toStdString(folder));
           // A database that does not open is turned into an error of the same Result type, so
           // both failures end in the one text "no layout", which cannot match the expected names.
           auto layout = db ? readWebLayout(*db) : Result<WebLayout>(Error{});
           return layout ? writeSamplePages(*db, folder, *layout).join(' ') : QString("no layout");
         },
         [](const QString&, const QString&) {
           return QString("WebEventLog WebAlarmLog WebActionLog WebEventLog WebAlarmLog WebActionLog");
         }},
    };
    for (const PlantedBy by : plantersHere()) {
      for (const Step& step : kSteps) {
        for (const PlantedEntry& plant : step.plants) {
          const QString name = QString(describe(by)) + ": " + step.name + ", " + step.place + " being " + plant.name;
          ProgramFolder empty(ProgramFolder::Content::Empty);
          const QString folder = step.database ? withDatabase.path() : empty.path();
          // The start-up looks for the database before it takes the lock, so without this file the
          // lock step would end with the box for a missing database and never reach the planted
          // entry. The temporary QFile closes at the end of the statement and leaves an empty
          // file.
          if (!step.database) QFile(empty.file("Kestrova.mdb")).open(QIODevice::WriteOnly);  // found, never opened
          const OutsideFolder outside;
          const fs::path at = fs::path(toStdString(folder)) / step.place;
          plant.make(at, outside.path());
          // symlink_status() looks at the entry itself and not at what a link leads to. The type
          // is noted before the step runs, so that afterwards the entry can be shown to be neither
          // replaced nor removed.
          const fs::file_type planted = fs::symlink_status(at).type();
          QVERIFY2(givePlanted(toStdString(folder), by), qPrintable(name));
          const QString said = step.run(folder);
          QVERIFY2(said.contains(step.said(toQString(at.string()), plant.kind)), qPrintable(name + ": " + said));
          QVERIFY2(outside.untouched(), qPrintable(name));
          // symlink_status() again, so that even a dangling link at that place would count as
          // something that was made there.
          QVERIFY2(!fs::exists(fs::symlink_status(throughTheLink(outside.path()))), qPrintable(name));
          QVERIFY2(fs::symlink_status(at).type() == planted, qPrintable(name + ": left as it was"));
          // Needed for the shared folder, where the next plant goes to the same place.
          // fs::remove() takes away a link itself and leaves its target alone; it does not empty a
          // folder, so it throws if a planted folder has gained content.
          fs::remove(at);
        }
      }
    }
    // Where the copy of the MIB files is made, the account's entry goes as itself: the folder is made.
    for (const PlantedEntry& plant : kInPlaceOfAFolder) {
      ProgramFolder empty(ProgramFolder::Content::Empty);
      const OutsideFolder outside;
      plant.make(fs::path(toStdString(empty.path())) / "mibfiles.new", outside.path());
      // valueOr(false) makes an error and a plain false fail alike: only a copy that was really
      // made passes.
      QVERIFY2(installMibFiles(empty.path()).valueOr(false), plant.name);
      QVERIFY2(QFileInfo(empty.file("mibfiles/names.txt")).isFile(), plant.name);
      // The working name must be gone once the copy is in place, and symlink_status() makes sure
      // that no link is left there either, not even one that leads nowhere.
      QVERIFY2(!fs::exists(fs::symlink_status(toStdString(empty.file("mibfiles.new")))), plant.name);
      QVERIFY2(outside.untouched(), plant.name);
    }
  }

  void barListsGroupsFoldersAndTabsInOrder() {
    ProgramFolder folder;
    Shell s;
    QVERIFY(showOn(s, folder));
    MainWindow& w = *s.window;
    NavigationBar* bar = w.outLookBar;

    // The 19 tab collections in the order they are made; "*" where they carry the small pictures.
    QStringList collections;
    // A collection with the small pictures gets "*" after its key, so order and picture list are
    // compared in one step. These are the collections whose tabs have a number in kBar.
    for (const NavTabs& t : s.c.bar.tabCollections()) collections << toQString(t.folder->key) + (t.images == ImageList::Small ? "*" : "");
    QCOMPARE(collections, (QStringList{"Receivers_Phone", "Receivers_Pager", "Receivers_Mail", "Receivers_Popup",
                                       "Event_LogFile", "Event_SNMP*", "Event_CommPort*", "Event_SysLog*",
                                       "Event_SMTP*", "Event_SMS*", "Event_SNMPc", "Settings_Tele_Operator",
                                       "Settings_Mail_Server", "Settings_Modem", "Settings_SNMP_Agent*",
                                       "Settings_General", "LogFiles_Event", "LogFiles_Alarm", "LogFiles_WebLayout"}));

    QStringList groups;
    for (QPushButton* b : bar->groupButtons) groups << b->text();
    QCOMPARE(groups, (QStringList{"Receivers", "Support Groups", "Event Sources", "Settings", "Log Files"}));

    for (qsizetype g = 0; g < kBar.size(); ++g) {
      // For the first group this click falls on a group that is already open. It changes nothing,
      // and the list must show its folders all the same.
      QTest::mouseClick(bar->groupButtons[g], Qt::LeftButton);
      QStringList captions;
      for (const FolderSight& f : kBar[g].folders) captions << f.caption;
      QCOMPARE(itemTexts(bar->lstFolders), captions);
      for (qsizetype f = 0; f < kBar[g].folders.size(); ++f) {
        const FolderSight& sight = kBar[g].folders[f];
        QCOMPARE(bar->lstFolders->item(static_cast<int>(f))->data(Qt::UserRole + 1).toInt(), sight.icon);
        QVERIFY(!bar->lstFolders->item(static_cast<int>(f))->icon().isNull());
        clickItem(bar->lstFolders, static_cast<int>(f));
        QCOMPARE(s.c.bar.currentFolder()->caption(), sight.caption);
        // QVERIFY2 is used in place of QCOMPARE so that a failure names the folder and the tabs it
        // showed; inside two nested loops the line alone would not tell which one it was.
        QVERIFY2(tabSights(bar->tabRow) == sight.tabs, qPrintable(sight.caption + ": " + tabSights(bar->tabRow).join('|')));
      }
    }
  }

  void barRaisesTheNotificationsInOrder() {
    ProgramFolder folder;
    Shell s;
    QVERIFY(startOn(s, folder));
    QStringList notes;
    NavBar& nav = s.c.bar;
    // Each notification with what it names: groups by caption, folders by key, panes by their tab.
    const auto group = [](const GroupDef* g) { return toQString(g->caption); };
    const auto folderKey = [](const FolderDef* f) { return toQString(f->key); };
    // Connected after the start-up but before the window shows, so that the display of the first
    // pane, which happens on show, is the first notification to be recorded.
    connect(&nav, &NavBar::BeforeGroupChange, this, [&](const GroupDef* g) { notes << "BeforeGroupChange " + group(g); });
    connect(&nav, &NavBar::AfterGroupChange, this, [&](const GroupDef* g) { notes << "AfterGroupChange " + group(g); });
    connect(&nav, &NavBar::BeforeItemChange, this,
            [&](const FolderDef* f) { notes << "BeforeItemChange " + folderKey(f); });
    connect(&nav, &NavBar::BeforeTabChange, this, [&](const FolderDef* t, const PaneDef* from, const PaneDef* to) {
      notes << "BeforeTabChange " + folderKey(t) + "/" + toQString(from->tab) + "/" + toQString(to->tab);
    });
    connect(&nav, &NavBar::BeforeDisplayResultPane, this, [&](const GroupDef* g, const FolderDef* f) {
      notes << "BeforeDisplayResultPane " + group(g) + "/" + folderKey(f);
    });
    MainWindow& w = *s.window;
    NavigationBar* bar = w.outLookBar;
    // Clears the record, runs one action and returns what that action raised. A click raises its
    // notifications before it returns, so no waiting is needed here; only showing the window has a
    // wait of its own.
    auto step = [&](const std::function<void()>& act) {
      notes.clear();
      act();
      return notes;
    };

    // The action is a void function because QVERIFY leaves with a plain return. That return ends
    // the lambda alone: step() still hands back its notes and the comparison decides.
    QCOMPARE(step([&] {
               w.show();
               QVERIFY(QTest::qWaitForWindowExposed(&w, kWaitMs));
             }),
             QStringList{"BeforeDisplayResultPane Receivers/Receivers_Phone"});
    QCOMPARE(step([&] { QTest::mouseClick(bar->tabRow, Qt::LeftButton, {}, bar->tabRow->tabRect(1).center()); }),
             (QStringList{"BeforeTabChange Receivers_Phone/Mobile Originated/Dialup Access",
                          "BeforeDisplayResultPane Receivers/Receivers_Phone"}));
    // The same tab a second time raises nothing. A folder behaves differently: the click on the
    // current folder below raises BeforeItemChange and displays its pane again.
    QCOMPARE(step([&] { QTest::mouseClick(bar->tabRow, Qt::LeftButton, {}, bar->tabRow->tabRect(1).center()); }),
             QStringList{});
    QCOMPARE(step([&] { clickItem(bar->lstFolders, 0); }),
             (QStringList{"BeforeItemChange Receivers_Phone", "BeforeDisplayResultPane Receivers/Receivers_Phone"}));
    // Choosing a folder raises no BeforeTabChange, although another tab row comes up with it; that
    // notification belongs to a change of tab within a folder.
    QCOMPARE(step([&] { clickItem(bar->lstFolders, 1); }),
             (QStringList{"BeforeItemChange Receivers_Pager", "BeforeDisplayResultPane Receivers/Receivers_Pager"}));
    // Opening a group raises its two notifications first and then displays the pane of its first
    // folder, without a BeforeItemChange. A click on the group that is already open, below, raises
    // nothing.
    QCOMPARE(step([&] { QTest::mouseClick(bar->groupButtons[4], Qt::LeftButton); }),
             (QStringList{"BeforeGroupChange Log Files", "AfterGroupChange Log Files",
                          "BeforeDisplayResultPane Log Files/LogFiles_Event"}));
    QCOMPARE(step([&] { QTest::mouseClick(bar->groupButtons[4], Qt::LeftButton); }), QStringList{});
    // The log folders show their lower pane under the upper one.
    QCOMPARE(bar->upperPane->currentWidget()->objectName(), frmLogFilesEvent.qName());
    QVERIFY(bar->lowerPane->isVisible());
    QCOMPARE(bar->lowerPane->currentWidget()->objectName(), frmLogFilesEvent2.qName());
    // The tab last chosen stays the folder's current tab.
    QTest::mouseClick(bar->groupButtons[0], Qt::LeftButton);
    // The second tab of Phone was chosen near the start of this test, and two other folders were
    // shown since; index 1 proves that the choice is kept with the folder and not with the tab
    // row.
    clickItem(bar->lstFolders, 0);
    QCOMPARE(bar->tabRow->currentIndex(), 1);
  }

  // Every row of allPanes() has a factory, and a pane form is built by it the first time it is shown,
  // with its lower pane; none at the start-up before the window shows. Exit unloads them in the order
  // they were built.
  void paneFormsAreBuiltWhenFirstShown() {
    for (const PaneDef* def : allPanes()) QVERIFY2(def->make != nullptr, def->name.data());
    ProgramFolder folder;
    Shell s;
    auto loadedNames = [&s] {
      QStringList out;
      for (PaneForm* form : s.window->loadedPaneForms()) out << form->name();
      return out;
    };
    QVERIFY(startOn(s, folder));
    MainWindow& w = *s.window;
    QCOMPARE(loadedNames(), QStringList{});
    // find() only looks for a form that is there and gives null when it was not built; it is
    // load() that builds one, as the last check of this test uses it.
    QVERIFY(s.c.forms.find(&frmRecvPhoneDA) == nullptr);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, kWaitMs));
    QCOMPARE(loadedNames(), QStringList{currentName(s.c)});
    QCOMPARE(w.outLookBar->upperPane->currentWidget()->objectName(), currentName(s.c));

    // Every pane the bar reaches, group by group, folder by folder, tab by tab: each is built once, the
    // log panes with their lower pane, and shows its header title.
    NavBar& bar = s.c.bar;
    // Walks the bar's own model instead of clicking, so a group, folder or tab added later is
    // visited without a change here. A folder without tabs gives no NavTabs, and choosing the
    // folder is enough to build its pane.
    for (const NavGroup& g : bar.groups()) {
      bar.openGroup(*g.def);
      for (const NavFolder& f : g.folders) {
        bar.chooseFolder(*f.def);
        if (const NavTabs* tabs = NavBar::folderTabs(f))
          for (int t = 0; t < static_cast<int>(tabs->tabs.size()); ++t) bar.chooseTab(t);
      }
    }
    // Receivers was the first group to be built, so going back to it adds no form. The list taken
    // next is the full order of building, against which the unloading is compared.
    bar.openGroup(kReceiversGroup);
    const QStringList loaded = loadedNames();
    QStringList unloaded;
    // The name is copied into the lambda when connecting, because destroyed is emitted from
    // QObject's destructor, when the PaneForm part of the object no longer exists and name() could
    // not be called.
    for (PaneForm* form : w.loadedPaneForms())
      connect(form, &QObject::destroyed, this, [&unloaded, name = form->name()] { unloaded << name; });
    // 39 is the 34 panes that have a tab or folder of their own plus the five lower panes of the
    // log folders. The set comparison next to it would hide a form built twice; the count would
    // not.
    QCOMPARE(loaded.size(), 39);
    QCOMPARE(QSet<QString>(loaded.begin(), loaded.end()), QSet<QString>(kLoadOrder.begin(), kLoadOrder.end()));
    QCOMPARE(loaded.indexOf(frmLogFilesAlarm2.qName()), loaded.indexOf(frmLogFilesAlarm.qName()) + 1);
    QCOMPARE(w.loadedPaneForms().size(), 39);
    for (PaneForm* form : w.loadedPaneForms()) {
      // Checked in both directions: a lower log pane such as frmLogFilesEvent2 must have no
      // header, and a form with another kind of name must have one.
      QCOMPARE(form->txtHeader == nullptr, form->name().startsWith("frmLogFiles") && form->name().endsWith('2'));
      if (form->txtHeader != nullptr) QCOMPARE(form->txtHeader->text(), form->def().qTitle());
    }

    // File > Exit commits, unloads in the order built and then ends the program.
    SetUndoUpdateEnabled(s.c, true);
    // -1 cannot be a number of unloaded forms, so it would show that the program's end was never
    // reported.
    qsizetype unloadedAtEnd = -1;
    // Notes how many forms were already gone at the moment the program ended. The 39 expected
    // below proves that all were unloaded before the end and not along with it.
    s.onEnd = [&] { unloadedAtEnd = unloaded.size(); };
    w.mnuFileExit->trigger();
    QCOMPARE(unloaded, loaded);
    QCOMPARE(unloadedAtEnd, 39);
    QCOMPARE(s.ended, 1);
    QVERIFY(!s.c.commandEnabled(Console::Command::Undo));
    QVERIFY(w.loadedPaneForms().isEmpty());
    QVERIFY2(s.c.forms.load(frmRecvPhoneDA) == nullptr, "no pane is built again after the end");
  }

  // A descriptor names its folder and tab: the bar shows every folder with the tabs of its panes, and
  // every upper pane is reached through its own tab.
  void everyPaneHasItsPlaceInTheBar() {
    ProgramFolder folder;
    Shell s;
    QVERIFY(showOn(s, folder));
    for (const PaneDef* def : allPanes()) {
      // A lower pane comes up together with its upper pane and has no tab to be reached by.
      if (def->isLower()) continue;
      QVERIFY2(navigateTo(s.c, *def), def->name.data());
      QCOMPARE(s.c.helpContextId, def->helpId);
    }
    // 34 is the number of tabs in kBar plus one for each of the four folders without tabs: 30 and
    // 4.
    QCOMPARE(static_cast<int>(barPanes(allPanes()).size()), 34);
  }

  // Panes never shown have nothing to commit or undo: Undo aimed at one and the idle limit's end build
  // no pane.
  void panesNeverShownAreLeftAlone() {
    ProgramFolder folder;
    Shell s;
    QVERIFY(showOn(s, folder));
    QCOMPARE(s.window->loadedPaneForms().size(), 1);
    // Installed after the window shows, so that the first pane, which is built on show, is not
    // counted.
    BuiltCounter counter(s.window->outLookBar);
    // Set by hand, since no pane could have named itself here without having been built. The Undo
    // that follows has to notice that this form is not loaded, and must not load it in order to
    // undo.
    s.c.shell.EditForm = &frmSettingsGeneral;  // an Undo aimed at a pane never built
    s.window->mnuEditUndo->trigger();
    QVERIFY(EndConsole(s.c, Ending::Idle));
    QCOMPARE(counter.built, 0);
    QCOMPARE(s.ended, 1);
  }

  void closingTheWindowEndsLikeExit() {
    ProgramFolder folder;
    Shell s;
    QVERIFY(showOn(s, folder));
    MainWindow& w = *s.window;
    SetUndoUpdateEnabled(s.c, true);
    // close() is true only if the window accepted it, so a pending change neither holds the window
    // back nor asks a question.
    QVERIFY(w.close());
    // Exactly one end: closing the window and the ending it sets off must not each report one.
    QCOMPARE(s.ended, 1);
    QVERIFY(w.loadedPaneForms().isEmpty());
    QVERIFY(!s.c.commandEnabled(Console::Command::Update));
  }

  void toolTipsFollowTheSetting() {
    // Runs parallel to fields: entry i is the text for field i, 25 in each, so an entry has to be
    // added to both at the same place. The third, "Type only digits (ex. 0701234567)", belongs to
    // the phone number of frmRecvPhoneDA. A "*" at the end leaves the rest of the text open, as
    // matches() reads it.
    const QStringList expected = {
        "Receiver's Mail Address", "Primary SMTP Server", "Type only digits (ex. 0701234567)",
        "Begin with Country Code (ex. 46701234567)", "Type only digits (ex. 0746123456)",
        "Type only digits (ex. 074012345)", "ex. ,,,,111#", "ex. *", "IPv4 address (a.b.c.d) or Domain Name",
        "ex. *", "IPv4 address (a.b.c.d)", "Normally 161, but default here is 1616",
        "Requires a restart of the Service", "IPv4 address (a.b.c.d)", "Normally 162", "Normally public",
        "Requires a restart of the Service", "Normally 60 - 120 secs", "0 - 100 char", "0 - 800 char",
        "IPv4 address (a.b.c.d)", "Normally 162", "Normally public", "ex. Sweden - Telia", "ex. *",
    };
    const QStringList fields = {
        frmRecvMailSMTP.qName() + ".txtMailAddress", frmRecvMailSMTP.qName() + ".cboMailServer1",
        frmRecvPhoneDA.qName() + ".txtPhoneNumber", frmRecvPhoneMO.qName() + ".txtPhoneNumber",
        frmRecvPagerAlfa.qName() + ".txtPagerNumber", frmRecvPagerNum.qName() + ".txtPagerNumber",
        frmRecvPagerNum.qName() + ".txtSendCode", frmRecvPopupNetSend.qName() + ".txtWinAddress",
        frmSettingsMailSMTP.qName() + ".txtHostAddress", frmSettingsMailSMTP.qName() + ".txtSenderAddress",
        frmSettingsSnmpAgent.qName() + ".txtHostAddress", frmSettingsSnmpAgent.qName() + ".txtListeningPort",
        frmSettingsSnmpAgent.qName() + ".chkEnable", frmEventSnmpTrpSrv.qName() + ".txtHostAddress",
        frmEventSnmpTrpSrv.qName() + ".txtListeningPort", frmEventSnmpTrpSrv.qName() + ".txtCommunityName",
        frmEventSnmpTrpSrv.qName() + ".chkEnable", frmEventCheckInterval.qName() + ".sldChkInt",
        frmEventCheckInterval.qName() + ".txtSendNodeNameMaxChar",
        frmEventCheckInterval.qName() + ".txtSendMessageMaxChar", frmEventCheckInterval.qName() + ".txtTrapIpAddress",
        frmEventCheckInterval.qName() + ".txtTrapUdpPort", frmEventCheckInterval.qName() + ".txtTrapCommunity",
        "frmOperAdd.txtName", "frmRecvAdd.txtName",
    };
    // For "ex. *" the tip must begin with "ex. " and be longer than the five characters of the
    // pattern, so at least two characters have to follow; a bare "ex. " does not pass. Without a
    // "*" the texts must be equal.
    auto matches = [](const QString& tip, const QString& want) {
      return want.endsWith('*') ? tip.startsWith(want.chopped(1)) && tip.size() > want.size() : tip == want;
    };

    // Both stored values are tried because the fields are bound after the start-up: a field bound
    // while the tips are off must stay empty and still get its text when they are switched on
    // later.
    for (const bool stored : {true, false}) {
      ProgramFolder folder;
      QVERIFY(folder.ok());
      // Written before startOn(), since the start-up is what reads the setting. The database holds
      // true as -1.
      folder.sql(QString("UPDATE Settings_General SET ToolTipText = %1").arg(stored ? -1 : 0));
      Shell s;
      QVERIFY(startOn(s, folder));
      // The panes bind their fields when they are built, here after the start-up.
      QWidget pane;
      QList<QLineEdit*> edits;
      for (const QString& f : fields) {
        auto* edit = new QLineEdit(&pane);
        // The name is split at its first dot: "frmRecvPhoneDA.txtPhoneNumber" gives the form for
        // tipsOf() and the field for bindToolTip(). A line edit stands in for all controls, the
        // check boxes and the slider included, because only the tool tip of the widget is looked
        // at.
        QVERIFY(bindToolTip(s.c, tipsOf(f.section('.', 0, 0)), f.section('.', 1), edit));
        edits << edit;
      }
      // A field without an entry in the form's tips is not bound: bindToolTip() says false, and
      // the switching below must leave the tip it already has untouched.
      auto* other = new QLineEdit(&pane);
      other->setToolTip("own text");
      QVERIFY(!bindToolTip(s.c, frmRecvPhoneDA.tips, "txtName", other));

      auto check = [&](bool on) {
        for (qsizetype i = 0; i < edits.size(); ++i)
          QVERIFY2(on ? matches(edits[i]->toolTip(), expected[i]) : edits[i]->toolTip().isEmpty(),
                   qPrintable(fields[i] + ": " + edits[i]->toolTip()));
        QCOMPARE(other->toolTip(), QString("own text"));
      };
      check(stored);
      // Switches off and on again whatever the stored value was, so the texts must be kept apart
      // from the widgets; otherwise they could not come back after being cleared.
      s.c.toolTips.SetToolTipTexts(false);
      check(false);
      s.c.toolTips.SetToolTipTexts(true);
      check(true);
    }
  }

  void toolbarDispatchesByKey() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    QFile(folder.file("kestrova.chm")).open(QIODevice::WriteOnly);
    Shell s;
    QVERIFY(startOn(s, folder));
    MainWindow& w = *s.window;
    s.link.calls.clear();
    struct Case {
      QString key;
      QStringList linkCalls;
      int boxes;
      QStringList opened;
      bool undoAfter;  // Undo and Update were on before the click
    };
    // Service and Update leave Undo off, the others leave it on. The last three keys must do
    // nothing: "start" shows that the keys regard case, "Exit" that the toolbar cannot end the
    // program although the menu can, and "" is the key of a separator.
    const QList<Case> cases = {
        {"Start", {"Start"}, 0, {}, true},
        {"Pause", {"Pause"}, 0, {}, true},
        {"Service", {}, 0, {}, false},
        {"Undo", {}, 0, {}, true},
        {"Update", {}, 0, {}, false},
        {"Help", {}, 0, {folder.file("kestrova.chm")}, true},
        {"start", {}, 0, {}, true},
        {"Exit", {}, 0, {}, true},
        {"", {}, 0, {}, true},
    };
    // Service Control opens the service dialog modally; it is closed again once nothing runs in it.
    int serviceDialogs = 0;
    // Waits until the dialog's model is no longer busy before accepting it, so that it does not
    // close in the middle of a query. A dialog of another class, or one that stays busy past the
    // limit, is not counted, and the check for exactly one below fails.
    s.dialogs.answerModal([&](QDialog& d) {
      auto* dialog = qobject_cast<ServiceDialog*>(&d);
      if (dialog != nullptr && QTest::qWaitFor([&] { return !dialog->model().busy(); }, kWaitMs)) {
        ++serviceDialogs;
        dialog->accept();
      }
      return d.result();
    });
    for (const Case& c : cases) {
      s.link.calls.clear();
      s.dialogs.shown.clear();
      s.dialogs.opened.clear();
      // Switched on anew for each key, since Service and Update switch it off and the next case
      // would otherwise start from their result.
      SetUndoUpdateEnabled(s.c, true);
      w.toolBar1_ButtonClick(c.key);
      QVERIFY2(s.link.calls == c.linkCalls, qPrintable(c.key));
      QVERIFY2(s.dialogs.shown.size() == c.boxes, qPrintable(c.key));
      QVERIFY2(s.dialogs.opened == c.opened, qPrintable(c.key + ": " + s.dialogs.opened.join('|')));
      QVERIFY2(s.c.commandEnabled(Console::Command::Undo) == c.undoAfter, qPrintable(c.key));
      QVERIFY2(s.ended == 0, qPrintable(c.key));
    }
    QCOMPARE(serviceDialogs, 1);

    // The buttons follow the commands they stand for, and a click on one dispatches its key.
    s.c.setCommandEnabled(Console::Command::Start, true);
    QVERIFY(toolButton(w, "Start")->isEnabled() && w.mnuFileStart->isEnabled());
    QVERIFY(!toolButton(w, "Pause")->isEnabled() && !w.mnuFilePause->isEnabled());
    SetUndoUpdateEnabled(s.c, false);
    QVERIFY(!toolButton(w, "Undo")->isEnabled() && !toolButton(w, "Update")->isEnabled());
    s.link.calls.clear();
    toolButton(w, "Start")->trigger();
    QCOMPARE(s.link.calls, QStringList{"Start"});
  }

  void helpEntriesOpenTheInstalledFiles() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    QFile(folder.file("Kestrova.chm")).open(QIODevice::WriteOnly);  // the installation's spelling
    Shell s;
    QVERIFY(startOn(s, folder));
    MainWindow& w = *s.window;
    // The box names the file in the spelling the console asks for, in lower case, since there is
    // no file on disk whose spelling it could take.
    const auto missing = [&](const QString& name) {
      return QString::fromLatin1(kDocumentMissingText).arg(folder.file(name));
    };
    // Each entry opens its file; a file the folder lacks is named in a box and handed to no one.
    w.mnuHelpTopics->trigger();
    w.mnuHelpGettingStarted->trigger();
    w.mnuHelpReleaseNotice->trigger();
    w.mnuHelpWeb->trigger();
    // Two of the four entries have no file yet. They appear among the message texts and not here,
    // and they do not keep the entries after them from working.
    QCOMPARE(s.dialogs.opened, (QStringList{folder.file("Kestrova.chm"), "https://kestrova.example.org/"}));
    QCOMPARE(s.dialogs.messageTexts(), (QStringList{missing("kestrova.pdf"), missing("readme.txt")}));
    QCOMPARE(s.dialogs.shown[0].icon, DialogService::Icon::Information);
    QCOMPARE(s.dialogs.shown[0].title, QString("Kestrova"));
    QCOMPARE(s.c.shell.HelpFile, folder.file("Kestrova.chm"));

    s.dialogs.opened.clear();
    s.dialogs.shown.clear();
    QFile(folder.file("kestrova.pdf")).open(QIODevice::WriteOnly);
    // The release notice was missed as readme.txt above and must now be found as README.TXT: names
    // are matched without regard to case, and what is opened is the spelling on disk.
    QFile(folder.file("README.TXT")).open(QIODevice::WriteOnly);
    w.mnuHelpGettingStarted->trigger();
    w.mnuHelpReleaseNotice->trigger();
    QCOMPARE(s.dialogs.opened, (QStringList{folder.file("kestrova.pdf"), folder.file("README.TXT")}));
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  void moduleErrorCarriesTheStatusRows() {
    // No window and no database are needed here: the text is made from the status rows that the
    // Console itself keeps.
    ScriptedDialogs dialogs;
    NoServerLink link;
    Console c(dialogs, link);
    // The rows are numbered from 1 here and in the text of the box, while the panels of the window
    // are an array from 0.
    c.setStatusText(1, "Kestrova is Paused");
    c.setStatusText(2, ">> Starting in Progress <<");
    c.setStatusText(3, "1:15");
    ShowModuleError(c, "modGeneral_InitGroupsAndItems");
    QCOMPARE(dialogs.shown.size(), 1);
    QCOMPARE(dialogs.shown[0].icon, DialogService::Icon::Critical);
    QCOMPARE(dialogs.shown[0].title, QString("Kestrova"));
    QCOMPARE(dialogs.shown[0].text, QString("An Error Occured in Module: modGeneral_InitGroupsAndItems\r\n\r\n"
                                            "StatusRow(1): Kestrova is Paused\r\n"
                                            "StatusRow(2): >> Starting in Progress <<\r\n"
                                            "StatusRow(3): 1:15\r\n"));
  }

  void validateIpAddressCases() {
    struct Case {
      const char* name;
      QString text;
      bool invalid;
    };
    // The first three parts are limited to three characters, the last is judged by its value:
    // "0004" is 4 and passes. The cases with 30 digits guard that value against overflow: 29 zeros
    // and a 4 are still 4, while 30 nines exceed a 64-bit number and must not wrap to something
    // small. A text that begins with a letter or "@" passes whatever follows; one that begins with
    // a digit has to be a full address.
    const QList<Case> cases = {
        {"dotted address", "192.168.10.1", false},
        {"all addresses", "0.0.0.0", false},
        {"empty", "", true},
        {"three parts", "1.2.3", true},
        {"a dot after four parts", "1.2.3.4.", true},
        {"an empty part", "1..2.3", true},
        {"nothing before the first dot", ".1.2.3", true},
        {"nothing after the third dot", "1.2.3.", true},
        {"four characters before the first dot", "1234.1.1.1", true},
        {"four characters in the second part", "1.1234.1.1", true},
        {"four characters in the third part", "1.1.1234.1", true},
        {"a long last part counts by value", "1.2.3.0004", false},
        {"a 30-digit last part of value 4", "1.2.3." + QString(29, '0') + "4", false},
        {"a 30-digit last part above 255", "1.2.3." + QString(30, '9'), true},
        {"first part above 255", "256.1.1.1", true},
        {"second part above 255", "1.256.1.1", true},
        {"third part above 255", "1.1.256.1", true},
        {"last part above 255", "1.1.1.256", true},
        {"255 everywhere", "255.255.255.255", false},
        {"a host name beginning with a letter", "mail.example.org", false},
        {"anything beginning with a letter", "x y z", false},
        {"an at sign first", "@host", false},
        {"a host name beginning with a digit", "1mail", true},
        {"a letter after three dots", "1.2.3.a", true},
        {"a leading blank", " 1.2.3.4", true},
        {"a trailing blank", "1.2.3.4 ", true},
        {"a minus sign", "1.2.3.-4", true},
    };
    for (const Case& c : cases) {
      // Starts as the opposite of what is expected, so a call that leaves its output unwritten
      // fails instead of passing by chance.
      bool invalid = !c.invalid;
      ValidateIpAddress(c.text, invalid);
      QVERIFY2(invalid == c.invalid, c.name);
    }
  }

  void layoutRulesInTwips() {
    struct Case {
      const char* name;
      // The values are the inner width and height, then the outer width and height, then the
      // state. The limits apply to the outer size, which is why 2000 and 660 stand in the third
      // and fourth places.
      FormSize size;
      bool followsAll;  // height, status bar and icons follow too
    };
    // The two small sizes lie exactly on the limits, 2000 high and 660 wide, and still count as
    // too small; the full layout starts one twip above them.
    const QList<Case> cases = {
        {"normal window", {9600, 6800, 9720, 7500, WindowState::Normal}, true},
        {"maximised", {12000, 8000, 12000, 8600, WindowState::Maximized}, true},
        {"2000 twips high", {9600, 1400, 9720, 2000, WindowState::Normal}, false},
        {"660 twips wide", {540, 6800, 660, 7500, WindowState::Normal}, false},
        {"minimised", {9600, 6800, 9720, 7500, WindowState::Minimized}, false},
    };
    const MainLayout before = initialLayout();
    for (const Case& c : cases) {
      const MainLayout l = Form_Resize(c.size, before);
      QVERIFY2(l.bar.top == 600 && l.bar.left == 40, c.name);
      QVERIFY2(l.line1.width == c.size.ScaleWidth && l.line2.width == c.size.ScaleWidth, c.name);
      QVERIFY2(l.headerWidth == c.size.ScaleWidth, c.name);
      if (c.followsAll) {
        // For the normal window: the bar is 9600 - 40 = 9560 wide and 6800 - 1000 = 5800 high, the
        // icons start at 5800 + 710 = 6510, and the status bar at 6500 with a width of 9720 - 740
        // = 8980, which is taken from the outer width and not from the inner one.
        QVERIFY2(l.bar.width == c.size.ScaleWidth - 40 && l.bar.height == c.size.ScaleHeight - 1000, c.name);
        QVERIFY2(l.linkIcons.top == l.bar.height + 710 && l.linkIcons.left == 0, c.name);
        QVERIFY2(l.statusBar.top == l.bar.height + 700 && l.statusBar.width == c.size.Width - 740, c.name);
      } else {
        // In a window that is too small or minimised the bar takes the whole inner width, without
        // the 40 taken off, and keeps its former height. The icons and the status bar stay where
        // the layout passed in had them.
        QVERIFY2(l.bar.width == c.size.ScaleWidth && l.bar.height == before.bar.height, c.name);
        QVERIFY2(l.linkIcons == before.linkIcons && l.statusBar == before.statusBar, c.name);
      }
    }
  }

  void windowFollowsTheLayoutRules() {
    ProgramFolder folder;
    Shell s;
    QVERIFY(showOn(s, folder));
    MainWindow& w = *s.window;
    QWidget* client = w.centralWidget();

    // Normal size: the bar fills the client area from 600 twips down to 1000 above its bottom; the
    // status bar and the icons sit in the last 300 twips.
    w.resize(700, 520);
    QTRY_COMPARE(w.width(), 700);
    // At 15 twips to a pixel the 600 twips of the rule are 40 pixels.
    QCOMPARE(w.outLookBar->geometry().top(), 40);
    QVERIFY(qAbs(w.outLookBar->geometry().right() + 1 - client->width()) <= 1);
    // The bar starts at 600 and is 1000 lower than the client area, so it ends 400 twips above the
    // bottom: 400 / 15 = 26.7, rounded to 27 pixels. The + 1 is there because QRect::bottom() is
    // the last row inside the rectangle, and one pixel of difference is left for rounding.
    QVERIFY(qAbs(w.outLookBar->geometry().bottom() + 1 - (client->height() - 27)) <= 1);
    QVERIFY(qAbs(w.statusBar->geometry().bottom() + 1 - client->height()) <= 1);
    QCOMPARE(w.imgSend->geometry(), w.imgRecv->geometry());
    QCOMPARE(w.fraLine1->width(), client->width());
    // Kept as the reference for the sizes below, in which these parts must not move.
    const QRect barBefore = w.outLookBar->geometry(), statusBefore = w.statusBar->geometry(),
                iconsBefore = w.imgSend->geometry();

    struct Shrink {
      const char* name;
      QSize size;
    };
    // 120 pixels are 1800 twips and 40 pixels are 600, so each of the two falls under one limit
    // while its other side stays large.
    for (const Shrink& sh : {Shrink{"below 2001 twips high", {700, 120}}, Shrink{"below 661 twips wide", {40, 520}}}) {
      w.resize(sh.size);
      QTRY_VERIFY2(w.size() == sh.size, sh.name);
      // Checks the premise with the frame included, since the limits are for the outer size: a
      // thick frame could lift a small window over them, and the checks below would then test the
      // wrong rule.
      QVERIFY2(toTwips(w.frameGeometry().height()) <= 2000 || toTwips(w.frameGeometry().width()) <= 660, sh.name);
      const QRect bar = w.outLookBar->geometry();
      // The left edge of 40 twips is 2.7 pixels, rounded to 3, and the width is the whole client
      // area as in the rule for small windows.
      QVERIFY2(bar.top() == 40 && bar.left() == 3 && bar.width() == client->width(), sh.name);
      QVERIFY2(bar.height() == barBefore.height(), sh.name);
      QVERIFY2(w.statusBar->geometry() == statusBefore && w.imgSend->geometry() == iconsBefore, sh.name);
      // Back to the normal size after each turn, so that the second one starts from the same
      // layout and the way back from a small window is tested as well.
      w.resize(700, 520);
      QTRY_COMPARE(w.outLookBar->geometry(), barBefore);
    }

    w.setWindowState(Qt::WindowMinimized);
    // A new size while minimised must not reach the layout: the bar and the status bar keep what
    // they had before.
    w.resize(800, 600);
    QVERIFY(w.isMinimized());
    QCOMPARE(w.outLookBar->geometry().height(), barBefore.height());
    QCOMPARE(w.statusBar->geometry(), statusBefore);

    // Maximised, every pane header is as wide as the client area, "Log File - Internal" too.
    w.setWindowState(Qt::WindowMaximized);
    QTRY_VERIFY(w.width() > 700);
    QVERIFY(qAbs(w.statusBar->geometry().bottom() + 1 - client->height()) <= 1);
    for (PaneForm* form : w.loadedPaneForms()) {
      // Lower panes have no header to measure.
      if (form->txtHeader == nullptr) continue;
      QVERIFY2(form->txtHeader->width() == client->width(), qPrintable(form->name()));
    }
  }

  void aboutBoxShowsTheVersion() {
    ProgramFolder folder;
    Shell s;
    QVERIFY(startOn(s, folder));
    AboutBox about(s.c);
    QCOMPARE(about.windowTitle(), QString("About Kestrova"));
    QCOMPARE(about.lblRow1->text(), QString("Kestrova, ver. 9.02"));
    QCOMPARE(about.cmdDone->text(), QString("&Done"));
    QVERIFY(about.cmdDone->isDefault());
    for (QLabel* row : about.lblRows) QVERIFY(row != nullptr);
    // Switched on first, so that finding Undo off inside the box shows that opening the box did
    // it.
    SetUndoUpdateEnabled(s.c, true);

    // Help > About opens it modally; Undo and Update are off while it is up.
    bool seen = false;
    // Runs while the box is up. What it looks like has to be noted before the click on Done,
    // because the state of the commands is to be seen with the box still open.
    s.dialogs.answerModal([&](QDialog& d) {
      auto* box = dynamic_cast<AboutBox*>(&d);
      seen = box != nullptr && box->lblRow1->text() == "Kestrova, ver. 9.02" &&
             !s.c.commandEnabled(Console::Command::Undo);
      if (box != nullptr) box->cmdDone->click();
      return d.result();
    });
    s.window->mnuHelpAbout->trigger();
    QVERIFY(seen);
  }

  void startupMessageShowsBeforeTheWindowAndThePoll() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    Shell s;
    // The window is made without being loaded, so that the answer to the dialog is in place before
    // Form_Load() opens it from within.
    MainWindow& w = s.make();
    QString seen;
    s.dialogs.answerModal([&](QDialog& d) {
      auto* message = dynamic_cast<StartupMessage*>(&d);
      if (message == nullptr) return d.result();
      // Collects the texts, the default button, the tick, the window's visibility and the link's
      // calls into one line, compared after the start-up. Nothing follows the last "|" in the
      // expected text, since the link must not have been used while the dialog is up.
      seen = message->windowTitle() + "|" + message->txtInfo->toPlainText() + "|" + message->txtInfo2->toPlainText() +
             "|" + message->cmdReadPdf->text() + "|" + message->chkNotShowMessage->text() + "|" +
             message->cmdContinue->text() + "|" + (message->cmdReadPdf->isDefault() ? "default" : "-") + "|" +
             (message->chkNotShowMessage->isChecked() ? "ticked" : "unticked") + "|" +
             (w.isVisible() ? "window" : "no window") + "|" + s.link.calls.join(',');
      message->cmdContinue->click();
      return d.result();
    });
    QCOMPARE(w.Form_Load(folder.path()), MainWindow::StartUp::Run);
    QCOMPARE(seen, QString("Information|"
                           "The Getting Started PDF provides a quick tutorial (only 10 pages) of \n"
                           "common Kestrova features. It includes detailed examples for the most \n"
                           "frequently asked questions.\n|"
                           "We strongly recommend that you print the Getting Started document \n"
                           "and read it before using Kestrova.\n|"
                           "&Read Getting Started PDF Now...|Do not show this dialog again|&Continue|default|"
                           "unticked|no window|"));
    QCOMPARE(s.link.calls, (QStringList{"open", "GetServerInfo", "startTimer"}));
    // Continue was clicked without the tick, so the message stays on for the next start.
    QCOMPARE(folder.sql("SELECT StartupMessage FROM Settings_General"), QString("-1"));
  }

  void startupMessageContinue() {
    struct Case {
      const char* name;
      bool ticked;
      bool held;  // Settings_General locked by a second connection
      QString startupMessage;
      int boxes;
    };
    const QList<Case> cases = {
        {"ticked clears the setting alone", true, false, "0", 0},
        {"unticked writes nothing", false, false, "-1", 0},
        {"ticked on a locked table reports and keeps the setting", true, true, "-1", 1},
    };
    for (const Case& c : cases) {
      ProgramFolder folder;
      QVERIFY(folder.ok());
      Shell s;
      s.c.shell.AppPath = folder.path();
      QVERIFY(openDatabase(s.c).ok());
      // Keeps the locked case short: the write gives up after 100 ms instead of waiting out the
      // connection's own limit.
      s.c.db.setBusyTimeout(100);
      StartupMessage message(s.c);
      message.show();
      // Another connection changes a different column while the dialog is open. If Continue wrote
      // back a whole row it had read earlier, this 7 would be lost; the check at the end proves
      // that only its own column is written.
      folder.sql("UPDATE Settings_General SET LogIndexEvent = 7");
      const QString row = folder.sql("SELECT * FROM Settings_General");
      std::unique_ptr<HeldDatabase> held;
      // Taken after the change and the snapshot above, which need the database free, and released
      // right after the click, before the queries that check the result.
      if (c.held) {
        held = std::make_unique<HeldDatabase>(folder.database());
        QVERIFY2(held->held(), c.name);
      }
      message.chkNotShowMessage->setChecked(c.ticked);
      QTest::mouseClick(message.cmdContinue, Qt::LeftButton);
      held.reset();
      // The dialog closes as accepted even when its write failed: the error is reported in a box,
      // but it does not keep the user from the console.
      QVERIFY2(!message.isVisible() && message.result() == QDialog::Accepted, c.name);
      QVERIFY2(s.dialogs.shown.size() == c.boxes, c.name);
      if (c.boxes > 0)
        QCOMPARE(s.dialogs.shown[0].text, "An Error Occured in Module: frmStartupMessage_cmdContinue_Click\r\n\r\n" +
                                              statusRowsText(s.c));
      QVERIFY2(folder.sql("SELECT StartupMessage FROM Settings_General") == c.startupMessage, c.name);
      QVERIFY2(folder.sql("SELECT LogIndexEvent FROM Settings_General") == "7", c.name);
      // Where the setting was not to change, the whole row must equal the snapshot, not just this
      // one column.
      if (c.startupMessage == "-1") QVERIFY2(folder.sql("SELECT * FROM Settings_General") == row, c.name);
    }
  }

  void startupMessageOpensThePdfAndStays() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    Shell s;
    s.c.shell.AppPath = folder.path();
    StartupMessage message(s.c);
    message.show();
    // Without the document a box names it; the dialog stays.
    QTest::mouseClick(message.cmdReadPdf, Qt::LeftButton);
    QVERIFY(s.dialogs.opened.isEmpty());
    QCOMPARE(s.dialogs.messageTexts(), QStringList{QString::fromLatin1(kDocumentMissingText).arg(folder.file("kestrova.pdf"))});
    QVERIFY(message.isVisible());
    s.dialogs.shown.clear();
    QFile(folder.file("kestrova.pdf")).open(QIODevice::WriteOnly);
    QTest::mouseClick(message.cmdReadPdf, Qt::LeftButton);
    QCOMPARE(s.dialogs.opened, QStringList{folder.file("kestrova.pdf")});
    QVERIFY(message.isVisible());
    QVERIFY(s.dialogs.shown.isEmpty());
    // Closed by its frame, it writes nothing.
    message.chkNotShowMessage->setChecked(true);
    message.close();
    QCOMPARE(folder.sql("SELECT StartupMessage FROM Settings_General"), QString("-1"));
  }
};

}  // namespace kestrova

// Makes the main function with a QApplication and runs the slots of the class. The include after
// it brings in what moc generates for a Q_OBJECT class that is defined in a source file.
QTEST_MAIN(kestrova::ConsoleWindowTest)
#include "window_test.moc"
