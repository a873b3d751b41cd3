// Adding and removing support groups, the queue-file clean-up, and the correlation, escalation and
// request-acknowledge dialogs, on the offscreen platform, on program folders whose database KestrovaDb
// made and sqlite3 seeds and reads back; a flock(1) writer on the queue file's lock while lines are
// cleared; and the lines a running KestrovaSrv writes, listed and cleared while it runs.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <functional>

#include "console/console_fixture.h"
#include "console/group_fixture.h"
#include "console/groups/group_dialogs.h"
#include "console/groups/group_edit.h"
#include "console/groups/receiver_picker.h"
#include "console/receivers/receiver_edit.h"
#include "console/shell/duty_hour_grid.h"
#include "console/running_server.h"
#include "console/shell/name_prompt.h"
#include "platform/queuefile.h"
#include "support/pipe_bound.h"

namespace kestrova {
namespace {

// Queues the answer to the next modal dialog, a name prompt: `name` (set as is, TABs and line breaks
// included) and OK.
struct Prompt {
  // Set only once the dialog that arrived has proved to be a name prompt. The queued answer holds
  // a reference to this object, so it must outlive the click that opens the prompt.
  bool shown{};
};
// The answer has to be queued before the click on Add, because the prompt opens and closes inside
// that click. The name is captured by copy, so a temporary may be passed, while `seen` is captured
// by reference.
void answerName(ScriptedDialogs& dialogs, Prompt& seen, const QString& name) {
  dialogs.answerModal([&seen, name](QDialog& d) {
    auto* prompt = dynamic_cast<NamePrompt*>(&d);
    // qFail only records the failure and returns here, so the wrong dialog needs its own return.
    // Rejected makes the caller carry on as after a Cancel, and `shown` stays false for the test
    // to catch.
    if (prompt == nullptr) {
      QTest::qFail(qPrintable("a name prompt was expected, not " + d.objectName()), __FILE__, __LINE__);
      return int(QDialog::Rejected);
    }
    seen.shown = true;
    prompt->txtName->setText(name);
    prompt->cmdOK->click();
    if (prompt->isVisible()) prompt->reject();  // a name the prompt refused: the operator gives up
    return prompt->result();
  });
}

// A file that cannot be opened reads as "<missing>", which a comparison can tell from an empty
// file, read as "". The file is not opened in text mode, so the CR LF line ends come back as they
// lie on disk.
QString readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return QString::fromUtf8(f.readAll());
}
// Replaces whatever the file held and writes line ends untranslated, so the "\r\n" of the queue
// lines reaches the disk. A failing QVERIFY leaves only this helper: the test is marked failed but
// runs on in its caller.
void writeFile(const QString& path, const QString& text) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text.toUtf8());
}

// Opens dialogs through the pane's modal wrapper: each dialog, shown, goes to the handler for its name.
using DialogActs = QMap<QString, std::function<void(QDialog&)>>;
// Each call replaces the handlers of the call before it. A dialog opened from inside another runs
// through the same function while the outer handler is still waiting, so the map must name both,
// as with the escalation dialog under the correlation dialog. The map is copied, but its lambdas
// refer to locals of the test, which must still be alive when the dialog opens.
void answerDialogs(GroupPane* pane, const DialogActs& acts) {
  scriptedDialogs(pane).modal = [acts](QDialog& d) {
    d.show();
    const auto it = acts.find(d.objectName());
    // An unlisted dialog fails the test without blocking it: nothing clicks a button, so result()
    // is still 0, which is Rejected. The handlers that are listed close the dialog themselves
    // through OK, Cancel or reject().
    if (it == acts.end()) QTest::qFail(qPrintable("unexpected dialog " + d.objectName()), __FILE__, __LINE__);
    else (*it)(d);
    return d.result();
  };
}

// Gives each row as one string, such as "13:05:09|2 - Major|sw-1|link down", in the order the grid
// shows. A cell without an item counts as empty, so the number of separators still tells the
// number of columns.
QStringList gridRows(const QTableWidget* grid) {
  QStringList out;
  for (int r = 0; r < grid->rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < grid->columnCount(); ++c) cells << (grid->item(r, c) ? grid->item(r, c)->text() : "");
    out << cells.join('|');
  }
  return out;
}
// Each column must have had a header item set, because the pointer is used without a check.
QStringList headers(const QTableWidget* grid) {
  QStringList out;
  for (int c = 0; c < grid->columnCount(); ++c) out << grid->horizontalHeaderItem(c)->text();
  return out;
}

// The picture of a dialog as it paints itself, kept at $KESTROVA_SCREENSHOT when that is set.
void keepPicture(QWidget& d) {
  // The picture is taken only after the window system has exposed the dialog. Both picture tests
  // save to the same path, so when they run in one process the request-acknowledge dialog, tested
  // later, is the one that stays. QImage picks the file format from the suffix of that path.
  QVERIFY(QTest::qWaitForWindowExposed(&d, kWaitMs));
  const QImage shot = paintedPicture(d);
  QVERIFY(!shot.isNull());
  const QString keep = qEnvironmentVariable("KESTROVA_SCREENSHOT");
  if (!keep.isEmpty()) QVERIFY(shot.save(keep));
}

// An SQL expression that joins thirteen columns into one text, so that a single comparison covers
// every setting of the correlation dialog. In SQLite a NULL operand makes the whole || chain NULL,
// so one unset column empties the complete result instead of leaving a gap in it.
const char* const kCorrColumns =
    "HoldTimer || '|' || PrioritySearchUp || '|' || PriorityUp || '|' || MessageUp || '|' || SendMessFirstDown || '|' ||"
    " RemindOnce || '|' || RemindTimer || '|' || SendMessWhenUp || '|' || SendMessWhenExp || '|' || EscalateWhenExp ||"
    " '|' || SendUpNotInQueue || '|' || SkipDupEvent || '|' || CriteriaDupEvent";
// Kept apart from the correlation columns because these three are edited in a dialog of their own,
// and the tests check separately when they reach the database.
const char* const kEscColumns = "NewPriority || '|' || NewNodeName || '|' || NewMessage";
const char* const kAckColumns = "ReqAckWait || '|' || ReqAckMaxRem || '|' || ReqAckNoAck || '|' || ReqAckRunProg";

// The group name goes between single quotes as it is, so it must not contain an apostrophe. The
// match is exact in letter case, which lets the tests read "Core" and "core" as two rows.
QString columns(GroupShell& s, const char* cols, const char* group) {
  return s.folder.sql(QStringLiteral("SELECT %1 FROM SuppGrp_Perm WHERE Name = '%2'").arg(cols, group));
}

// The queue lines of the clean-up cases: the group "Core", a name in other letter case, a name
// beginning with it, a line without a TAB, short lines of the group.
const QString kHoldLines =
    "Core\t2026-12-14 13:05:09\t2026-12-14 13:00:00\t2 - Major\tsw-1\tlink down\tFalse\r\n"
    "core\t2026-12-14 13:06:00\t2026-12-14 13:01:00\t3 - Minor\tsw-2\tfan\tFalse\r\n"
    "Core\t2026-12-15 00:10:00\t2026-12-14 23:55:00\t1 - Critical\tsw-3\tpower\tTrue\r\n"
    "Core2\t2026-12-14 14:00:00\t2026-12-14 13:50:00\t2 - Major\tsw-4\tcpu\tFalse\r\n"
    "no tab at all\r\n"
    "Core\t12/14/2026 1:05:09 PM\t2026-12-14 13:00:00\t4 - Warning\tsw-5\tdesktop form\tFalse\r\n"
    "Core\t2026-12-14 13:07:00\tonly six fields\r\n"
    "Edge\t2026-12-14 15:00:00\t2026-12-14 14:50:00\t5 - Normal\tsw-6\tup\tFalse\r\n";
// What is left of the lines above once "Core" is cleaned out. A line stays when its text before
// the first TAB is another name, compared whole and with letter case, so "core" and "Core2"
// survive. The short "Core" line goes too, and so does the line without a TAB, which belongs to no
// group.
const QString kHoldKept =
    "core\t2026-12-14 13:06:00\t2026-12-14 13:01:00\t3 - Minor\tsw-2\tfan\tFalse\r\n"
    "Core2\t2026-12-14 14:00:00\t2026-12-14 13:50:00\t2 - Major\tsw-4\tcpu\tFalse\r\n"
    "Edge\t2026-12-14 15:00:00\t2026-12-14 14:50:00\t5 - Normal\tsw-6\tup\tFalse\r\n";
// The fields are the group, the alarm's number, the next reminder, the reminders left and the
// message. The set covers a message that contains a TAB, a line that ends before the message
// (903), a count of zero, another letter case, a name that merely begins with "Core", and a line
// without a TAB.
const QString kAckLines =
    "Core\t901\t2026-12-14 13:20:00\t3\t<ID=901> link down\twith a tab\r\n"
    "CORE\t902\t2026-12-14 13:21:00\t2\t<ID=902> other case\r\n"
    "Core\t903\t2026-12-16 07:00:05\t1\r\n"
    "Core\t904\t2026-12-13 23:59:59\t0\t<ID=904> last\r\n"
    "stray line\r\n"
    "Coreless\t905\t2026-12-14 13:22:00\t3\t<ID=905> prefix\r\n";
const QString kAckKept =
    "CORE\t902\t2026-12-14 13:21:00\t2\t<ID=902> other case\r\n"
    "Coreless\t905\t2026-12-14 13:22:00\t3\t<ID=905> prefix\r\n";

}  // namespace

// Each test builds its own folder, database and window, so no state passes from one to the next
// and they can run singly. A failing QVERIFY or QCOMPARE inside a dialog handler leaves only that
// handler. Several tests therefore keep a `looked` flag and check it after the click, to prove
// that the handler ran at all.
class GroupEditTest : public QObject {
  Q_OBJECT

 private slots:
  // ---- Add ----

  void aNewGroupHasEveryDefaultAndIsShown() {
    // "Zeta" is stored first and "Night Shift" added second, so the expected list order shows that
    // the pane sorts by name and does not append.
    GroupShell s;
    QVERIFY(s.seedAndShow(groupSql("Zeta")));
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    Prompt prompt;
    answerName(s.dialogs, prompt, "Night Shift");
    pane->cmdAdd->click();
    QVERIFY(prompt.shown);
    QCOMPARE(listed(pane->lbxSuppGrp), QStringList({"Night Shift", "Zeta"}));
    QCOMPARE(pane->lbxSuppGrp->currentItem()->text(), QString("Night Shift"));
    QVERIFY(undoOff(s.c));
    // For a window, focusWidget() gives the child that last took the focus, whether or not the
    // window is active, so the check does not depend on the platform activating it.
    QCOMPARE(s.window->focusWidget(), static_cast<QWidget*>(pane->cboRecvNo[0]));
    // Reads 47 columns, which with Name make the 48 counted below; a column added to the table
    // breaks that count until Add and this list cover it. quote() turns an empty text into '',
    // which could otherwise not be told from NULL in the output. A ticked box is stored as -1, as
    // Enabled shows, and an unticked one as 0.
    QCOMPARE(s.folder.sql("SELECT ReqAck, ReqAckWait, ReqAckMaxRem, ReqAckNoAck, quote(ReqAckRunProg), PrioritySearch,"
                          " Priority, NodeNameSearch, NodeName, MessageSearch, Message, RecvName1, RecvType1, RecvName2,"
                          " RecvType2, RecvName3, RecvType3, RecvName4, RecvType4, RecvName5, RecvType5, DutyTimeMon,"
                          " DutyTimeTue, DutyTimeWed, DutyTimeThu, DutyTimeFri, DutyTimeSat, DutyTimeSun, Enabled,"
                          " CaseSensitive, Correlation, HoldTimer, PriorityUp, PrioritySearchUp, MessageUp,"
                          " SendMessFirstDown, RemindOnce, RemindTimer, SendMessWhenUp, SendMessWhenExp, EscalateWhenExp,"
                          " SendUpNotInQueue, NewPriority, NewNodeName, NewMessage, SkipDupEvent, CriteriaDupEvent"
                          " FROM SuppGrp_Perm WHERE Name = 'Night Shift'"),
             QString("0|15|3|0|''|<=|1 - Critical|=|*|=|*|None|None|None|None|None|None|None|None|None|None|262080|"
                     "262080|262080|262080|262080|0|0|-1|0|0|10|5 - Normal|=|Any String Valid|0|0|30|0|-1|0|0|"
                     "1 - Critical|Free Text...|$M|-1|Whole String Equal"));
    // The row has no column that Add left unwritten.
    QCOMPARE(s.folder.sql("SELECT count(*) FROM pragma_table_info('SuppGrp_Perm')"), QString("48"));
    QCOMPARE(pane->txtNodeName->text(), QString("*"));
    QVERIFY(pane->cmdRemove->isEnabled());
  }

  // Each name is tried in a fresh folder with an edit pending on "Zeta". A refused name must leave
  // the row count and the list as they were and show exactly one box.
  void namesAreCheckedBeforeAnythingIsStored() {
    struct Case {
      const char* what;
      QString name;
      QString message;  // empty: accepted
    };
    // Add refuses "ZETA" beside "Zeta" because it compares names without letter case, although the
    // table itself can hold both "Core" and "core", as the removal tests seed them. Blanks at the
    // end are not trimmed, so "Zeta " with a blank makes a third row.
    const QList<Case> cases = {
        {"other letter case", "ZETA", kNameExistsText},
        {"blanks only", "   ", kNameBlankText},
        {"a TAB", "Net\twork", kGroupNameControlText},
        {"a line break", "Net\nwork", kGroupNameControlText},
        {"a carriage return", "Net\rwork", kGroupNameControlText},
        {"a trailing blank is another name", "Zeta ", {}},
    };
    for (const Case& c : cases) {
      GroupShell s;
      QVERIFY(s.seedAndShow(groupSql("alpha") + groupSql("Zeta")));
      GroupPane* pane = showGroups(s);
      QVERIFY(pane != nullptr);
      pane->lbxSuppGrp->setCurrentRow(1);  // Zeta shown, with an edit pending
      choose(pane->cboPriority, "3 - Minor");
      Prompt prompt;
      answerName(s.dialogs, prompt, c.name);
      pane->cmdAdd->click();
      QVERIFY2(prompt.shown, c.what);
      const QString count = s.folder.sql("SELECT count(*) FROM SuppGrp_Perm");
      // `shown` records message boxes but not the name prompt, so for an accepted name it has to
      // be empty even though a dialog was open.
      if (c.message.isEmpty()) {
        QVERIFY2(s.dialogs.shown.isEmpty(), c.what);
        QCOMPARE(count, QString("3"));
        QCOMPARE(pane->lbxSuppGrp->currentItem()->text(), c.name);
        QCOMPARE(s.column("Priority", "Zeta"), QString("3 - Minor"));  // the edit was stored first
        continue;
      }
      // On a refusal the prompt stays open behind the box, and the queued answer then rejects it,
      // so the Add ends without a new row.
      QCOMPARE(count, QString("2"));
      QVERIFY2(s.dialogs.shown.size() == 1 && s.dialogs.shown[0].text == c.message &&
                   s.dialogs.shown[0].icon == DialogService::Icon::Information && s.dialogs.shown[0].title == "Kestrova",
               c.what);
      QCOMPARE(listed(pane->lbxSuppGrp), QStringList({"alpha", "Zeta"}));
    }
  }

  void theLimitIs255Groups() {
    GroupShell s;
    // Copies of one group under 253 more names.
    QString sql = groupSql("G000") + "CREATE TEMP TABLE t AS SELECT * FROM SuppGrp_Perm;";
    // The temporary table holds one row, which is renamed and copied back on every turn. i runs
    // from 1 to 253 and is padded to three digits, so 7 gives "G007"; with "G000" that makes 254
    // groups, one below the limit.
    for (int i = 1; i < 254; ++i)
      sql += QStringLiteral("UPDATE t SET Name = 'G%1'; INSERT INTO SuppGrp_Perm SELECT * FROM t;").arg(i, 3, 10, QChar('0'));
    QVERIFY(s.seedAndShow(sql));
    QCOMPARE(s.folder.sql("SELECT count(*) FROM SuppGrp_Perm"), QString("254"));
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    Prompt first;
    answerName(s.dialogs, first, "Last");
    pane->cmdAdd->click();
    QVERIFY(first.shown);
    QCOMPARE(pane->lbxSuppGrp->count(), 255);
    // Counted after the first prompt has been answered. The number must not grow on the second
    // click, which shows that the limit is checked before a name is asked for and not after one
    // has been typed.
    const qsizetype prompts = s.dialogs.modals.size();
    pane->cmdAdd->click();  // a prompt now would fail the test as unexpected
    QCOMPARE(s.dialogs.modals.size(), prompts);
    QCOMPARE(s.dialogs.messageTexts(), QStringList({kGroupLimitText}));
    QCOMPARE(s.folder.sql("SELECT count(*) FROM SuppGrp_Perm"), QString("255"));
  }

  // ---- Remove ----

  void removeTakesTheGroupItsDutyRowsAndItsQueueLines() {
    // The seeded names differ from "Core" only by letter case or by a suffix, so a comparison that
    // ignores case or matches a prefix would show up in the group table, the duty rows or the
    // queue files. One duty row has its date in another form and far ahead: rows go by group name,
    // whatever their date.
    GroupShell s;
    QVERIFY(s.seedAndShow(groupSql("Core") + groupSql("core") + groupSql("Core2") + groupSql("Edge") +
                          "INSERT INTO SuppGrp_Jour VALUES ('2026-12-14', '08:00', 'Core', 'Ann', 'PhoneDA'),"
                          " ('12/24/2030', '09:00', 'Core', 'Bo', 'MailSMTP'), ('2026-12-14', '08:00', 'core', 'C', 'x'),"
                          " ('2026-12-14', '08:00', 'Core2', 'D', 'x'), ('2026-12-15', '10:00', 'Edge', 'E', 'x');"));
    writeFile(s.folder.file("Hold_Queue.log"), kHoldLines);
    writeFile(s.folder.file("ReqAck.log"), kAckLines);
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    QCOMPARE(listed(pane->lbxSuppGrp), QStringList({"Core", "core", "Core2", "Edge"}));
    QCOMPARE(pane->lbxSuppGrp->currentItem()->text(), QString("Core"));

    // Answering No comes first, to show that neither the database nor a queue file is touched
    // until the question has been confirmed.
    s.dialogs.answer(DialogService::Answer::No);
    pane->cmdRemove->click();
    QCOMPARE(s.folder.sql("SELECT count(*) FROM SuppGrp_Perm"), QString("4"));
    QCOMPARE(readFile(s.folder.file("Hold_Queue.log")), kHoldLines);

    s.dialogs.answer(DialogService::Answer::Yes);
    pane->cmdRemove->click();
    QCOMPARE(s.dialogs.shown.last().text, QString(kRemoveQuestionText));
    QCOMPARE(s.dialogs.shown.last().icon, DialogService::Icon::Warning);
    // messageTexts() leaves questions out, so an empty list here means that no error box followed
    // the warning question.
    QCOMPARE(s.dialogs.messageTexts(), QStringList());
    QCOMPARE(s.folder.sql("SELECT group_concat(Name, ',') FROM SuppGrp_Perm"), QString("core,Core2,Edge"));
    QCOMPARE(s.folder.sql("SELECT group_concat(SupportGroup, ',') FROM SuppGrp_Jour"), QString("core,Core2,Edge"));
    QCOMPARE(readFile(s.folder.file("Hold_Queue.log")), kHoldKept);
    QCOMPARE(readFile(s.folder.file("ReqAck.log")), kAckKept);
    QCOMPARE(listed(pane->lbxSuppGrp), QStringList({"core", "Core2", "Edge"}));
    // The selection passes to the group that moved into the removed one's row, so Remove stays
    // enabled and would act on "core" next.
    QCOMPARE(pane->lbxSuppGrp->currentItem()->text(), QString("core"));
    QVERIFY(pane->cmdRemove->isEnabled() && undoOff(s.c));
  }

  void removeLeavesMissingFilesMissingAndEmptiedFilesInPlace() {
    GroupShell s;
    QVERIFY(s.seedAndShow(groupSql("Solo")));
    writeFile(s.folder.file("ReqAck.log"), "Solo\t901\t2026-12-14 13:20:00\t3\t<ID=901> x\r\n");
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    s.dialogs.answer(DialogService::Answer::Yes);
    pane->cmdRemove->click();
    // Cleaning a file that does not exist must not create it. For ReqAck.log the "" matters:
    // readFile would give "<missing>" had the file been deleted once its last line was gone.
    QVERIFY(!QFile::exists(s.folder.file("Hold_Queue.log")));
    QCOMPARE(readFile(s.folder.file("ReqAck.log")), QString(""));
    // The last group gone: the empty pane.
    QCOMPARE(pane->lbxSuppGrp->count(), 0);
    QVERIFY(!pane->cmdRemove->isEnabled() && !pane->chkEnable->isEnabled() && !pane->grid->lblSelectAll->isEnabled());
    // An index of -1 means that the picker shows no receiver at all, not even the "None" a new
    // group starts with.
    for (ReceiverPicker* picker : pane->cboRecvNo) QCOMPARE(picker->currentIndex(), -1);
    QVERIFY(pane->cmdAdd->isEnabled() && undoOff(s.c));
    // And the first group added leaves it.
    Prompt prompt;
    answerName(s.dialogs, prompt, "Again");
    pane->cmdAdd->click();
    QVERIFY(pane->chkEnable->isEnabled() && pane->cmdRemove->isEnabled());
  }

  // Run by root in a program folder of the service's account, the console rewrites the queue files as the
  // account's (the server, run as the account, takes only its own), and makes their locks and its own
  // instance lock as the account's.
  void aConsoleRunByRootLeavesItsFilesTheAccounts() {
    if (::geteuid() != 0) QSKIP("needs root to give the program folder to another account");
    constexpr uid_t kAccount = 65534;  // nobody and nogroup on Debian: an existing account no test makes
    GroupShell s;
    writeFile(s.folder.file("Hold_Queue.log"), kHoldLines);
    writeFile(s.folder.file("ReqAck.log"), kAckLines);
    // Sets both owner and group, which needs root; hence the skip above. The folder itself is
    // handed over as well as its entries, since the console has to see whose folder it works in.
    const auto give = [&](const QString& path) { QCOMPARE(::chown(QFile::encodeName(path).constData(), kAccount, kAccount), 0); };
    give(s.folder.path());
    for (const QString& entry : s.folder.entries()) give(s.folder.file(entry));
    // Opened only after the ownership has been changed. Files made or rewritten from here on are
    // made by root, so their owner is right only if the console sets it.
    QVERIFY(s.seedAndShow(groupSql("Core") + groupSql("core") + groupSql("Core2") + groupSql("Edge")));
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    s.dialogs.answer(DialogService::Answer::Yes);
    pane->cmdRemove->click();
    QCOMPARE(s.dialogs.messageTexts(), QStringList());
    QCOMPARE(readFile(s.folder.file("Hold_Queue.log")), kHoldKept);
    QCOMPARE(readFile(s.folder.file("ReqAck.log")), kAckKept);
    for (const char* name : {"Hold_Queue.log", "Hold_Queue.log.lock", "ReqAck.log", "ReqAck.log.lock", "Kestrova.lock"}) {
      // lstat looks at the entry itself and would not follow a link to some other file with the
      // right owner. Both the user and the group have to match, and the lock files are checked as
      // well as the queue files.
      struct stat st {};
      QVERIFY2(::lstat(QFile::encodeName(s.folder.file(name)).constData(), &st) == 0, name);
      QVERIFY2(st.st_uid == kAccount && st.st_gid == kAccount, name);
    }
  }

  void aLockedDatabaseRemovesNothing() {
    GroupShell s;
    QVERIFY(s.seedAndShow(groupSql("Core") + groupSql("Edge") +
                          "INSERT INTO SuppGrp_Jour VALUES ('2026-12-14', '08:00', 'Core', 'Ann', 'PhoneDA');"));
    writeFile(s.folder.file("Hold_Queue.log"), kHoldLines);
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    {
      // The lock lasts until the closing brace, so the reads further down and the second Remove
      // meet a free database.
      HeldDatabase held(s.folder.database());
      QVERIFY(held.held());
      s.dialogs.answer(DialogService::Answer::Yes);
      pane->cmdRemove->click();
    }
    QCOMPARE(s.dialogs.messageTexts().size(), 1);
    QVERIFY(s.dialogs.messageTexts()[0].startsWith("An Error Occured in Module: frmSuppGrpPerm_cmdRemove_Click"));
    QCOMPARE(s.folder.sql("SELECT group_concat(Name, ',') FROM SuppGrp_Perm"), QString("Core,Edge"));
    QCOMPARE(s.folder.sql("SELECT count(*) FROM SuppGrp_Jour"), QString("1"));
    // The queue lines are untouched after the failure, so the database has to give up the group
    // before a file is cleaned. The other way round, a locked database would leave a group that
    // still exists without its waiting lines.
    QCOMPARE(readFile(s.folder.file("Hold_Queue.log")), kHoldLines);
    QCOMPARE(pane->lbxSuppGrp->currentItem()->text(), QString("Core"));
    // Once the lock is gone, the same Remove works.
    s.dialogs.answer(DialogService::Answer::Yes);
    pane->cmdRemove->click();
    QCOMPARE(s.folder.sql("SELECT group_concat(Name, ',') FROM SuppGrp_Perm"), QString("Edge"));
    QCOMPARE(s.folder.sql("SELECT count(*) FROM SuppGrp_Jour"), QString("0"));
  }

  // A named pipe in the place of Hold_Queue.log (none of our writers makes one) never holds the window:
  // the group goes, the clean-up of that file is an error the operator sees and the pipe is left as it
  // is (the server sets it aside when it meets it), ReqAck.log is cleaned all the same; the listing of the
  // correlation dialog fails too, at once.
  void aPipeAsTheHoldQueueIsAnErrorNotAWait() {
    GroupShell s;
    QVERIFY(s.seedAndShow(groupSql("Core") + groupSql("Edge")));
    const QString pipe = s.folder.file("Hold_Queue.log");
    // Opening a named pipe for reading normally blocks until some process opens it for writing,
    // and here none does. A clean-up or listing that simply opened the path would hang in the
    // click.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    writeFile(s.folder.file("ReqAck.log"), kAckLines);
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    {
      // Has to be alive around both the removal and the listing, as either could wait on the pipe.
      // expired() is asked last, once both have returned.
      PipeBound bounded("the removal of a group", {std::filesystem::path(QFile::encodeName(pipe).toStdString())});
      s.dialogs.answer(DialogService::Answer::Yes);
      pane->cmdRemove->click();
      // Called directly, and for the group that still exists, so the error comes from the listing
      // itself and not from the removal before it.
      const Result<QList<QueueRow>> rows = holdQueueRows(s.folder.path(), "Edge");
      QVERIFY(!rows.ok());
      QCOMPARE(QString::fromStdString(rows.error().description),
               QString("Hold_Queue.log is a named pipe, not a file this server wrote"));
      QVERIFY2(!bounded.expired(), "the console waited on the pipe");
    }
    // The group is gone although one of its files could not be cleaned: an error with a queue file
    // does not bring back the row, unlike a locked database, which stops the removal at its start.
    QCOMPARE(s.folder.sql("SELECT group_concat(Name, ',') FROM SuppGrp_Perm"), QString("Edge"));
    QCOMPARE(s.dialogs.messageTexts().size(), 1);
    // The box says why, in the words of the server's own report of the file.
    QVERIFY2(s.dialogs.messageTexts()[0].startsWith("An Error Occured in Module: frmSuppGrpPerm_cmdRemove_Click\r\n\r\n"
                                                    "Hold_Queue.log is a named pipe, not a file this server wrote\r\n\r\n"
                                                    "StatusRow(1): "),
             qPrintable(s.dialogs.messageTexts()[0]));
    QCOMPARE(readFile(s.folder.file("ReqAck.log")), kAckKept);
    // symlink_status only looks at the entry. Reading it through readFile instead could block on
    // the pipe.
    QCOMPARE(std::filesystem::symlink_status(QFile::encodeName(pipe).toStdString()).type(),
             std::filesystem::file_type::fifo);
  }

  // What else may lie in the place of ReqAck.log (a link, a folder, a file larger than the server reads)
  // is named in the box the same way and left as it is; Hold_Queue.log is cleaned all the same.
  void whatLiesInThePlaceOfAQueueFileIsNamedInTheBox() {
    struct Case {
      const char* name;
      // Puts the obstacle in place of ReqAck.log before the window opens. `type` is what must
      // still lie there afterwards and `what` is the phrase the error box has to use for it.
      std::function<void(const QString&)> make;
      std::filesystem::file_type type;   // of the entry, which stays
      QString what;
    };
    // The link points at a name that does not exist, so anything that follows it would see a
    // missing file. The size case goes exactly one byte over the limit, and its text has to give
    // both the limit and the real size.
    const QList<Case> cases = {
        {"a symbolic link", [](const QString& path) { QVERIFY(QFile::link("elsewhere", path)); },
         std::filesystem::file_type::symlink, "a symbolic link"},
        {"a folder", [](const QString& path) { QVERIFY(QDir().mkdir(path)); }, std::filesystem::file_type::directory,
         "a folder"},
        {"a file above the bound the server reads it within (sparse)",
         [](const QString& path) {
           // resize() extends the file without writing data, so on a file system with sparse files
           // the case takes next to no disk space.
           QFile f(path);
           QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(static_cast<qint64>(kStateFileMaxBytes) + 1));
         },
         std::filesystem::file_type::regular,
         QString("a file of more than %1 bytes (%2)").arg(kStateFileMaxBytes).arg(kStateFileMaxBytes + 1)},
    };
    for (const Case& c : cases) {
      GroupShell s;
      QVERIFY(s.seedAndShow(groupSql("Core") + groupSql("Edge")));
      writeFile(s.folder.file("Hold_Queue.log"), kHoldLines);
      const QString entry = s.folder.file("ReqAck.log");
      c.make(entry);
      GroupPane* pane = showGroups(s);
      QVERIFY(pane != nullptr);
      s.dialogs.answer(DialogService::Answer::Yes);
      pane->cmdRemove->click();
      QCOMPARE(s.folder.sql("SELECT group_concat(Name, ',') FROM SuppGrp_Perm"), QString("Edge"));
      QVERIFY2(s.dialogs.messageTexts().size() == 1, c.name);
      const QString box = s.dialogs.messageTexts()[0];
      QVERIFY2(box.startsWith("An Error Occured in Module: frmSuppGrpPerm_cmdRemove_Click\r\n\r\nReqAck.log is " + c.what +
                              ", not a file this server wrote\r\n\r\nStatusRow(1): "),
               qPrintable(QString(c.name) + ": " + box));
      // Together with the pipe test this covers both directions: a fault in either queue file must
      // not keep the other from being cleaned.
      QVERIFY2(readFile(s.folder.file("Hold_Queue.log")) == kHoldKept, c.name);
      QVERIFY2(std::filesystem::symlink_status(QFile::encodeName(entry).toStdString()).type() == c.type, c.name);
    }
  }

  // ---- The clean-up against another writer on the same lock ----

  void noLineAppendedUnderTheLockIsLost() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("Hold_Queue.log");
    // "Stay" is there before the writer starts and has to survive every rewrite at the head of the
    // file, while "Gone" gives the first removal something to take.
    writeFile(file, "Gone\tx\r\nStay\t0\r\n");
    QProcess writer;
    writer.setWorkingDirectory(dir.path());
    // Each of the 500 turns takes the lock anew for one printf, which appends an "Other" line to
    // be kept and a "Gone" line to be removed. The lock is a file of its own beside the log, and
    // the test only proves something because the removal takes that same file. The outer shell
    // fills in $i before the inner one runs.
    writer.start("sh", {"-c",
                        "i=1; while [ $i -le 500 ]; do flock Hold_Queue.log.lock sh -c "
                        "\"printf 'Other\\t%d\\r\\nGone\\t%d\\r\\n' $i $i >> Hold_Queue.log\"; i=$((i+1)); done"});
    QVERIFY(writer.waitForStarted(kWaitMs));
    // Removals follow each other as fast as they go, so that appends keep falling into them. A removal
    // holds the lock while it puts the file on disk, and flock(1) only tries again when it is run: on a
    // loaded machine the removals would keep the writer out, so after a few in a row without an
    // append between them the writer is let through first.
    const auto size = [&] { return QFileInfo(file).size(); };
    int runs = 0, inARow = 0;  // removals, and those since an append was last seen
    qint64 left = size();      // the size the last removal left
    // The short wait also lets QProcess notice that the writer has ended, as no event loop runs
    // here. waitForFinished returns false both on a timeout and for a process that is already
    // over, so the state is asked as well.
    while (!writer.waitForFinished(1) && writer.state() != QProcess::NotRunning) {
      // The writer only ever appends, so a size other than the one the last removal left means
      // that an append has come in since.
      if (size() != left) {
        inARow = 0;
      } else if (inARow == 5) {
        // After five removals without an append, waits until the file changes or the writer ends.
        // The callback keeps QProcess up to date meanwhile; without it the state would never turn
        // to NotRunning here.
        QVERIFY(waitUntil([&] { return writer.state() == QProcess::NotRunning || size() != left; }, kWaitLimit,
                          [&] { writer.waitForFinished(1); }));
        inARow = 0;
        continue;
      }
      QVERIFY(RemoveSuppGrpQueueLines(dir.path(), "Hold_Queue.log", "Gone").ok());
      // Read after the removal has released the lock, so an append that slips in between is
      // already counted in `left` and goes unnoticed. That only affects the pacing, as the final
      // comparison does not depend on it.
      left = size();
      ++runs;
      ++inARow;
    }
    QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(writer.exitCode(), 0);
    // Takes the "Gone" lines that were appended after the last removal in the loop, so that the
    // expected content no longer depends on the timing.
    QVERIFY(RemoveSuppGrpQueueLines(dir.path(), "Hold_Queue.log", "Gone").ok());
    // The whole file is compared, in order: "Stay" first and then "Other" 1 to 500. A lost,
    // doubled or reordered line fails, as does a "Gone" line that remains.
    QStringList expected{"Stay\t0"};
    for (int i = 1; i <= 500; ++i) expected << QStringLiteral("Other\t%1").arg(i);
    QCOMPARE(readFile(file), expected.join("\r\n") + "\r\n");
    // With at least two removals while the writer was running, the two did compete. Otherwise the
    // comparison above would pass without having tested anything.
    QVERIFY(runs > 1);
  }

  // ---- Times of day ----

  void queueTimesShowAsTimesOfDay() {
    // The date is dropped and only the time of day shown, in the 24-hour form: "1:05:09 PM"
    // becomes 13:05:09, and 12:00:01 AM becomes 00:00:01. A date alone counts as midnight.
    // "14/12/2026" is read with the day first, as there is no month 14, and text that is no time
    // comes back unchanged.
    const struct {
      const char* field;
      const char* shown;
    } cases[] = {
        {"2026-12-14 13:05:09", "13:05:09"}, {"2026-12-15 00:10:00", "00:10:00"}, {"2026-12-14", "00:00:00"},
        {"14.12.2026 08:05:09", "08:05:09"}, {"12/14/2026 1:05:09 PM", "13:05:09"}, {"12/14/2026 12:00:01 AM", "00:00:01"},
        {"14/12/2026 13:05", "13:05:00"},    {"14/12/2026", "00:00:00"},           {"soon", "soon"},
    };
    for (const auto& c : cases) QCOMPARE(timeOfDayText(c.field), QString(c.shown));
  }

  // ---- Correlation and escalation ----

  void correlationRoundTripsItsSettingsAndListsTheGroupsLines() {
    GroupShell s;
    // Most values differ from those a new group gets, so a control that showed its default instead
    // of the stored value would be noticed. The second group, "core", is never edited and is
    // compared at the end.
    QVERIFY(s.seedAndShow(groupSql("Core",
                                   "Correlation = -1, HoldTimer = 45, PrioritySearchUp = '>=', PriorityUp = '3 - Minor',"
                                   " MessageUp = 'Last Part Equal', SendMessFirstDown = -1, RemindOnce = 0, RemindTimer ="
                                   " 120, SendMessWhenUp = -1, SendMessWhenExp = 0, EscalateWhenExp = 0, SendUpNotInQueue"
                                   " = -1, SkipDupEvent = 0, CriteriaDupEvent = 'First Part Equal', NewPriority ="
                                   " '2 - Major', NewNodeName = 'edge', NewMessage = 'went $M'") +
                          groupSql("core", "Correlation = -1")));
    writeFile(s.folder.file("Hold_Queue.log"), kHoldLines);
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    QCOMPARE(pane->lbxSuppGrp->currentItem()->text(), QString("Core"));
    QVERIFY(pane->cmdCorrelation->isEnabled());
    const QString stored = "45|>=|3 - Minor|Last Part Equal|-1|0|120|-1|0|0|-1|0|First Part Equal";
    QCOMPARE(columns(s, kCorrColumns, "Core"), stored);

    // Loaded from the pane; the enabling rules; the grid; Clear Queue then Cancel.
    bool looked = false;
    answerDialogs(pane, {{"frmSuppGrpCorr", [&](QDialog& d) {
                            // The cast is unchecked and rests on the object name under which
                            // answerDialogs found this handler.
                            auto& c = static_cast<CorrelationDialog&>(d);
                            looked = true;
                            QCOMPARE(c.cboHoldTimer->currentText(), QString("45"));
                            QCOMPARE(c.cboPrioritySearchUp->currentText(), QString(">="));
                            QCOMPARE(c.cboPriorityUp->currentText(), QString("3 - Minor"));
                            QCOMPARE(c.cboMessageUp->currentText(), QString("Last Part Equal"));
                            QCOMPARE(c.cboRemindTimer->currentText(), QString("120"));
                            QCOMPARE(c.cboCriteriaDupEvent->currentText(), QString("First Part Equal"));
                            QVERIFY(c.chkSendMessFirstDown->isChecked() && !c.chkRemindOnce->isChecked() &&
                                    c.chkSendMessWhenUp->isChecked() && !c.chkSendMessWhenExp->isChecked() &&
                                    !c.chkEscalateWhenExp->isChecked() && c.chkSendUpNotInQueue->isChecked() &&
                                    !c.chkSkipDupEvent->isChecked());
                            // Three check boxes each govern one control: RemindOnce the reminder
                            // time, EscalateWhenExp the New Event button, and SkipDupEvent the
                            // duplicate criterion. All three start unticked here, so all three
                            // controls start disabled although they hold stored values.
                            QVERIFY(!c.cboRemindTimer->isEnabled() && !c.cmdNewEvent->isEnabled() &&
                                    !c.cboCriteriaDupEvent->isEnabled());
                            c.chkRemindOnce->click();
                            c.chkEscalateWhenExp->click();
                            c.chkSkipDupEvent->click();
                            QVERIFY(c.cboRemindTimer->isEnabled() && c.cmdNewEvent->isEnabled() &&
                                    c.cboCriteriaDupEvent->isEnabled());
                            c.chkEscalateWhenExp->click();
                            QVERIFY(!c.cmdNewEvent->isEnabled());
                            QCOMPARE(headers(c.grdHoldQueue), QStringList({"Expire", "Severity", "Source", "Message"}));
                            // The rows keep the order of the file and are not sorted by time. The
                            // "Core" line with too few fields is left out, yet Clear Queue removes
                            // it from the file with the rest.
                            QCOMPARE(gridRows(c.grdHoldQueue),
                                     QStringList({"13:05:09|2 - Major|sw-1|link down", "00:10:00|1 - Critical|sw-3|power",
                                                  "13:05:09|4 - Warning|sw-5|desktop form"}));
                            QVERIFY(c.cmdClearQueue->isEnabled());
                            // Clearing rewrites the file at once and does not wait for OK, so the
                            // Cancel that follows gives up the changed settings but does not bring
                            // the lines back.
                            c.cmdClearQueue->click();
                            QCOMPARE(c.grdHoldQueue->rowCount(), 0);
                            QVERIFY(!c.cmdClearQueue->isEnabled());
                            c.cmdCancel->click();
                          }}});
    pane->cmdCorrelation->click();
    QVERIFY(looked);
    QCOMPARE(readFile(s.folder.file("Hold_Queue.log")), kHoldKept);
    QCOMPARE(columns(s, kCorrColumns, "Core"), stored);
    QVERIFY(undoOff(s.c));

    // Escalation OK alone commits nothing, and neither does the correlation dialog's Cancel.
    answerDialogs(pane, {{"frmSuppGrpCorr",
                          [&](QDialog& d) {
                            auto& c = static_cast<CorrelationDialog&>(d);
                            QVERIFY(!c.cmdClearQueue->isEnabled());  // nothing left to list
                            // New Event can only be clicked while this box is ticked. The tick
                            // itself is lost with the Cancel, so the column is still 0 in the last
                            // comparison.
                            c.chkEscalateWhenExp->click();
                            // Does not return until the escalation dialog has been answered by the
                            // other handler; the Cancel after it therefore comes when that
                            // dialog's OK has already taken effect.
                            c.cmdNewEvent->click();
                            c.cmdCancel->click();
                          }},
                         {"frmSuppGrpCorrNew", [&](QDialog& d) {
                            auto& e = static_cast<EscalationDialog&>(d);
                            QCOMPARE(e.cboNewPriority->currentText(), QString("2 - Major"));
                            QCOMPARE(e.txtNewNodeName->text(), QString("edge"));
                            QCOMPARE(e.txtNewMessage->toPlainText(), QString("went $M"));
                            choose(e.cboNewPriority, "4 - Warning");
                            e.txtNewNodeName->setText("core-rtr");
                            // Longer than the message may be. The comparison after the last OK
                            // expects 250 characters, so the text is cut to that length without an
                            // error box.
                            e.txtNewMessage->setPlainText(QString(300, 'm'));
                            e.cmdOK->click();
                          }}});
    pane->cmdCorrelation->click();
    QCOMPARE(columns(s, kEscColumns, "Core"), QString("2 - Major|edge|went $M"));
    QCOMPARE(columns(s, kCorrColumns, "Core"), stored);

    // OK commits what the correlation dialog shows and what the escalation OK left in the pane.
    answerDialogs(pane, {{"frmSuppGrpCorr", [&](QDialog& d) {
                            auto& c = static_cast<CorrelationDialog&>(d);
                            choose(c.cboHoldTimer, "480");
                            choose(c.cboPriorityUp, "5 - Normal");
                            c.chkSendMessWhenExp->click();
                            c.cmdOK->click();
                          }}});
    pane->cmdCorrelation->click();
    QCOMPARE(columns(s, kCorrColumns, "Core"),
             QString("480|>=|5 - Normal|Last Part Equal|-1|0|120|-1|-1|0|-1|0|First Part Equal"));
    QCOMPARE(columns(s, kEscColumns, "Core"), "4 - Warning|core-rtr|" + QString(250, 'm'));
    QVERIFY(undoOff(s.c));
    // Saving matches the name with its letter case. Otherwise this row would have taken the
    // settings of "Core".
    QCOMPARE(columns(s, kCorrColumns, "core"), QString("10|=|5 - Normal|Any String Valid|0|0|30|0|-1|0|0|-1|Whole String Equal"));
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  // The escalation message takes no TAB: with nothing typed into it, Tab and Ctrl+Tab go on to OK and
  // Shift+Tab back to the source, the message as it was; OK stores it so. The boxes carry their labels'
  // captions as their names.
  void theEscalationMessageIsLeftByTab() {
    GroupShell s;
    QVERIFY(s.seedAndShow(groupSql("Core", "Correlation = -1, EscalateWhenExp = -1, NewMessage = 'ESCALATED: $M'")));
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    bool looked = false;
    answerDialogs(pane, {{"frmSuppGrpCorr",
                          [&](QDialog& d) {
                            auto& c = static_cast<CorrelationDialog&>(d);
                            // Enabled from the start because the group is seeded with
                            // EscalateWhenExp on. The OK after it is what writes the escalation
                            // message to the database.
                            c.cmdNewEvent->click();
                            c.cmdOK->click();
                          }},
                         {"frmSuppGrpCorrNew", [&](QDialog& d) {
                            auto& e = static_cast<EscalationDialog&>(d);
                            // Key presses move the focus as for an operator only in an active
                            // window, so the test waits for the activation before it sends a key.
                            d.activateWindow();
                            QVERIFY(QTest::qWaitForWindowActive(&d, kWaitMs));
                            const struct {
                              Qt::Key key;
                              Qt::KeyboardModifiers modifiers;
                              QWidget* next;
                            } presses[] = {{Qt::Key_Tab, Qt::NoModifier, e.cmdOK},
                                           {Qt::Key_Tab, Qt::ControlModifier, e.cmdOK},
                                           {Qt::Key_Backtab, Qt::ShiftModifier, e.txtNewNodeName}};
                            for (const auto& press : presses) {
                              // Every press starts from the message box again, so the three
                              // directions are tested independently of each other.
                              e.txtNewMessage->setFocus(Qt::TabFocusReason);
                              QCoreApplication::processEvents();  // the box selects its text on entering
                              QTest::keyClick(e.txtNewMessage, press.key, press.modifiers);
                              QCOMPARE(d.focusWidget(), press.next);
                              QCOMPARE(e.txtNewMessage->toPlainText(), QString("ESCALATED: $M"));
                            }
                            QCOMPARE(e.txtNewNodeName->accessibleName(), QString("Source:"));
                            QCOMPARE(e.txtNewMessage->accessibleName(), QString("Message:"));
                            // Set after the checks and not before: a check that fails leaves the
                            // handler early and the flag stays false.
                            looked = true;
                            e.cmdOK->click();
                          }}});
    pane->cmdCorrelation->click();
    QVERIFY(looked);
    QCOMPARE(columns(s, kEscColumns, "Core"), QString("1 - Critical|Free Text...|ESCALATED: $M"));
  }

  // The dialogs of waiting lines at their default size: whole headers, the times, severities and counts
  // whole, no horizontal scroll bar. Under Xvfb ($KESTROVA_SCREENSHOT set) the X server's picture of
  // each dialog is kept there.
  void thePictureOfTheCorrelationDialog() {
    GroupShell s;
    QVERIFY(s.seedAndShow(groupSql("Core", "Correlation = -1")));
    writeFile(s.folder.file("Hold_Queue.log"), kHoldLines);
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    answerDialogs(pane, {{"frmSuppGrpCorr", [&](QDialog& d) {
                            auto* grid = static_cast<CorrelationDialog&>(d).grdHoldQueue;
                            QCOMPARE(grid->rowCount(), 3);
                            // Columns 0 and 1 are Expire and Severity. Source and Message hold
                            // free text of any length and are not required to fit. The check is
                            // retried because the columns get their final widths only after the
                            // dialog has been shown.
                            QTRY_COMPARE(gridCuts(*grid, {0, 1}), QString());
                            keepPicture(d);
                            d.reject();
                          }}});
    pane->cmdCorrelation->click();
  }
  void thePictureOfTheRequestAcknowledgeDialog() {
    GroupShell s;
    QVERIFY(s.seedAndShow(groupSql("Core", "ReqAck = -1")));
    writeFile(s.folder.file("ReqAck.log"), kAckLines);
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    answerDialogs(pane, {{"frmSuppGrpReqAck", [&](QDialog& d) {
                            auto* grid = static_cast<ReqAckDialog&>(d).grdReqAck;
                            QCOMPARE(grid->rowCount(), 2);
                            // Here the first three columns, Alarm ID, Next Reminder and Reminders
                            // Left, have to show whole; only the message may be cut.
                            QTRY_COMPARE(gridCuts(*grid, {0, 1, 2}), QString());
                            keepPicture(d);
                            d.reject();
                          }}});
    pane->cmdReqAck->click();
  }

  // ---- Request acknowledge ----

  void requestAcknowledgeRoundTripsAndClearsTheGroupsAlarms() {
    GroupShell s;
    // ReqAckNoAck is off while a program is stored, to show that the disabled box still displays
    // and keeps its text. "Edge" is never opened and keeps the values it was seeded with.
    QVERIFY(s.seedAndShow(groupSql("Core", "ReqAck = -1, ReqAckWait = 45, ReqAckMaxRem = 7, ReqAckNoAck = 0,"
                                           " ReqAckRunProg = 'page-boss $M'") +
                          groupSql("Edge", "ReqAck = -1")));
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    QCOMPARE(pane->lbxSuppGrp->currentItem()->text(), QString("Core"));
    QVERIFY(pane->cmdReqAck->isEnabled());

    // No ReqAck.log: the header alone and no Clear Alarms; the program box follows the check box and
    // keeps its text; Cancel writes nothing.
    answerDialogs(pane, {{"frmSuppGrpReqAck", [&](QDialog& d) {
                            auto& r = static_cast<ReqAckDialog&>(d);
                            QCOMPARE(r.windowTitle(), QString("Request Acknowledge"));
                            QCOMPARE(r.cboReqAckWait->currentText(), QString("45"));
                            QCOMPARE(r.cboReqAckMaxRem->currentText(), QString("7"));
                            QVERIFY(!r.chkReqAckNoAck->isChecked() && !r.txtReqAckRunProg->isEnabled());
                            QCOMPARE(r.txtReqAckRunProg->text(), QString("page-boss $M"));
                            QCOMPARE(headers(r.grdReqAck),
                                     QStringList({"Alarm ID", "Next Reminder", "Reminders Left", "Message"}));
                            QCOMPARE(r.grdReqAck->rowCount(), 0);
                            QVERIFY(!r.cmdClearAlarms->isEnabled());
                            r.chkReqAckNoAck->click();
                            QVERIFY(r.txtReqAckRunProg->isEnabled());
                            // Changed only so that the Cancel has something to give up: the row
                            // read afterwards still says 45.
                            choose(r.cboReqAckWait, "3");
                            r.cmdCancel->click();
                          }}});
    pane->cmdReqAck->click();
    QCOMPARE(columns(s, kAckColumns, "Core"), QString("45|7|0|page-boss $M"));

    // The group's alarms listed; Clear Alarms then Cancel; then OK with the box off keeps the program.
    writeFile(s.folder.file("ReqAck.log"), kAckLines);
    answerDialogs(pane, {{"frmSuppGrpReqAck", [&](QDialog& d) {
                            auto& r = static_cast<ReqAckDialog&>(d);
                            QCOMPARE(gridRows(r.grdReqAck), QStringList({"901|13:20:00|3|<ID=901> link down\twith a tab",
                                                                         "904|23:59:59|0|<ID=904> last"}));
                            r.cmdClearAlarms->click();
                            QCOMPARE(r.grdReqAck->rowCount(), 0);
                            QVERIFY(!r.cmdClearAlarms->isEnabled());
                            r.cmdCancel->click();
                          }}});
    pane->cmdReqAck->click();
    QCOMPARE(readFile(s.folder.file("ReqAck.log")), kAckKept);
    QCOMPARE(columns(s, kAckColumns, "Core"), QString("45|7|0|page-boss $M"));

    answerDialogs(pane, {{"frmSuppGrpReqAck", [&](QDialog& d) {
                            auto& r = static_cast<ReqAckDialog&>(d);
                            choose(r.cboReqAckWait, "480");
                            choose(r.cboReqAckMaxRem, "10");
                            // The box is ticked so that the program can be edited, and unticked
                            // again before OK. The new text has to be stored although its box is
                            // disabled by then, with the flag itself as 0.
                            r.chkReqAckNoAck->click();
                            r.txtReqAckRunProg->setText("call-desk");
                            r.chkReqAckNoAck->click();
                            QVERIFY(!r.txtReqAckRunProg->isEnabled());
                            r.cmdOK->click();
                          }}});
    pane->cmdReqAck->click();
    QCOMPARE(columns(s, kAckColumns, "Core"), QString("480|10|0|call-desk"));
    QCOMPARE(columns(s, kAckColumns, "Edge"), QString("15|3|0|"));
    QVERIFY(undoOff(s.c));
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  // ---- End to end ----

  void linesOfARunningServerAreListedAndClearedForGood() {
    GroupShell s;
    // The patterns 'held*' and 'acked*' send each event to exactly one group, so each queue file
    // gets only its own line. Receiver and groups have the same duty value on all seven days, so
    // the outcome does not depend on the weekday the test runs on.
    QVERIFY(s.seedAndShow(
        "UPDATE Event_CheckInterval SET CheckInterval = 5;"
        "INSERT INTO Recv_Popup_NETSEND (Name, Enabled, WinAddress, DutyTimeMon, DutyTimeTue, DutyTimeWed, DutyTimeThu,"
        " DutyTimeFri, DutyTimeSat, DutyTimeSun) VALUES ('Night Desk', -1, 'kestrova-nobody', 16777215, 16777215,"
        " 16777215, 16777215, 16777215, 16777215, 16777215);" +
        groupSql("Held", "Correlation = -1, HoldTimer = 480, Message = 'held*', DutyTimeSat = 16777215, DutyTimeSun ="
                         " 16777215, DutyTimeMon = 16777215, DutyTimeTue = 16777215, DutyTimeWed = 16777215,"
                         " DutyTimeThu = 16777215, DutyTimeFri = 16777215, RecvName1 = 'Night Desk', RecvType1 ="
                         " 'PopupNetSend'") +
        groupSql("Acked", "ReqAck = -1, ReqAckWait = 480, Message = 'acked*', DutyTimeSat = 16777215, DutyTimeSun ="
                          " 16777215, DutyTimeMon = 16777215, DutyTimeTue = 16777215, DutyTimeWed = 16777215,"
                          " DutyTimeThu = 16777215, DutyTimeFri = 16777215, RecvName1 = 'Night Desk', RecvType1 ="
                          " 'PopupNetSend'")));
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    RunningServer server(s.folder);
    QVERIFY(server.start());
    const auto drop = [&](const char* message) { return server.drop("1 - Critical", "core-sw-07", message); };
    QCOMPARE(drop("held link down"), 0);
    QCOMPARE(drop("acked disk full"), 0);
    // The server writes in its own time, so both files are polled. The dialogs are opened only
    // when both lines are on disk, as they would otherwise find nothing to list.
    QTRY_VERIFY(readFile(s.folder.file("Hold_Queue.log")).contains("held link down"));
    QTRY_VERIFY(readFile(s.folder.file("ReqAck.log")).contains("acked disk full"));

    pane->lbxSuppGrp->setCurrentRow(1);  // "Held"
    QCOMPARE(pane->lbxSuppGrp->currentItem()->text(), QString("Held"));
    answerDialogs(pane, {{"frmSuppGrpCorr", [&](QDialog& d) {
                            auto& c = static_cast<CorrelationDialog&>(d);
                            QCOMPARE(c.grdHoldQueue->rowCount(), 1);
                            QCOMPARE(c.grdHoldQueue->item(0, 3)->text(), QString("held link down"));
                            c.cmdClearQueue->click();
                            c.cmdCancel->click();
                          }}});
    pane->cmdCorrelation->click();
    pane->lbxSuppGrp->setCurrentRow(0);  // "Acked"
    answerDialogs(pane, {{"frmSuppGrpReqAck", [&](QDialog& d) {
                            auto& r = static_cast<ReqAckDialog&>(d);
                            QCOMPARE(r.grdReqAck->rowCount(), 1);
                            // The server chooses the number in the "<ID=" prefix, so only the
                            // start and the end of the message are compared.
                            QVERIFY(r.grdReqAck->item(0, 3)->text().startsWith("<ID="));
                            QVERIFY(r.grdReqAck->item(0, 3)->text().endsWith("acked disk full"));
                            r.cmdClearAlarms->click();
                            r.cmdCancel->click();
                          }}});
    pane->cmdReqAck->click();
    // The files are checked at once and again after the server has gone through further events. A
    // server that still held the cleared lines would have the chance to write them back in
    // between.
    QVERIFY(!readFile(s.folder.file("Hold_Queue.log")).contains("held"));
    QVERIFY(!readFile(s.folder.file("ReqAck.log")).contains("acked"));
    // Two more checks of the server run whole: each reads an event of its own, and the second event is
    // dropped only once the first is logged.
    QCOMPARE(drop("marker one"), 0);
    // The two events dropped earlier and this marker make three logged events. The markers match
    // neither group's pattern, so they are logged without adding a line to a queue file.
    QTRY_COMPARE(s.folder.sql("SELECT count(*) FROM LogFiles_Event"), QString("3"));
    QCOMPARE(drop("marker two"), 0);
    QTRY_COMPARE(s.folder.sql("SELECT count(*) FROM LogFiles_Event"), QString("4"));
    QVERIFY(!readFile(s.folder.file("Hold_Queue.log")).contains("held"));
    QVERIFY(!readFile(s.folder.file("ReqAck.log")).contains("acked"));
  }
};

}  // namespace kestrova

// Builds a main that creates a QApplication, which the widgets need, and runs the private slots in
// the order they are declared. The moc file is included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_MAIN(kestrova::GroupEditTest)
#include "group_edit_test.moc"
