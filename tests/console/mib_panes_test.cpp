// The MIB compile list, the trap definition tree and the trap action dialog on program folders made by
// KestrovaDb, with scripted dialogs: the list's edits of names.txt and the editor opener, the tree's
// order, grouping and menu, the Skip setting with Undo beside an outside change of the same row, the
// dialog's grid, greying, storing and description viewer; and end to end, a fixture compiled through
// the pane and its action set in the dialog, turned into events by a running KestrovaSrv for traps
// that snmptrap sends on 127.0.0.1.
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QtTest>

#include "console/console_fixture.h"
#include "console/loopback.h"
#include "console/shell/navigation_bar.h"
#include "console/sources/mib_compile_dialog.h"
#include "console/sources/mib_compile_pane.h"
#include "console/mib/mib_files.h"
#include "console/mib/mib_parser.h"
#include "console/sources/trap_action_dialog.h"
#include "console/sources/trap_action_pane.h"
#include "support/net_snmp.h"
#include "support/test_paths.h"

namespace kestrova {
namespace {

// Fixtures are read from the source tree and copied into the program folder of each run, so
// compiling or editing there leaves them as they are.
const QString kFixtures = QString::fromStdString(testSourceDir()) + "/tests/console/mib_panes_fixtures";

// A file that cannot be opened reads as "<missing>" and not as empty bytes, so a comparison with
// an expected text fails and names the cause in its output.
QByteArray readBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Opened without the Text flag, so CR LF and a lone LF reach the file as given. The tests of
// names.txt compare bytes and depend on that.
bool writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Makes an SQL text literal, doubling each apostrophe: it's becomes 'it''s'. A null QString comes
// out as '' and not as NULL, which is why trapRow tests for null before it calls this.
QString quoted(const QString& text) { return "'" + QString(text).replace("'", "''") + "'"; }

// A console with every pane, on a folder with the MIB files it brings.
struct MibShell : ConsoleShell {
  // The MIB files the console brings installed, then `more` run; the console shown.
  bool start(const QString& more = {}) {
    // The steps run left to right and stop at the first that fails, so the MIB files are in the
    // folder before any pane is shown and reads it.
    return folder.ok() && installMibFiles(folder.path()).ok() && ConsoleShell::start(more);
  }
  QString mib(const QString& name) const { return QDir(mibFolder(folder.path())).filePath(name); }

  // Shows a tab of "SNMP Trap" as the operator reaches it.
  template <typename Pane>
  Pane* show(const PaneDef& def) {
    // Goes through the navigation bar and does not create the pane directly, so the pane gets the
    // same start-up as in use. The result is null when the form was not made or is of another
    // class than Pane; callers check it before use.
    c.bar.openGroup(kEventSourcesGroup);
    c.bar.chooseFolder(Event_SNMP);
    // Which tab holds the form is found by trying up to three of them. The test on CurrentForm
    // comes before each choice, so a tab already showing is not chosen again.
    for (int tab = 0; tab < 3 && c.shell.CurrentForm != &def; ++tab) c.bar.chooseTab(tab);
    return dynamic_cast<Pane*>(c.forms.find(&def));
  }
  MibCompilePane* compileList() { return show<MibCompilePane>(frmEventSnmpMibCompile); }
  TrapActionPane* trapTree() { return show<TrapActionPane>(frmEventSnmpTrapAction); }
};

// Selects the entry of a list whose text is `text` (none for an empty text).
void select(QListWidget* list, const QString& text) {
  // Both the selection and the current row are reset first, so that nothing picked for an earlier
  // case is left when `text` is empty.
  list->clearSelection();
  list->setCurrentRow(-1);
  if (text.isEmpty()) return;
  const auto found = list->findItems(text, Qt::MatchExactly);
  // A failed check in a helper returns from the helper alone: the failure is recorded, and the
  // calling test goes on with nothing selected.
  QVERIFY2(!found.isEmpty(), qPrintable(text));
  list->setCurrentItem(found.front());
}

// The names come in a fixed order, Add, Remove, Up, Down, Compile, whatever was enabled first, so
// a test can compare one text. Compile is a button and not an action of the tool bars, hence its
// own line.
QString enabledButtons(const MibCompilePane* p) {
  QStringList on;
  for (const QAction* a : {p->btnAdd, p->btnRemove, p->btnUp, p->btnDown})
    if (a->isEnabled()) on << a->objectName();
  if (p->cmdCompile->isEnabled()) on << "Compile";
  return on.join(',');
}

// An SQL insert of a trap definition: its variables in Var01.. (the rest a single blank).
QString trapRow(const QString& oid, const QString& enterprise, const QString& name, const QStringList& vars = {},
                const QString& more = {}) {
  // LogEvent goes in as -1, so a trap made here starts with its event logged. The statement ends
  // in a semicolon, which lets tests join several rows with + and put further SQL in `more`, run
  // right after this insert.
  QString columns = "TrapOid, EnterpriseOid, EnterpriseName, TrapName, TrapNumber, TrapDescription, LogEvent, "
                    "Priority, NodeName, Message";
  QString values = QStringLiteral("%1, '1.3.6.1.4.1.9', %2, %3, '1', 'desc', -1, '4 - Warning', '$A', 'stored'")
                       .arg(quoted(oid), quoted(enterprise), quoted(name));
  for (int n = 1; n <= 20; ++n) {
    // The number is padded to two digits: 1 gives Var01 and 20 gives Var20.
    columns += QStringLiteral(", Var%1").arg(n, 2, 10, QLatin1Char('0'));
    // Three kinds of emptiness can be stored: a null QString gives NULL, an empty one gives '',
    // and a position past the end of `vars` gives a single blank. The grid test relies on the last
    // two being different.
    values += ", " + (n <= vars.size() ? (vars[n - 1].isNull() ? QStringLiteral("NULL") : quoted(vars[n - 1])) : QStringLiteral("' '"));
  }
  // The two-argument form of arg() fills both places in one pass, so a percent sign followed by a
  // digit inside the values is not taken for a place to fill.
  return QStringLiteral("INSERT INTO Event_SNMP_MibTrap (%1) VALUES (%2);").arg(columns, values) + more;
}

QString enterpriseRow(const QString& oid, const QString& name) {
  return QStringLiteral("INSERT INTO Event_SNMP_MibEnterprise (EnterpriseOid, EnterpriseName) VALUES (%1, %2);")
      .arg(quoted(oid), quoted(name));
}

// The tree as "enterprise[trap,trap]" texts joined by "|".
QString treeText(const QTreeWidget* tree) {
  // Reads the top level and one level below it, in the order shown. An enterprise without traps
  // appears as "empty[]", so a node that should have none can be checked as well.
  QStringList out;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* e = tree->topLevelItem(i);
    QStringList traps;
    for (int k = 0; k < e->childCount(); ++k) traps << e->child(k)->text(0);
    out << e->text(0) + "[" + traps.join(',') + "]";
  }
  return out.join('|');
}

// Null when either index is out of range, since topLevelItem() and child() both return null then.
// Callers that use the result at once rely on the rows they inserted.
QTreeWidgetItem* trapNode(const QTreeWidget* tree, int enterprise, int trap) {
  QTreeWidgetItem* e = tree->topLevelItem(enterprise);
  return e == nullptr ? nullptr : e->child(trap);
}

// The grid's rows as "name=value" (empty rows "="), joined by "|".
QString gridText(const QTableWidget* grid) {
  QStringList out;
  for (int r = 0; r < grid->rowCount(); ++r) {
    // A cell that has no item and a cell with an empty text read the same, so the tests do not
    // depend on how the grid represents an empty row.
    auto cell = [&](int c) { return grid->item(r, c) == nullptr ? QString() : grid->item(r, c)->text(); };
    out << cell(0) + "=" + cell(1);
  }
  return out.join('|');
}

// For n = 3 this is "=|=|=": one bar fewer than rows, so a caller puts its own "|" between this
// and the rows before or after.
QString emptyRows(int n) { return QStringList(n, "=").join('|'); }

// A net-snmp tool with configuration and state folders of its own; its exit code.
int runSnmp(const QString& program, const QStringList& args, const QString& stateDir) {
  // Waits for the tool to finish and returns -1 on a timeout, a crash or a failed start, so that a
  // comparison with 0 covers these as well as an error code of the tool itself.
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const std::string& entry : netSnmpEnv(stateDir.toStdString())) {
    // Split at the first equals sign only, so a value that contains one stays whole.
    const auto equals = entry.find('=');
    env.insert(QString::fromStdString(entry.substr(0, equals)), QString::fromStdString(entry.substr(equals + 1)));
  }
  // Set after the loop, so it holds even if the entries above, or the environment of the test run,
  // bring a value of their own.
  env.insert("MIBDIRS", "");
  p.setProcessEnvironment(env);
  p.start(program, args);
  if (!p.waitForFinished(kWaitMs)) return -1;
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace

// Each test makes its own MibShell, and with it its own program folder and console, so no rows or
// lists pass from one test to another. Within a test, the shell must outlive the dialogs and
// compilation runs that are built on its console.
class MibPanesTest : public QObject {
  Q_OBJECT

 private slots:
  // ---- The compile list ----

  void editsOfTheCompileList() {
    // `selected` is the entry picked in the compile list and `chosen` the one picked in the folder
    // list, empty for none. `message` is the one message box expected, and `selectedAfter` the
    // entry left selected in the compile list.
    struct Case {
      const char* name;
      QByteArray names;  // "<none>": no names.txt
      CompileListEdit edit;
      QString selected, chosen;
      QByteArray after;  // empty: byte-identical
      QString message, selectedAfter;
    };
    const QByteArray base = "STANDARD.MIB\r\nB.mib\r\nZ.mib\r\n";
    const QByteArray lfBase = "standard.mib\nB.mib\nZ.mib\n";  // rewritten it would gain CR LF
    const QString firstText = "The standard.mib shall be compiled first.";
    const Case cases[] = {
        {"Add without names.txt creates it with the file alone", "<none>", CompileListEdit::Add, "", "Z.mib",
         "Z.mib\r\n", "", "Z.mib"},
        {"Add of a file listed in another case changes nothing", "STANDARD.MIB\r\nz.MIB\r\n", CompileListEdit::Add, "",
         "Z.mib", "", "", ""},
        {"Add goes right after the selected entry", base, CompileListEdit::Add, "STANDARD.MIB", "A.MIB",
         "STANDARD.MIB\r\nA.MIB\r\nB.mib\r\nZ.mib\r\n", "", "A.MIB"},
        {"Add without a selection goes to the end", base, CompileListEdit::Add, "", "A.MIB",
         "STANDARD.MIB\r\nB.mib\r\nZ.mib\r\nA.MIB\r\n", "", "A.MIB"},
        {"Remove takes the entry out and leaves none selected", base, CompileListEdit::Remove, "B.mib", "",
         "STANDARD.MIB\r\nZ.mib\r\n", "", ""},
        {"Remove refuses standard.mib in any case", lfBase, CompileListEdit::Remove, "standard.mib", "", "",
         "The standard.mib can not be removed.", "standard.mib"},
        {"Down refuses standard.mib", lfBase, CompileListEdit::Down, "standard.mib", "", "", firstText, "standard.mib"},
        {"Up refuses to pass standard.mib", lfBase, CompileListEdit::Up, "B.mib", "", "", firstText, "B.mib"},
        {"Down exchanges the entry with the next", base, CompileListEdit::Down, "B.mib", "",
         "STANDARD.MIB\r\nZ.mib\r\nB.mib\r\n", "", "B.mib"},
        {"Up exchanges the entry with the one above", base, CompileListEdit::Up, "Z.mib", "",
         "STANDARD.MIB\r\nZ.mib\r\nB.mib\r\n", "", "Z.mib"},
    };
    // One shell serves all cases: each rewrites or removes names.txt and has the pane read it
    // again, so the order of the cases does not matter.
    MibShell s;
    QVERIFY(s.start());
    // The two last names are there to be left out of the folder list: one has another ending, and
    // the other has ".mib" only in the middle. STANDARD.MIB is not written here because start()
    // has already installed it.
    for (const char* f : {"A.MIB", "B.mib", "Z.mib", "c.txt", "d.mib.bak"}) QVERIFY(writeBytes(s.mib(f), "--\r\n"));
    for (const Case& c : cases) {
      const QString names = s.mib("names.txt");
      if (c.names == "<none>") QFile::remove(names);
      else QVERIFY(writeBytes(names, c.names));
      MibCompilePane* pane = s.compileList();
      QVERIFY2(pane != nullptr, c.name);
      // From the second case on, the pane may already be the current form, and its list would
      // still be that of the case before. Starting it up again makes it read the names.txt just
      // written.
      pane->FormStartUp();
      // Files in any case of ".mib", nothing else.
      QCOMPARE(listed(pane->lbxMibFileList), QStringList({"A.MIB", "B.mib", "STANDARD.MIB", "Z.mib"}));
      select(pane->lbxMibCompileList, c.selected);
      select(pane->lbxMibFileList, c.chosen);
      // Cleared after the selections and right before the press, so the messages compared below
      // come from the edit alone.
      s.dialogs.shown.clear();
      QAction* button = c.edit == CompileListEdit::Add ? pane->btnAdd
                        : c.edit == CompileListEdit::Remove ? pane->btnRemove
                        : c.edit == CompileListEdit::Up     ? pane->btnUp
                                                            : pane->btnDown;
      // A refused edit must come with an enabled button. trigger() does nothing on a disabled
      // action, so without this check a greyed button would also leave names.txt unchanged, and
      // only the message would tell the two apart.
      QVERIFY2(button->isEnabled(), c.name);
      button->trigger();
      const QByteArray expected = c.after.isEmpty() ? c.names : c.after;
      QVERIFY2(readBytes(names) == expected, qPrintable(QString(c.name) + ": " + readBytes(names)));
      // Holds for the refused edits too: no temporary file may be left beside the list.
      QVERIFY2(!QFile::exists(s.mib("names.tmp")), c.name);
      QCOMPARE(s.dialogs.messageTexts(), c.message.isEmpty() ? QStringList() : QStringList{c.message});
      const auto picked = pane->lbxMibCompileList->selectedItems();
      QVERIFY2((picked.isEmpty() ? QString() : picked.front()->text()) == c.selectedAfter, c.name);
      // Both tool bars must be usable again after each edit, carried out or refused, or the
      // operator could not make the next one.
      QCOMPARE(pane->tbrRightLeft->isEnabled() && pane->tbrUpDown->isEnabled(), true);
    }
  }

  void buttonsFollowTheListsAndUpKeepsALongList() {
    MibShell s;
    QVERIFY(s.start());
    // Removed before the pane is first shown, so it starts with an empty compile list and nothing
    // selected in either list; no button may be enabled then.
    QFile::remove(s.mib("names.txt"));
    MibCompilePane* pane = s.compileList();
    QVERIFY(pane != nullptr);
    QVERIFY(pane->lbxMibCompileList->count() == 0);
    QCOMPARE(enabledButtons(pane), QString());
    select(pane->lbxMibFileList, "STANDARD.MIB");
    QCOMPARE(enabledButtons(pane), QString("Add"));

    QByteArray text = "STANDARD.MIB\r\n";
    // Gives 249 numbered entries after STANDARD.MIB, 250 in all, and the number of an entry is
    // also its row: m001.mib is in row 1 and m249.mib in row 249, the last.
    for (int i = 1; i < 250; ++i) text += QStringLiteral("m%1.mib\r\n").arg(i, 3, 10, QLatin1Char('0')).toLatin1();
    QVERIFY(writeBytes(s.mib("names.txt"), text));
    pane->FormStartUp();
    QCOMPARE(pane->lbxMibCompileList->count(), 250);
    // With an entry still picked in the folder list, Add would be enabled too and the texts below
    // would not match.
    pane->lbxMibFileList->clearSelection();
    select(pane->lbxMibCompileList, "m001.mib");
    // Up is enabled in row 1 although the entry above is STANDARD.MIB: the refusal to pass it
    // comes as a message on the press, not as a greyed button. Down is greyed on the last entry,
    // as the next check shows.
    QCOMPARE(enabledButtons(pane), QString("Remove,Up,Down,Compile"));
    select(pane->lbxMibCompileList, "m249.mib");
    QCOMPARE(enabledButtons(pane), QString("Remove,Up,Compile"));
    pane->btnUp->trigger();
    // Only the last two lines may change places; comparing the whole file shows that the other 248
    // were written back unchanged and in order.
    QByteArray expected = text;
    expected.replace("m248.mib\r\nm249.mib\r\n", "m249.mib\r\nm248.mib\r\n");
    QCOMPARE(readBytes(s.mib("names.txt")), expected);
    QCOMPARE(pane->lbxMibCompileList->currentItem()->text(), QString("m249.mib"));
    QCOMPARE(pane->lbxMibCompileList->currentRow(), 248);
  }

  // Edit hands the editor <mibfiles>/<name> as one argument, only for a bare file name.
  void editOpensOnlyBareFileNamesOfTheFolder() {
    MibShell s;
    QVERIFY(s.start());
    QVERIFY(writeBytes(s.mib("names.txt"), "STANDARD.MIB\r\na b;c.mib\r\n../x.mib\r\n-x.mib\r\n.\r\n\r\n"));
    MibCompilePane* pane = s.compileList();
    QVERIFY(pane != nullptr);
    struct Case {
      const char* entry;
      bool opens;
      const char* message;
    };
    const Case cases[] = {
        {"a b;c.mib", true, nullptr},
        {"../x.mib", false, "\"../x.mib\" is not the name of a file in the folder mibfiles."},
        // Listed and in the folder, but a name the opener could take for an option.
        {"-x.mib", false, "\"-x.mib\" is not opened: a name beginning with \"-\" is not opened."},
        {".", false, "\".\" is not the name of a file in the folder mibfiles."},
        {"", false, "Select a MIB file to edit."},
    };
    // The file exists, so the refusal of "-x.mib" is due to its name and not to a missing file.
    QVERIFY(writeBytes(s.mib("-x.mib"), "X-MIB DEFINITIONS ::= BEGIN\nEND\n"));
    for (const Case& c : cases) {
      s.dialogs.shown.clear();
      s.dialogs.opened.clear();
      pane->lbxMibCompileList->clearSelection();
      // For the empty entry nothing is selected, though the row of the case before stays the
      // list's current one, because clearSelection() does not move it. The message expected there
      // therefore needs the pane to go by the selection and not by the current row.
      if (*c.entry != 0) select(pane->lbxMibCompileList, c.entry);
      pane->mnuMibCompileProperties->trigger();
      // Both records are compared in each case: an entry that opens shows no message, and a
      // refused one hands nothing to the editor. The null message of the first case is not read,
      // as its branch is the one that opens.
      QCOMPARE(s.dialogs.opened, c.opens ? QStringList{s.mib(c.entry)} : QStringList());
      QCOMPARE(s.dialogs.messageTexts(), c.opens ? QStringList() : QStringList{c.message});
    }
    s.dialogs.opened.clear();
    select(pane->lbxMibFileList, "STANDARD.MIB");
    pane->mnuMibFileProperties->trigger();
    // The error button opens compile.err from the same folder through the same opener, so it
    // follows STANDARD.MIB in the list of opened files.
    pane->cmdLookUpError_Click();
    QCOMPARE(s.dialogs.opened, QStringList({s.mib("STANDARD.MIB"), s.mib("compile.err")}));

    // A right press opens the menu and keeps the selection as it was.
    select(pane->lbxMibCompileList, "a b;c.mib");
    QListWidget* list = pane->lbxMibCompileList;
    // Pressed on row 0, STANDARD.MIB, while "a b;c.mib" is selected: a press that moved the
    // selection would make the menu act on another file than the one picked.
    QTest::mousePress(list->viewport(), Qt::RightButton, {}, list->visualItemRect(list->item(0)).center());
    QTRY_VERIFY(pane->mnuMibCompileInfo->isVisible());
    pane->mnuMibCompileInfo->hide();
    QCOMPARE(list->currentItem()->text(), QString("a b;c.mib"));
    // And the menu key, at the entry selected.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(0, 0), list->mapToGlobal(QPoint(0, 0)));
    QCoreApplication::sendEvent(list, &key);
    QTRY_VERIFY(pane->mnuMibCompileInfo->isVisible());
    pane->mnuMibCompileInfo->hide();
  }

  // Two modules that import from each other compile in either order, each trap with its variables.
  void modulesThatImportEachOtherCompileInEitherOrder() {
    // The rows as the query below returns them, sorted by OID. The second trap has an OID under
    // 4747.2, yet its enterprise is named mutualA, and its variable comes from the other module.
    // Both orders of the list are held against this one text, so the result may not depend on the
    // order.
    const QString smiV1 =
        "1.3.6.1.4.1.4747.0.1|mutualA|mutualAPortDown|1.3.6.1.4.1.4747.1.1 mutualAPort INTEGER (1..64) |"
        "1.3.6.1.4.1.4747.2.1 mutualBStatus DisplayString \n"
        "1.3.6.1.4.1.4747.2.0.3|mutualA|mutualBAlarm|1.3.6.1.4.1.4747.1.1 mutualAPort INTEGER (1..64) |";
    const QString smiV2 =  // each module with its identity, the second under the first's
        "1.3.6.1.4.1.4848.0.1|ringOne|ringOneRaised|1.3.6.1.4.1.4848.1 ringOneLevel INTEGER (0..9) |"
        "1.3.6.1.4.1.4848.2.1 ringTwoLabel DisplayString \n"
        "1.3.6.1.4.1.4848.2.0.3|ringOne|ringTwoCleared|1.3.6.1.4.1.4848.1 ringOneLevel INTEGER (0..9) |";
    struct Case {
      const char* name;
      QStringList order;
      QString traps;  // the last Var02 a blank, trimmed away
    };
    const Case cases[] = {
        {"SMIv1, the importer of the object first", {"MUTUAL-A-MIB.mib", "MUTUAL-B-MIB.mib"}, smiV1},
        {"SMIv1, the other first", {"MUTUAL-B-MIB.mib", "MUTUAL-A-MIB.mib"}, smiV1},
        {"SMIv2, the first module first", {"RING-ONE-MIB.mib", "RING-TWO-MIB.mib"}, smiV2},
        {"SMIv2, the second first", {"RING-TWO-MIB.mib", "RING-ONE-MIB.mib"}, smiV2},
    };
    // A new folder for each case, so that the rows stored by one order cannot stand in for rows
    // the other failed to store.
    for (const Case& c : cases) {
      MibShell s;
      QVERIFY(s.start());
      for (const QString& f : c.order) QVERIFY(QFile::copy(kFixtures + "/" + f, s.mib(f)));
      QVERIFY(writeBytes(s.mib("names.txt"), ("STANDARD.MIB\r\n" + c.order.join("\r\n") + "\r\n").toLatin1()));
      MibCompilePane* pane = s.compileList();
      QVERIFY(pane != nullptr);
      // The model is run straight on the pane, without the dialog, and the event loop is kept
      // going until the run ends. On a failure the log in the pane says why, hence its place in
      // the message.
      MibCompileInfo run(s.c, *pane);
      run.Form_Activate();
      QVERIFY(QTest::qWaitFor([&] { return !run.running(); }, kWaitMs));
      QVERIFY2(run.cmdDoneEnabled(), qPrintable(QString(c.name) + ": " + pane->txtCompileLog->toPlainText()));
      // Limited to the OIDs of the two pairs of fixtures, since STANDARD.MIB is compiled in the
      // same run and stores traps of its own.
      const QString traps = s.folder.sql(
          "SELECT TrapOid || '|' || EnterpriseName || '|' || TrapName || '|' || Var01 || '|' || Var02 "
          "FROM Event_SNMP_MibTrap WHERE TrapOid LIKE '1.3.6.1.4.1.4747.%' OR TrapOid LIKE '1.3.6.1.4.1.4848.%' "
          "ORDER BY TrapOid");
      QVERIFY2(traps == c.traps, qPrintable(QString(c.name) + ": " + traps));
      // A cycle of imports may not leave its helper file behind in the folder once the run has
      // ended.
      QVERIFY(!QFile::exists(s.mib(kCycleFileName)));
    }
  }

  // ---- The trap definition tree ----

  void treeKeepsTableOrderAndGroupsWithoutRegardToCase() {
    MibShell s;
    // The rows are inserted in neither OID nor name order, so a sorted tree would differ from the
    // one expected. "Acme" and "acme" are two enterprises here, and "nobody" is an enterprise name
    // without a row of its own.
    QVERIFY(s.start(enterpriseRow("1.3.6.1.4.1.9", "zeta") + enterpriseRow("1.3.6.1.4.1.7", "Acme") +
                    enterpriseRow("1.3.6.1.4.1.8", "empty") + enterpriseRow("1.3.6.1.4.1.6", "acme") +
                    trapRow("1.3.6.1.4.1.7.0.2", "ACME", "second") + trapRow("1.3.6.1.4.1.9.0.1", "zeta", "z1") +
                    trapRow("1.3.6.1.4.1.7.0.1", "acme", "first") + trapRow("1.3.6.1.4.1.5.0.1", "nobody", "lost")));
    TrapActionPane* pane = s.trapTree();
    QVERIFY(pane != nullptr);
    // Names are matched without regard to case, so the traps of "ACME" and "acme" appear under
    // both nodes, second before first as inserted. The trap of "nobody" has no node to go under
    // and does not appear.
    QCOMPARE(treeText(pane->treeView), QString("zeta[z1]|Acme[second,first]|empty[]|acme[second,first]"));
    // The OID is kept in the node's data, not in its text. It is what tells traps of the same name
    // apart when the menu opens one.
    QCOMPARE(trapNode(pane->treeView, 3, 1)->data(0, TrapActionPane::kTrapOidRole).toString(),
             QString("1.3.6.1.4.1.7.0.1"));

    // A new compilation shows at the next showing.
    s.folder.sql("DELETE FROM Event_SNMP_MibTrap WHERE TrapName = 'second'");
    pane->FormStartUp();
    QCOMPARE(treeText(pane->treeView), QString("zeta[z1]|Acme[first]|empty[]|acme[first]"));
  }

  void contextMenuOnlyAfterChoosingATrapOfAnotherName() {
    MibShell s;
    QVERIFY(s.start(enterpriseRow("1.3.6.1.4.1.7", "acme") + trapRow("1.3.6.1.4.1.7.0.1", "acme", "fanFail") +
                    trapRow("1.3.6.1.4.1.7.0.2", "acme", "acme")));
    TrapActionPane* pane = s.trapTree();
    QVERIFY(pane != nullptr);
    QTreeWidget* tree = pane->treeView;
    tree->expandAll();
    QTreeWidgetItem* enterprise = tree->topLevelItem(0);
    QTreeWidgetItem* fanFail = trapNode(tree, 0, 0);
    QTreeWidgetItem* sameName = trapNode(tree, 0, 1);
    struct Case {
      const char* name;
      QTreeWidgetItem* chosen;
      QTreeWidgetItem* asked;
      bool pops;
    };
    // `chosen` is the node clicked before and `asked` the node the menu is requested for. The two
    // differ in the second and third cases, to show that the menu needs a trap at both ends. The
    // last case shows the comparison by name: a trap called "acme" under "acme" gets no menu.
    const Case cases[] = {
        {"a trap chosen offers its menu", fanFail, fanFail, true},
        {"after an enterprise node nothing pops up", enterprise, fanFail, false},
        {"an enterprise node has no menu", fanFail, enterprise, false},
        {"a trap named like its enterprise offers none", sameName, sameName, false},
    };
    for (const Case& c : cases) {
      tree->setCurrentItem(c.chosen);
      // Called directly because setCurrentItem() moves the current item without a click, and the
      // pane keeps the chosen trap from the click.
      pane->treeView_NodeClick(c.chosen);
      const QPoint at = tree->viewport()->mapToGlobal(tree->visualItemRect(c.asked).center());
      QVERIFY2(pane->treeView_NodeContextMenu(c.asked, at) == c.pops, c.name);
      QVERIFY2(pane->mnuTrapInfo->isVisible() == c.pops, c.name);
      pane->mnuTrapInfo->hide();
    }
    // The operator's way: a right click on a trap chooses it and pops the menu up.
    tree->setCurrentItem(enterprise);
    const QPoint onFanFail = tree->visualItemRect(fanFail).center();
    // The enterprise was made current just before, so only this click can make fanFail the chosen
    // trap. The menu request is sent as a second event and must find it chosen already.
    QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, onFanFail);
    QContextMenuEvent request(QContextMenuEvent::Mouse, onFanFail, tree->viewport()->mapToGlobal(onFanFail));
    QCoreApplication::sendEvent(tree->viewport(), &request);
    QTRY_VERIFY(pane->mnuTrapInfo->isVisible());
    pane->mnuTrapInfo->hide();
    QCOMPARE(pane->chosenTrapOid, QString("1.3.6.1.4.1.7.0.1"));
  }

  // The check box writes only its column: a port changed meanwhile by another writer stays.
  void skipWithUndoAndAnOutsideChangeKept() {
    MibShell s;
    // The setting starts cleared and the port at a known value, so both the click and the outside
    // change below show as a difference.
    QVERIFY(s.start("UPDATE Event_SNMP_TrapServer SET SkipTrapsNotDef = 0, UdpPort = 162"));
    TrapActionPane* pane = s.trapTree();
    QVERIFY(pane != nullptr);
    QVERIFY(!pane->chkSkipTrapsNotDef->isChecked());
    QVERIFY(undoOff(s.c));
    const QPoint onBox(8, pane->chkSkipTrapsNotDef->height() / 2);  // on its square
    QTest::mouseClick(pane->chkSkipTrapsNotDef, Qt::LeftButton, {}, onBox);
    QVERIFY(pane->chkSkipTrapsNotDef->isChecked());
    QVERIFY(undoOn(s.c));
    // Undo must bring back the cleared box and then turn itself off, as there is nothing further
    // to take back.
    s.window->mnuEditUndo->trigger();
    QVERIFY(!pane->chkSkipTrapsNotDef->isChecked());
    QVERIFY(undoOff(s.c));

    QTest::mouseClick(pane->chkSkipTrapsNotDef, Qt::LeftButton, {}, onBox);
    s.folder.sql("UPDATE Event_SNMP_TrapServer SET UdpPort = 1162, Community = 'other'");
    // Stores what is pending, as on leaving the tab. The port and community were changed after the
    // box was ticked, so writing back the whole row as first read would undo them; 1162 and
    // "other" must survive.
    QVERIFY(UpdateBeforeFormChange(s.c));
    QCOMPARE(s.folder.sql("SELECT SkipTrapsNotDef != 0, UdpPort, Community FROM Event_SNMP_TrapServer"),
             QString("1|1162|other"));
  }

  // ---- The trap action dialog ----

  void dialogGridShowsEachVariableInItsRow() {
    // arg() fills every place with the same number at once: 3 gives "1.3.6.1.4.1.7.1.3 var3
    // INTEGER ".
    const QString v = "1.3.6.1.4.1.7.1.%1 var%1 INTEGER ";
    QStringList twenty;
    for (int n = 1; n <= 20; ++n) twenty << v.arg(n);
    struct Case {
      const char* name;
      QStringList vars;
      QString grid;
    };
    QStringList all;
    for (int n = 1; n <= 20; ++n) all << QStringLiteral("var%1=$%1").arg(n);
    // The grid has 19 rows more than the variables it shows: 0 + 19 = 19, 20 + 19 = 39, 3 + 19 =
    // 22 and 2 + 19 = 21. In the last case the empty column 2 ends the first group, so var3 is not
    // shown although it is stored, while var10 still is.
    const Case cases[] = {
        {"no variables: the header and 19 empty rows", {}, emptyRows(19)},
        {"twenty: rows 1 to 20, then 19 empty", twenty, all.join('|') + "|" + emptyRows(19)},
        {"a blank third leaves row 3 empty", {v.arg(1), v.arg(2), " ", v.arg(4)},
         "var1=$1|var2=$2|=|var4=$4|" + emptyRows(18)},
        {"an empty column ends its group, the second group still read",
         {v.arg(1), "", v.arg(3), " ", " ", " ", " ", " ", " ", v.arg(10)},
         "var1=$1|" + emptyRows(8) + "|var10=$10|" + emptyRows(11)},
    };
    QString rows;
    // Case i is stored under the OID that ends in i + 1, and the loop below opens it by that OID.
    // Both loops run to 4, the number of cases, and must be changed together with the table.
    for (int i = 0; i < 4; ++i)
      rows += trapRow(QStringLiteral("1.3.6.1.4.1.7.0.%1").arg(i + 1), "acme", QStringLiteral("t%1").arg(i + 1),
                      cases[i].vars);
    MibShell s;
    QVERIFY(s.start(rows));
    for (int i = 0; i < 4; ++i) {
      TrapActionDialog d(s.c, QStringLiteral("1.3.6.1.4.1.7.0.%1").arg(i + 1));
      QVERIFY(d.rowFound());
      QVERIFY2(gridText(d.grdVarList) == cases[i].grid, qPrintable(QString(cases[i].name) + ": " + gridText(d.grdVarList)));
    }
  }

  void dialogStoresTheActionOnOkAndNothingOnCancel() {
    MibShell s;
    QVERIFY(s.start(trapRow("1.3.6.1.4.1.7.0.1", "acme", "fanFail") +
                    "UPDATE Event_SNMP_MibTrap SET Priority = '4 - Warning', NodeName = '$A', Message = 'stored'"));
    const QString row = "SELECT LogEvent != 0, Priority, NodeName, Message FROM Event_SNMP_MibTrap";
    {
      // In a block of its own, so that the dialog is gone before the row is read back.
      TrapActionDialog d(s.c, "1.3.6.1.4.1.7.0.1");
      QCOMPARE(d.tabs->currentIndex(), 1);  // opens on "Action"
      QCOMPARE(d.txtTrapName->text(), QString("fanFail"));
      // isHidden() and not isVisible(): the dialog is never shown here, so isVisible() would be
      // false for every field. The name and the OID share one place, and the box decides which of
      // them is up.
      QVERIFY(!d.txtTrapName->isHidden() && d.txtTrapOid->isHidden());
      d.chkShowTrapOid->setChecked(true);
      QVERIFY(d.txtTrapName->isHidden() && !d.txtTrapOid->isHidden());
      // The enterprise has a box of its own, so ticking the one for the trap may not switch it.
      QVERIFY(!d.txtEnterpriseName->isHidden() && d.txtEnterpriseOid->isHidden());
      QCOMPARE(d.txtTrapOid->text(), QString("1.3.6.1.4.1.7.0.1"));
      d.cboPriority->setEditText("$2");
      d.txtMessage->setText("changed");
      d.cmdCancel->click();
    }
    QCOMPARE(s.folder.sql(row), QString("1|4 - Warning|$A|stored"));
    {
      TrapActionDialog d(s.c, "1.3.6.1.4.1.7.0.1");
      QVERIFY(d.cboPriority->isEnabled());
      // The box starts ticked, so one click clears it and must grey all three fields at once.
      d.chkLogEvent->click();
      QVERIFY(!d.cboPriority->isEnabled() && !d.txtNodeName->isEnabled() && !d.txtMessage->isEnabled());
      // Enabled by hand, because a greyed field takes no keys and the limit on typed length could
      // not be tried.
      d.cboPriority->setEnabled(true);
      d.cboPriority->clearEditText();
      QTest::keyClicks(d.cboPriority->lineEdit(), QString(30, 'x'));
      QCOMPARE(d.cboPriority->currentText(), QString(20, 'x'));  // the column holds 20
      d.cboPriority->setEditText("$2");
      d.txtNodeName->setText("$1");
      d.cmdOK->click();
      QCOMPARE(d.result(), int(QDialog::Accepted));
    }
    // The priority and node name set while logging was off are stored all the same: OK writes the
    // fields whether they are greyed or not. The message was not touched and keeps its text.
    QCOMPARE(s.folder.sql(row), QString("0|$2|$1|stored"));
  }

  void viewerShowsTheExactBlockAndKeepsWhatWasTyped() {
    MibShell s;
    QVERIFY(s.start(trapRow("1.3.6.1.4.1.7.0.1", "acme", "linkFail",
                            {"1.3.6.1.2.1.2.2.1.1 ifIndex INTEGER ", "1.3.6.1.4.1.7.1.9 missing INTEGER "})));
    // The first block is a trap for a loose search: "ifIndexMapping" begins with the name looked
    // for, so only a comparison of the whole name finds the second block. A line "--" ends a block
    // and is not part of what the viewer shows.
    QVERIFY(writeBytes(s.mib("variables.txt"),
                       "NAME\t\tifIndexMapping\r\nOID\t\t1.3.6.1.4.1.7.1.1\r\n--\r\n"
                       "NAME\t\tifIndex\r\nOID\t\t1.3.6.1.2.1.2.2.1.1\r\nDESCRIPTION\tThe interface.\r\n--\r\n"));
    TrapActionDialog d(s.c, "1.3.6.1.4.1.7.0.1");
    QStringList viewed;
    // Stands in for running the viewer: its text is recorded and it counts as closed at once. A
    // press that opens nothing adds no entry, so the list below also counts the viewers opened.
    s.dialogs.modal = [&](QDialog& viewer) {
      viewed << viewer.findChild<QPlainTextEdit*>("txtVarDescription")->toPlainText();
      return int(QDialog::Rejected);
    };
    d.txtMessage->setText("typed before");
    d.grdVarList_MouseDown(0, 0, Qt::LeftButton);
    d.grdVarList_MouseDown(1, 0, Qt::LeftButton);  // no block: an empty viewer
    d.grdVarList_MouseDown(0, 1, Qt::LeftButton);  // the "Value" column opens none
    d.grdVarList_MouseDown(0, 0, Qt::RightButton);
    d.grdVarList_MouseDown(5, 0, Qt::LeftButton);  // an empty name cell
    // Five presses, two viewers: the block of ifIndex, and an empty text for "missing", which has
    // no block in variables.txt.
    QCOMPARE(viewed, QStringList({"NAME\t\tifIndex\nOID\t\t1.3.6.1.2.1.2.2.1.1\nDESCRIPTION\tThe interface.", ""}));
    QCOMPARE(d.txtMessage->text(), QString("typed before"));
    d.cmdOK->click();
    QCOMPARE(s.folder.sql("SELECT Message FROM Event_SNMP_MibTrap"), QString("typed before"));
  }

  // Each node opens the row of its own TrapOid: under an enterprise that differs in case, and each of
  // two rows of the same names.
  void propertiesOpenTheRowOfTheNodeChosen() {
    MibShell s;
    // The UPDATE has no condition, but it runs between the two inserts, when only the first row
    // exists, so 'first' reaches that row alone. The second row is then marked by its OID.
    QVERIFY(s.start(enterpriseRow("1.3.6.1.4.1.7", "Acme") +
                    trapRow("1.3.6.1.4.1.7.0.1", "ACME", "twin", {}, "UPDATE Event_SNMP_MibTrap SET Message = 'first';") +
                    trapRow("1.3.6.1.4.1.7.0.2", "ACME", "twin")));
    s.folder.sql("UPDATE Event_SNMP_MibTrap SET Message = 'second' WHERE TrapOid = '1.3.6.1.4.1.7.0.2'");
    TrapActionPane* pane = s.trapTree();
    QVERIFY(pane != nullptr);
    QStringList opened;
    // Records what the dialog shows before editing it. The edit goes through OK, so each pass
    // leaves a mark in the row it opened, and a dialog on the wrong row would show up in both
    // checks below.
    s.dialogs.modal = [&](QDialog& d) {
      auto& dialog = dynamic_cast<TrapActionDialog&>(d);
      opened << dialog.txtTrapOid->text() + " " + dialog.txtMessage->text() + " " + dialog.txtEnterpriseName->text();
      dialog.txtMessage->setText(dialog.txtMessage->text() + " edited");
      dialog.cmdOK->click();
      return dialog.result();
    };
    for (int k = 0; k < 2; ++k) {
      QTreeWidgetItem* node = trapNode(pane->treeView, 0, k);
      pane->treeView->setCurrentItem(node);
      QVERIFY(pane->treeView_NodeContextMenu(node, QPoint(10, 10)));
      pane->mnuTrapInfo->hide();
      pane->mnuTrapProperties->trigger();
    }
    // The second entry reads "second" and not "first edited": the OID of the node was used, as the
    // names of the two traps are the same.
    QCOMPARE(opened, QStringList({"1.3.6.1.4.1.7.0.1 first ACME", "1.3.6.1.4.1.7.0.2 second ACME"}));
    QCOMPARE(s.folder.sql("SELECT Message FROM Event_SNMP_MibTrap ORDER BY rowid"), QString("first edited\nsecond edited"));
  }

  // The dialog by keys alone: it opens with the focus on its page tabs; Tab walks every field of the
  // page to OK and Cancel and round again, Shift+Tab the same way back, and the variable grid is one
  // stop whose cells the arrow keys move through. Ctrl+Tab, Ctrl+PageUp and Ctrl+PageDown turn the page
  // from wherever the focus is, the grid included.
  void theDialogByKeysAlone() {
    MibShell s;
    QVERIFY(s.start(trapRow("1.3.6.1.4.1.7.0.1", "acme", "linkFail",
                            {"1.3.6.1.2.1.2.2.1.1 ifIndex INTEGER ", "1.3.6.1.2.1.2.2.1.2 ifDescr OCTET "})));
    TrapActionDialog d(s.c, "1.3.6.1.4.1.7.0.1");
    d.show();
    // Keyboard focus follows the active window, so keys sent before this could find no focused
    // widget.
    QVERIFY(QTest::qWaitForWindowActive(&d, kWaitMs));
    // The tab bar is recognised by its address and reported as "tabs"; the other widgets answer
    // with their object names. "(none)" keeps a lost focus readable in a failed comparison.
    const auto focused = [&d] {
      QWidget* w = d.focusWidget();
      return w == nullptr ? QStringLiteral("(none)") : w == d.tabs->tabBar() ? QStringLiteral("tabs") : w->objectName();
    };
    // Each press goes to the widget that has the focus at that moment, and the name noted is where
    // the focus went, so n presses give n names and the starting point is not among them.
    const auto walk = [&](Qt::Key key, Qt::KeyboardModifiers modifiers, int presses) {
      QStringList visited;
      for (int i = 0; i < presses; ++i) {
        QTest::keyClick(d.focusWidget(), key, modifiers);
        visited << focused();
      }
      return visited.join(' ');
    };
    QCOMPARE(focused(), QString("tabs"));
    QCOMPARE(d.tabs->currentIndex(), 1);
    const QString action = "grdVarList chkLogEvent cboPriority txtNodeName txtMessage cmdOK cmdCancel tabs";
    // The page has 8 stops, so 16 presses go round twice. This shows that the walk closes and does
    // not get caught in the grid.
    QCOMPARE(walk(Qt::Key_Tab, Qt::NoModifier, 16), action + " " + action);
    QCOMPARE(walk(Qt::Key_Backtab, Qt::ShiftModifier, 8),
             QString("cmdCancel cmdOK txtMessage txtNodeName cboPriority chkLogEvent grdVarList tabs"));

    // In the grid the arrows move the cell and Tab leaves it.
    QTest::keyClick(d.focusWidget(), Qt::Key_Tab);
    QCOMPARE(focused(), QString("grdVarList"));
    // From cell (0, 0), Down leads to (1, 0) and Right to (1, 1), while the focus stays on the
    // grid; the next Tab must then leave it rather than move to another cell.
    d.grdVarList->setCurrentCell(0, 0);
    QTest::keyClick(d.grdVarList, Qt::Key_Down);
    QTest::keyClick(d.grdVarList, Qt::Key_Right);
    QCOMPARE(d.grdVarList->currentRow(), 1);
    QCOMPARE(d.grdVarList->currentColumn(), 1);
    QCOMPARE(walk(Qt::Key_Tab, Qt::NoModifier, 1), QString("chkLogEvent"));
    QCOMPARE(walk(Qt::Key_Backtab, Qt::ShiftModifier, 1), QString("grdVarList"));

    // The pages from the grid and from a box; the General page's own round.
    QTest::keyClick(d.grdVarList, Qt::Key_PageUp, Qt::ControlModifier);
    QCOMPARE(d.tabs->currentIndex(), 0);
    QTest::keyClick(d.focusWidget(), Qt::Key_PageDown, Qt::ControlModifier);
    QCOMPARE(d.tabs->currentIndex(), 1);
    d.grdVarList->setFocus(Qt::TabFocusReason);
    // From the last page, Ctrl+Tab goes on to the first, so the turning wraps round; the backward
    // combination below wraps from page 0 to page 1.
    QTest::keyClick(d.grdVarList, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(d.tabs->currentIndex(), 0);
    d.tabs->tabBar()->setFocus(Qt::TabFocusReason);
    // The OID fields are hidden until their boxes are ticked, so they are not stops on this page.
    QCOMPARE(walk(Qt::Key_Tab, Qt::NoModifier, 9),
             QString("txtEnterpriseName chkShowEnterpriseOid txtTrapName chkShowTrapOid txtTrapNumber "
                     "txtTrapDescription cmdOK cmdCancel tabs"));
    d.txtTrapNumber->setFocus(Qt::TabFocusReason);
    QTest::keyClick(d.focusWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(d.tabs->currentIndex(), 1);
    d.txtMessage->setFocus(Qt::TabFocusReason);
    QTest::keyClick(d.focusWidget(), Qt::Key_PageUp, Qt::ControlModifier);
    QCOMPARE(d.tabs->currentIndex(), 0);

    // Greyed fields are passed over; Space on "Log Trap Event As" greys and ungreys them.
    QTest::keyClick(d.focusWidget(), Qt::Key_PageDown, Qt::ControlModifier);
    d.chkLogEvent->setFocus(Qt::TabFocusReason);
    // The trap starts with logging on, so Space clears the box and greys three fields; one Tab
    // then goes from the box straight to cmdOK.
    QTest::keyClick(d.chkLogEvent, Qt::Key_Space);
    QVERIFY(!d.cboPriority->isEnabled());
    QCOMPARE(walk(Qt::Key_Tab, Qt::NoModifier, 1), QString("cmdOK"));
    d.close();
  }

  // ---- End to end ----

  void compiledAndSetActionsShapeTheEventsOfARunningServer() {
    MibShell s;
    QVERIFY(s.start());
    QVERIFY(QFile::copy(kFixtures + "/PORT-TRAP.mib", s.mib("PORT-TRAP.mib")));
    QVERIFY(writeBytes(s.mib("names.txt"), "STANDARD.MIB\r\n"));

    // The fixture added to the list and compiled through the pane.
    MibCompilePane* list = s.compileList();
    QVERIFY(list != nullptr);
    // No entry of the compile list is selected, so Add puts the file at its end, after
    // STANDARD.MIB.
    select(list->lbxMibFileList, "PORT-TRAP.mib");
    list->btnAdd->trigger();
    QCOMPARE(listed(list->lbxMibCompileList), QStringList({"STANDARD.MIB", "PORT-TRAP.mib"}));
    bool done = false;
    // Takes the place of the dialog's own run: it waits until the compilation enables Done or
    // Abort. `done` is true only for Done, and the check after the click on Compile reports the
    // log if it is not.
    s.dialogs.modal = [&](QDialog& d) {
      auto& dialog = dynamic_cast<MibCompileInfoDialog&>(d);
      done = QTest::qWaitFor([&] { return dialog.cmdDone->isEnabled() || dialog.cmdAbort->isEnabled(); }, kWaitMs) &&
             dialog.cmdDone->isEnabled();
      dialog.cmdDone->click();
      return dialog.result();
    };
    list->cmdCompile->click();
    QVERIFY2(done, qPrintable(list->txtCompileLog->toPlainText()));
    QVERIFY(list->txtCompileLog->toPlainText().contains("PORT-TRAP.mib load complete."));
    QVERIFY(!list->cmdLookUpError->isVisible());

    // The action set in the dialog, opened from the tree.
    TrapActionPane* tree = s.trapTree();
    QVERIFY(tree != nullptr);
    QTreeWidgetItem* portDown = nullptr;
    // Searched by name in all enterprises, because the traps of STANDARD.MIB are in the same table
    // and make the position of the node uncertain.
    for (int i = 0; i < tree->treeView->topLevelItemCount(); ++i)
      for (int k = 0; k < tree->treeView->topLevelItem(i)->childCount(); ++k)
        if (tree->treeView->topLevelItem(i)->child(k)->text(0) == "portDown") portDown = tree->treeView->topLevelItem(i)->child(k);
    QVERIFY2(portDown != nullptr, qPrintable(treeText(tree->treeView)));
    QCOMPARE(portDown->parent()->text(0), QString("portSwitch"));
    tree->treeView->setCurrentItem(portDown);
    s.dialogs.modal = [&](QDialog& d) {
      auto& dialog = dynamic_cast<TrapActionDialog&>(d);
      // Clicked only when it is not ticked, since a click on a ticked box would turn the logging
      // off.
      if (!dialog.chkLogEvent->isChecked()) dialog.chkLogEvent->click();
      dialog.cboPriority->setEditText("3 - Minor");
      dialog.txtNodeName->setText("$2");
      dialog.txtMessage->setText("Port $1 down");
      dialog.cmdOK->click();
      return dialog.result();
    };
    QVERIFY(tree->treeView_NodeContextMenu(portDown, QPoint(10, 10)));
    tree->mnuTrapInfo->hide();
    tree->mnuTrapProperties->trigger();
    // Skip ticked on the tab and stored on leaving it.
    if (!tree->chkSkipTrapsNotDef->isChecked()) tree->chkSkipTrapsNotDef->click();
    // The box alone stores nothing; the row is written here, and the server reads it when it
    // starts.
    QVERIFY(UpdateBeforeFormChange(s.c));

    const quint16 port = freeUdpPort();
    QVERIFY(port != 0);
    s.folder.sql("UPDATE Event_CheckInterval SET CheckInterval = 5");
    s.folder.sql("UPDATE Settings_SNMP_Agent SET IpAddress = '127.0.0.1', UdpPort = 0");
    // Written after the tab has stored its box and before the server starts. The port is one that
    // was free a moment ago, so the test does not need the standard trap port.
    s.folder.sql(QStringLiteral("UPDATE Event_SNMP_TrapServer SET Enabled = -1, IpAddress = '127.0.0.1', UdpPort = %1, "
                                "Community = 'public'")
                     .arg(port));
    const QString state = s.folder.path() + "/snmp-state";
    const QString to = QStringLiteral("127.0.0.1:%1").arg(port);
    // An SNMPv1 trap: generic type 6 says that the number after it is specific to the enterprise,
    // so "1" is the portDown of the fixture and "9" a trap that nothing defines. The variables
    // follow as OID, type and value.
    auto send = [&](const char* specific, const QStringList& vars) {
      return runSnmp("snmptrap", QStringList{"-v", "1", "-c", "public", to, "1.3.6.1.4.1.4343", "127.0.0.1", "6", specific, "0"} + vars,
                     state);
    };
    const QString events = "SELECT Priority || '|' || NodeName || '|' || Message FROM LogFiles_Event ORDER BY rowid";

    // Skip ticked: the defined trap becomes its event, the undefined one none.
    {
      QProcess server;
      QVERIFY(startServer(server, s.folder));
      QCOMPARE(send("9", {"1.3.6.1.4.1.4343.1.1", "i", "3"}), 0);
      QCOMPARE(send("1", {"1.3.6.1.4.1.4343.1.1", "i", "7", "1.3.6.1.4.1.4343.1.2", "s", "core-sw1"}), 0);
      // The undefined trap went first on the same socket: it was taken in this check or an earlier one.
      QTRY_VERIFY(!s.folder.sql(events).isEmpty());
      stopServer(server);
      // $1 is replaced by the first variable sent, 7, and $2 by the second, core-sw1. The whole
      // table is compared, so an event for the undefined trap would show as a second line.
      QCOMPARE(s.folder.sql(events), QString("3 - Minor|core-sw1|Port 7 down"));
    }

    // Skip cleared on the tab: the undefined trap gives the unknown-trap text.
    tree->FormStartUp();
    // Read back from the table: the box is still ticked, so the click that follows clears it.
    QVERIFY(tree->chkSkipTrapsNotDef->isChecked());
    tree->chkSkipTrapsNotDef->click();
    QVERIFY(UpdateBeforeFormChange(s.c));
    // Clearing the box may change its own column only; the port written by SQL earlier has to be
    // there for the second server to listen on.
    QCOMPARE(s.folder.sql("SELECT SkipTrapsNotDef, UdpPort FROM Event_SNMP_TrapServer"), QStringLiteral("0|%1").arg(port));
    {
      QProcess server;
      QVERIFY(startServer(server, s.folder));
      QCOMPARE(send("9", {"1.3.6.1.4.1.4343.1.1", "i", "3"}), 0);
      // One event is left from the first server, so the new one makes two. It is the last by
      // rowid, which is the one read below.
      QTRY_VERIFY(s.folder.sql("SELECT count(*) FROM LogFiles_Event") == "2");
      stopServer(server);
    }
    QVERIFY2(s.folder.sql(events).split('\n').last().startsWith("5 - Normal|127.0.0.1|enterprises.4343.0.9"),
             qPrintable(s.folder.sql(events)));
  }

  // ---- The picture ----

  // The compile list as laid out: the two lists side by side with Add/Remove between them, Up/Down and
  // Compile under the compile list, Refresh under the folder list, the log across the pane. Under Xvfb
  // ($KESTROVA_SCREENSHOT set) the picture is taken from the X server and kept at that path.
  void thePictureOfTheCompileList() {
    MibShell s;
    QVERIFY(s.start());
    MibCompilePane* pane = s.compileList();
    QVERIFY(pane != nullptr);
    select(pane->lbxMibCompileList, "STANDARD.MIB");
    // Rectangles in the coordinates of the window, since the widgets have different parents and
    // their own positions could not be compared.
    auto place = [&](QWidget* w) { return QRect(w->mapTo(s.window.get(), QPoint(0, 0)), w->size()); };
    QTRY_VERIFY(pane->lbxMibFileList->isVisible());
    const QRect left = place(pane->lbxMibCompileList), right = place(pane->lbxMibFileList);
    const QRect between = place(pane->tbrRightLeft), log = place(pane->txtCompileLog);
    QVERIFY(left.right() < between.left() && between.right() < right.left());
    QVERIFY(place(pane->tbrUpDown).top() > left.bottom() && place(pane->cmdCompile).top() > left.bottom());
    // One pixel of tolerance for the right edge of the button against that of the list.
    QVERIFY(place(pane->cmdCompile).right() <= left.right() + 1);
    QVERIFY(place(pane->cmdRefresh).left() >= right.left() && place(pane->cmdRefresh).top() > right.bottom());
    QVERIFY(log.top() > place(pane->cmdCompile).bottom() && log.left() <= left.left() && log.right() >= right.right());
    QVERIFY(QRect(QPoint(0, 0), s.window->size()).contains(log));

    const QString keep = qEnvironmentVariable("KESTROVA_SCREENSHOT");
    // The layout has been checked on any platform by now; only under X11 is there a screen to take
    // a picture from.
    if (QGuiApplication::platformName() != u"xcb") return;
    // Pictures until one shows the pane painted: the selected entry's highlight in the compile list.
    QImage shot;
    // The centre of the first entry, STANDARD.MIB, in window coordinates. It was selected at the
    // start, so its background must show the highlight colour once the pane is painted.
    const QPoint selected = pane->lbxMibCompileList->viewport()->mapTo(
        s.window.get(), pane->lbxMibCompileList->visualItemRect(pane->lbxMibCompileList->item(0)).center());
    const QColor highlight = pane->lbxMibCompileList->palette().color(QPalette::Highlight);
    // Each try takes a new picture before it tests the pixel, as an early one may be null or show
    // the window not yet painted. The point is scaled by the device pixel ratio because the image
    // is measured in device pixels.
    QTRY_VERIFY(
        (shot = s.window->screen()->grabWindow(s.window->winId()).toImage(),
         !shot.isNull() && QColor(shot.pixel(selected * shot.devicePixelRatio())) == highlight));
    if (!keep.isEmpty()) QVERIFY(shot.save(keep));
  }

 private:
  static bool startServer(QProcess& server, const ProgramFolder& folder) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTROVA_HOME", folder.path());
    env.insert("KESTROVA_EVENTLOG_FILE", folder.file("events.txt"));
    server.setProcessEnvironment(env);
    // Cleared before the start, as the text left by an earlier server in the same folder would
    // otherwise end the wait below at once, and a trap could be sent before anyone listens.
    folder.sql("UPDATE Event_SNMP_TrapServer SET Status = ''");
    server.start(QCoreApplication::applicationDirPath() + "/KestrovaSrv", {});
    if (!server.waitForStarted(kWaitMs)) return false;
    return QTest::qWaitFor(
        [&] { return folder.sql("SELECT Status FROM Event_SNMP_TrapServer").contains("Trap Server Started"); },
        kWaitMs);
  }
  // Asks the server to end and kills it only after 30 seconds. It returns once the process has
  // ended or the last wait has run out, so the tests read the events after stopping.
  static void stopServer(QProcess& server) {
    server.terminate();
    if (!server.waitForFinished(30000)) {
      server.kill();
      server.waitForFinished(5000);
    }
  }
};

}  // namespace kestrova

// The test class is declared in a source file, so the output of moc has to be included below for
// its slots to be found and run.
QTEST_MAIN(kestrova::MibPanesTest)
#include "mib_panes_test.moc"
