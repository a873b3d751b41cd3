// What every pane of the console stands on, on the offscreen platform and program folders made by
// KestrovaDb: the list editor of the receiver and group panes when a move is refused by a database
// another writer holds (the actions then work on the row shown), a failed save when the operator
// leaves a pane (navigation, File > Exit, the close box), every pane at the window's default size,
// tab order against reading order, the navigation bar and the duty-hour grid by keyboard alone, waits
// as steps on the event loop, the service dialog's report of the server's refusal, and the frames of
// the fixed dialogs. Under Xvfb
// ($KESTROVA_SCREENSHOT_DIR set) the picture case keeps the Mail pane and the Duty List as the X
// server shows them.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
#include <QtTest>
#include <functional>

#include "console/console_fixture.h"
#include "console/pane_defs.h"
#include "console/core/service_control.h"
#include "console/core/link_display.h"
#include "console/core/snmp_link.h"
#include "console/group_fixture.h"
#include "console/groups/journal_pane.h"
#include "console/receiver_fixture.h"
#include "console/receivers/receiver_pane.h"
#include "console/settings/settings_panes.h"
#include "console/sources/trap_receiver_pane.h"
#include "console/shell/name_prompt.h"
#include "console/shell/navigation_bar.h"
#include "console/shell/record_form_pane.h"
#include "console/shell/service_dialog.h"
#include "console/shell/startup_message.h"
#include "platform/service.h"

namespace kestrova {
namespace {

// ---- A record form over a one-row and a keyed table ----

std::optional<QString> emptyIsPublic(const QString& text) {
  return text.isEmpty() ? std::optional<QString>(QStringLiteral("public")) : std::nullopt;
}

constexpr std::string_view kImportance[] = {"High", "Normal", "Low"};

// The trap receiver's row: boxes, a masked box with a rule on leaving, a check box and the server's
// status, which the console shows and never writes.
constexpr FieldDef kTrapFields[] = {
    {.control = "txtHostAddress", .kind = FieldKind::Text, .column = "IpAddress", .caption = "Bind To Address:"},
    {.control = "txtListeningPort", .kind = FieldKind::Text, .column = "UdpPort", .caption = "Listening Port:"},
    {.control = "txtCommunityName",
     .kind = FieldKind::Password,
     .column = "Community",
     .caption = "Community Name:",
     .fix = emptyIsPublic},
    {.control = "chkEnable", .kind = FieldKind::Check, .column = "Enabled", .caption = "Enabled"},
    {.control = "txtStatus", .kind = FieldKind::Notes, .column = "Status", .caption = "Status:"},
};
constexpr RecordPaneDef kTrapRecord{.table = "Event_SNMP_TrapServer", .dataControl = "adcSnmpTrpSrv", .fields = kTrapFields};

// Mail servers: a list of names with Add and Remove, a box, a check box and the box it enables, a list.
constexpr FieldDef kMailFields[] = {
    {.control = "txtHostAddress", .kind = FieldKind::Text, .column = "HostAddress", .caption = "Host Address:"},
    {.control = "chkUseAuth", .kind = FieldKind::Check, .column = "UseAuth", .caption = "Server Requires Authentication"},
    {.control = "txtAccount", .kind = FieldKind::Text, .column = "Account", .caption = "Account:", .enabledBy = "chkUseAuth"},
    {.control = "cboImportance", .kind = FieldKind::List, .column = "Importance", .caption = "Importance:", .items = kImportance},
};
std::vector<std::pair<std::string_view, Value>> newMailServer(const QString& name) {
  return {{"Name", Value{toStdString(name)}}, {"HostAddress", Value{std::string("mail.example.com")}}};
}
constexpr RecordPaneDef kMailRecord{.table = "Settings_Mail_SMTP",
                                    .dataControl = "adcMailServer",
                                    .fields = kMailFields,
                                    .list = "lbxMailServer",
                                    .listCaption = "Mail Server:",
                                    .limit = 3,
                                    .limitText = "At most three mail servers.",
                                    .newRow = newMailServer};

// Controls as another table has them: a check box the trap receiver lacks, the trap receiver's status
// as a text box, and its Hide Community Name box, which it does not store.
constexpr FieldDef kOtherFields[] = {
    {.control = "chkUseAuth", .kind = FieldKind::Check, .column = "UseAuth"},
    {.control = "txtStatus", .kind = FieldKind::Text, .column = "Status"},
    {.control = "chkHidePasswords", .kind = FieldKind::Check},
};

template <typename W>
W* formControl(RecordFormPane& pane, std::string_view name) {
  return qobject_cast<W*>(pane.control(name));
}

// A console with every pane.
struct FullShell : ConsoleShell {
  // Seeds receivers (with an operator for alpha in every table that has one) and three groups, or
  // runs `sql` instead.
  bool seedAndShow(const QString& sql = {}) {
    if (!folder.ok()) return false;
    if (!sql.isEmpty()) return start(sql);
    seedReceivers(folder);
    folder.sql("UPDATE Recv_Phone_MO SET Operator = 'Telia MO' WHERE Name = 'alpha';"
               "UPDATE Recv_Pager_Alfa SET Operator = 'Minicall' WHERE Name = 'alpha';"
               "UPDATE Recv_Pager_Num SET SendCode = ',,,111#' WHERE Name = 'alpha';" +
               groupSql("Zulu") + groupSql("alpha") + groupSql("Mike"));
    return showOn(*this, folder);
  }
  PaneForm* shown() { return dynamic_cast<PaneForm*>(window->outLookBar->upperPane->currentWidget()); }
};

// Shows a pane (its group, folder and tab) as the bar's widget does.
bool showPane(Shell& s, const PaneDef& def) { return navigateTo(s.c, def); }

QRect inWindow(const QWidget* w, const QWidget* window) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); }

// The text a control shows, without its access-key marks; empty for controls without a caption.
QString caption(const QWidget* w) {
  QString text;
  if (const auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
  else if (const auto* l = qobject_cast<const QLabel*>(w); l != nullptr && !l->wordWrap()) text = l->text();
  text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
  return text;
}

// Room a control needs around its caption: a check box's indicator, a button's frame.
int captionRoom(const QWidget* w) {
  if (qobject_cast<const QCheckBox*>(w) != nullptr) return 16;
  if (qobject_cast<const QPushButton*>(w) != nullptr) return 6;
  if (const auto* l = qobject_cast<const QLabel*>(w)) return 2 * l->frameWidth();
  return 0;
}

// What is wrong with the pane at the window's size: widgets outside the visible part of the result
// pane, captions wider than their widget, list headers cut. Empty when nothing is.
QStringList misfits(MainWindow& w, QWidget* pane, int* checked = nullptr) {
  QStringList out;
  if (checked != nullptr) *checked = 0;
  const QRect visible = inWindow(w.outLookBar->upperPane, &w).intersected(inWindow(w.centralWidget(), &w));
  for (QWidget* child : pane->findChildren<QWidget*>()) {
    if (!child->isVisibleTo(&w) || child->objectName() == u"txtHeader") continue;
    if (child->parentWidget() != pane && qobject_cast<QGroupBox*>(child->parentWidget()) == nullptr &&
        child->parentWidget()->parentWidget() != pane)
      continue;  // the inside of a composite control (calendar, combo box) is the control's business
    const QRect r = inWindow(child, &w);
    if (checked != nullptr) ++*checked;
    if (!visible.contains(r)) out << QStringLiteral("%1 at %2,%3 %4x%5 outside").arg(child->objectName()).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    const QString text = caption(child);
    if (!text.isEmpty() && child->fontMetrics().horizontalAdvance(text) + captionRoom(child) > child->width())
      out << QStringLiteral("%1 cuts \"%2\"").arg(child->objectName(), text);
    if (const auto* list = qobject_cast<const QComboBox*>(child))
      for (const QString& item : itemsCut(*list)) out << QStringLiteral("%1 cuts \"%2\"").arg(list->objectName(), item);
    if (const auto* table = qobject_cast<QTableView*>(child)) {
      const QHeaderView* header = table->horizontalHeader();
      for (int col = 0; col < header->count(); ++col)
        if (!header->isSectionHidden(col) && header->sectionSize(col) < header->sectionSizeHint(col))
          out << QStringLiteral("%1 cuts column %2").arg(child->objectName()).arg(col);
    }
  }
  return out;
}

// The pane's controls in the order Tab visits them; the inside of a composite control counts as the
// control.
QList<QWidget*> tabChain(QWidget* pane) {
  auto control = [pane](QWidget* w) {
    QWidget* outer = w;
    for (QWidget* p = w->parentWidget(); p != nullptr && p != pane; p = p->parentWidget())
      if (qobject_cast<QCalendarWidget*>(p) != nullptr || qobject_cast<QComboBox*>(p) != nullptr ||
          qobject_cast<QAbstractSpinBox*>(p) != nullptr)
        outer = p;
    return outer;
  };
  QList<QWidget*> out;
  QWidget* w = pane;
  for (int guard = 0; guard < 2000; ++guard) {
    w = w->nextInFocusChain();
    if (w == pane) break;
    if (!pane->isAncestorOf(w) || !w->isVisibleTo(pane) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) continue;
    QWidget* c = control(w);
    if (!out.contains(c)) out << c;
  }
  return out;
}

// Reading order: each control lies below the one before (or on its row, further right), or begins a
// column to the right of it.
QString readingOrderBreak(const QList<QWidget*>& chain, QWidget* pane) {
  for (qsizetype i = 1; i < chain.size(); ++i) {
    const QRect a = inWindow(chain[i - 1], pane), b = inWindow(chain[i], pane);
    const bool sameRow = qAbs(a.center().y() - b.center().y()) < qMax(a.height(), b.height()) / 2;
    const bool below = !sameRow && b.top() >= a.top();
    const bool right = sameRow && b.left() > a.left();
    const bool nextColumn = b.left() >= a.right();
    if (!below && !right && !nextColumn) return chain[i - 1]->objectName() + " -> " + chain[i]->objectName();
  }
  return {};
}

}  // namespace

class FoundationTest : public QObject {
  Q_OBJECT

 private slots:
  // ---- The list editor ----

  // A move refused by a held database leaves the row shown selected, so Send Test Message and Remove
  // act on the receiver (or group) whose row the pane shows, never on the entry clicked.
  void aRefusedMoveLeavesTheActionsOnTheShownRow() {
    struct Case {
      const PaneDef* form;
      const char* list;
      const char* box;  // a box to edit, so that the move has something to store
      const char* table;
      bool testMessage;
    };
    const Case cases[] = {
        {&frmRecvPhoneDA, "lbxReceiver", "txtPhoneNumber", "Recv_Phone_Dialup", true},
        {&frmRecvPhoneMO, "lbxReceiver", "txtPhoneNumber", "Recv_Phone_MO", true},
        {&frmRecvPagerAlfa, "lbxReceiver", "txtPagerNumber", "Recv_Pager_Alfa", true},
        {&frmRecvPagerNum, "lbxReceiver", "txtPagerNumber", "Recv_Pager_Num", true},
        {&frmRecvMailSMTP, "lbxReceiver", "txtMailAddress", "Recv_Mail_SMTP", true},
        {&frmRecvPopupNetSend, "lbxReceiver", "txtWinAddress", "Recv_Popup_NETSEND", true},
        {&frmSuppGrpPerm, "lbxSuppGrp", "txtNodeName", "SuppGrp_Perm", false},
    };
    for (const Case& k : cases) {
      FullShell s;
      QVERIFY(s.seedAndShow());
      const char* form = k.form->name.data();
      QVERIFY2(showPane(s, *k.form), form);
      PaneForm* pane = s.shown();
      auto* list = pane->findChild<QListWidget*>(k.list);
      auto* box = pane->findChild<QLineEdit*>(k.box);
      QVERIFY2(list != nullptr && box != nullptr, form);
      QCOMPARE(list->currentItem()->text(), QString("alpha"));
      const QString edited = k.testMessage ? box->text() + "9" : QString("edited");
      box->setText(edited);
      {
        HeldDatabase held(s.folder.database());
        QVERIFY(held.held());
        clickItem(list, 1);  // Mike
      }
      QCOMPARE(s.dialogs.messageTexts().size(), 1);
      QVERIFY2(s.dialogs.messageTexts()[0].startsWith(QStringLiteral("An Error Occured in Module: %1_%2_Click")
                                                          .arg(k.form->qName(), k.list)),
               form);
      QVERIFY2(list->currentItem()->text() == "alpha", form);
      QVERIFY2(box->text() == edited, form);  // the edit is still pending on the row shown

      if (k.testMessage) {
        qobject_cast<QPushButton*>(pane->findChild<QPushButton*>("cmdSendTestMessage"))->click();
        QCOMPARE(s.folder.sql("SELECT Name || '|' || Address FROM Receiver_Test"), QString("alpha|" + edited));
      }
      s.dialogs.answer(DialogService::Answer::Yes);
      pane->findChild<QPushButton*>("cmdRemove")->click();
      QVERIFY2(s.folder.sql(QStringLiteral("SELECT group_concat(Name, '|') FROM (SELECT Name FROM %1 ORDER BY Name)")
                                .arg(k.table)) == "Mike|Zulu",
               form);
      QCOMPARE(listed(list), (QStringList{"Mike", "Zulu"}));
      QCOMPARE(list->currentItem()->text(), QString("Mike"));
    }
  }

  // Each built pane commits itself: a list with no entries has nothing to store; the duty list without
  // any group still stores its notify switch, and the server is told to reload.
  void builtPanesCommitThemselves() {
    FullShell s;
    QVERIFY(s.seedAndShow("UPDATE Settings_General SET NotifyDutyListOnOff = 0"));
    for (const PaneDef* form : {&frmRecvPopupNetSend, &frmSuppGrpPerm}) {
      QVERIFY(showPane(s, *form));
      QVERIFY2(s.shown()->commit().ok(), form->name.data());
    }
    QVERIFY(showPane(s, frmSuppGrpJour));
    auto* journal = dynamic_cast<JournalPane*>(s.shown());
    QVERIFY(journal != nullptr && journal->lbxSuppGrp->count() == 0);
    journal->chkNotifyDutyListOnOff->click();
    s.link.calls.clear();
    s.c.bar.openGroup(kReceiversGroup);
    QVERIFY(s.folder.sql("SELECT NotifyDutyListOnOff FROM Settings_General") != "0");
    QCOMPARE(s.link.calls, QStringList{"InformServerAboutDbUpdate"});
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  // ---- The record form ----

  // A one-row table: the row is shown with nothing pending; an edit enables Undo and stores only its
  // own column, so what the server wrote since (the status) stays; the rule on leaving corrects the
  // box; Undo writes the snapshot back, and storing it then leaves the row as it was.
  void aOneRowFormStoresOnlyWhatWasEdited() {
    FullShell s;
    QVERIFY(s.seedAndShow("UPDATE Event_SNMP_TrapServer SET IpAddress = '10.0.0.1', UdpPort = 162, "
                          "Community = 'secret', Enabled = -1, Status = 'Stopped'"));
    RecordFormPane pane(s.c, frmEventSnmpTrpSrv, kTrapRecord);
    pane.FormStartUp();
    auto* host = formControl<QLineEdit>(pane, "txtHostAddress");
    auto* community = formControl<QLineEdit>(pane, "txtCommunityName");
    auto* enable = formControl<QCheckBox>(pane, "chkEnable");
    auto* status = formControl<QPlainTextEdit>(pane, "txtStatus");
    QCOMPARE(host->text(), QString("10.0.0.1"));
    QCOMPARE(formControl<QLineEdit>(pane, "txtListeningPort")->text(), QString("162"));
    QCOMPARE(community->text(), QString("secret"));
    QCOMPARE(community->echoMode(), QLineEdit::Password);
    QVERIFY(enable->isChecked());
    QCOMPARE(status->toPlainText(), QString("Stopped"));
    QVERIFY(status->isReadOnly());
    QCOMPARE(paneName(s.c.shell.EditForm), frmEventSnmpTrpSrv.qName());
    QVERIFY(undoOff(s.c) && !pane.table.pending());

    const QString row = "SELECT IpAddress, UdpPort, Community, Enabled, Status FROM Event_SNMP_TrapServer";
    s.folder.sql("UPDATE Event_SNMP_TrapServer SET Status = 'Trap Server Started'");  // the server, meanwhile
    pane.show();
    pane.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&pane, kWaitMs));
    community->setFocus(Qt::TabFocusReason);
    QTest::keyClick(community, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(community, Qt::Key_Delete);
    QCOMPARE(community->text(), QString());
    enterAndLeave(community, host);  // leaving the emptied box
    QCOMPARE(community->text(), QString("public"));
    QVERIFY(undoOn(s.c));
    QVERIFY(pane.commit().ok());
    QCOMPARE(s.folder.sql(row), QString("10.0.0.1|162|public|-1|Trap Server Started"));

    pane.FormStartUp();  // a fresh snapshot of the stored row
    host->setText("10.9.9.9");
    enable->click();
    QVERIFY(undoOn(s.c));
    pane.Undo();
    QCOMPARE(host->text(), QString("10.0.0.1"));
    QVERIFY(enable->isChecked());
    QVERIFY(undoOff(s.c));
    QVERIFY(pane.commit().ok());
    QCOMPARE(s.folder.sql(row), QString("10.0.0.1|162|public|-1|Trap Server Started"));
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  // A keyed table: the names listed without regard to case and the first shown; a box that follows a
  // check box; a move stores the edit of the row left (its own column only); a list's choice that
  // comes back to the snapshot's value enables nothing; Undo restores and stores; Add writes the
  // descriptor's new row and shows it; Remove deletes the row shown.
  void aKeyedFormMovesStoresAndUndoes() {
    FullShell s;
    QVERIFY(s.seedAndShow("DELETE FROM Settings_Mail_SMTP;"
                          "INSERT INTO Settings_Mail_SMTP (Name, HostAddress, UseAuth, Account, Importance, Retries) "
                          "VALUES ('beta', 'b.example.com', -1, 'bob', 'Low', 2), "
                          "('Alpha', 'a.example.com', 0, '', 'High', 2)"));
    RecordFormPane pane(s.c, frmSettingsMailSMTP, kMailRecord);
    pane.FormStartUp();
    auto* host = formControl<QLineEdit>(pane, "txtHostAddress");
    auto* account = formControl<QLineEdit>(pane, "txtAccount");
    auto* importance = formControl<QComboBox>(pane, "cboImportance");
    QCOMPARE(listed(pane.list), (QStringList{"Alpha", "beta"}));
    QCOMPARE(pane.shownName(), QString("Alpha"));
    QCOMPARE(host->text(), QString("a.example.com"));
    QVERIFY(!account->isEnabled());  // authentication is off
    formControl<QCheckBox>(pane, "chkUseAuth")->click();
    QVERIFY(account->isEnabled());
    formControl<QCheckBox>(pane, "chkUseAuth")->click();

    host->setText("mail.alpha.test");
    s.folder.sql("UPDATE Settings_Mail_SMTP SET Retries = 3 WHERE Name = 'Alpha'");  // another writer
    pane.list->setCurrentRow(1);
    QCOMPARE(pane.shownName(), QString("beta"));
    QVERIFY(account->isEnabled() && account->text() == "bob");
    QCOMPARE(s.folder.sql("SELECT HostAddress, Retries FROM Settings_Mail_SMTP WHERE Name = 'Alpha'"),
             QString("mail.alpha.test|3"));
    QVERIFY(undoOff(s.c));

    importance->setCurrentIndex(importance->findText("Normal"));
    QVERIFY(undoOn(s.c));
    SetUndoUpdateEnabled(s.c, false);
    importance->setCurrentIndex(importance->findText("Low"));  // the snapshot's choice again
    QVERIFY(undoOff(s.c));
    importance->setCurrentIndex(importance->findText("High"));
    account->setText("robert");
    pane.Undo();
    QCOMPARE(importance->currentText(), QString("Low"));
    QCOMPARE(account->text(), QString("bob"));
    QVERIFY(undoOff(s.c));
    QCOMPARE(s.folder.sql("SELECT Importance, Account FROM Settings_Mail_SMTP WHERE Name = 'beta'"), QString("Low|bob"));

    s.dialogs.answerModal([](QDialog& d) {
      auto& prompt = dynamic_cast<NamePrompt&>(d);
      prompt.txtName->setText("Gamma");
      prompt.cmdOK->click();
      return d.result();
    });
    pane.cmdAdd->click();
    QCOMPARE(listed(pane.list), (QStringList{"Alpha", "beta", "Gamma"}));
    QCOMPARE(pane.shownName(), QString("Gamma"));
    QCOMPARE(host->text(), QString("mail.example.com"));
    QCOMPARE(s.folder.sql("SELECT HostAddress FROM Settings_Mail_SMTP WHERE Name = 'Gamma'"), QString("mail.example.com"));
    s.dialogs.answer(DialogService::Answer::Yes);
    pane.cmdRemove->click();
    QCOMPARE(listed(pane.list), (QStringList{"Alpha", "beta"}));
    QCOMPARE(s.folder.sql("SELECT count(*) FROM Settings_Mail_SMTP WHERE Name = 'Gamma'"), QString("0"));
    QCOMPARE(pane.shownName(), QString("Alpha"));
  }

  // A control the pane's table lacks is never handed out as nothing: a misspelt name, the handle of a
  // shared pane design on a table without the control, a handle of another widget and the field of a
  // control that is not stored each stop the program at the record form's one check, which names the
  // control and the pane. (A handle whose own tables lack the name does not compile:
  // field_handles_test.sh.) Each case runs in a process of its own: this program again, told the case.
  void aControlTheTableLacksStopsTheProgram() {
    struct Case {
      const char* name;
      std::function<void(TrapReceiverPane&)> ask;
      const char* stop;  // the record form's last words
    };
    const Case cases[] = {
        {"a misspelt name", [](TrapReceiverPane& p) { (void)p.control("txtHostAdress"); },
         R"(The control "txtHostAdress" of frmEventSnmpTrpSrv (table Event_SNMP_TrapServer) is not in the field table.)"},
        {"a shared design's handle on a table without it",
         [](TrapReceiverPane& p) { (void)p.widget(checkBoxIn(kOtherFields, "chkUseAuth")); },
         R"(The control "chkUseAuth" of frmEventSnmpTrpSrv (table Event_SNMP_TrapServer) is not in the field table.)"},
        {"a handle of another widget",
         [](TrapReceiverPane& p) { (void)p.widget(textBoxIn(kOtherFields, "txtStatus")); },
         R"(The control "txtStatus" of frmEventSnmpTrpSrv (table Event_SNMP_TrapServer) is another kind of widget here.)"},
        {"the field of a control that is not stored",
         [](TrapReceiverPane& p) { (void)p.field(checkBoxIn(kOtherFields, "chkHidePasswords")); },
         R"(The control "chkHidePasswords" of frmEventSnmpTrpSrv (table Event_SNMP_TrapServer) is not stored.)"},
    };
    const QByteArray caseNumber = qgetenv("KESTROVA_LOOKUP_CASE");
    if (!caseNumber.isEmpty()) {  // the process of one case
      Shell s;
      TrapReceiverPane pane(s.c, frmEventSnmpTrpSrv);
      cases[caseNumber.toUInt()].ask(pane);
      QFAIL("the pane handed out a control its table lacks");
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("KESTROVA_LOOKUP_CASE", QString::number(i));
      env.insert("QTEST_DISABLE_CORE_DUMP", "1");
      env.insert("QTEST_DISABLE_STACK_DUMP", "1");
      QProcess run;
      run.setProcessEnvironment(env);
      run.start(QCoreApplication::applicationFilePath(), {"aControlTheTableLacksStopsTheProgram"});
      QVERIFY2(run.waitForFinished(kWaitMs), cases[i].name);
      const QString out = QString::fromUtf8(run.readAllStandardOutput());
      QVERIFY2(run.exitStatus() == QProcess::CrashExit || run.exitCode() != 0, qPrintable(QString(cases[i].name) + ":\n" + out));
      QVERIFY2(out.contains(QString::fromLatin1(cases[i].stop)), qPrintable(QString(cases[i].name) + ":\n" + out));
    }
  }

  // ---- The name prompt ----

  // The shared name prompt refuses a name that shows nothing, as Add refuses a duplicate: a box says
  // so, the prompt stays open for another name, and nothing is added. Blanks around a visible name
  // stay as typed. Through the receiver and the support-group panes.
  void theNamePromptRefusesANameWithoutAVisibleCharacter() {
    struct Case {
      const char* name;
      QString typed;
      bool refused;
    };
    const Case cases[] = {
        {"blanks only", "   ", true},
        {"a no-break space, a zero-width space and a blank", QString::fromUtf16(u"\u00A0\u200B "), true},
        {"blanks around a name stay", " Mia ", false},
        {"a name of another script", QString::fromUtf16(u"\u00C5sa"), false},
    };
    for (const PaneDef* row : {&frmRecvPhoneDA, &frmSuppGrpPerm}) {
      const char* form = row->name.data();
      for (const Case& k : cases) {
        const QString what = QStringLiteral("%1, %2").arg(form, k.name);
        FullShell s;
        QVERIFY(s.seedAndShow());
        QVERIFY2(showPane(s, *row), form);
        PaneForm* pane = s.shown();
        auto* list = pane->findChild<QListWidget*>();
        const QStringList before = listed(list);
        bool stayedOpen = false;
        s.dialogs.modal = [&](QDialog& d) {
          auto& prompt = dynamic_cast<NamePrompt&>(d);
          prompt.txtName->setText(k.typed);
          prompt.cmdOK->click();
          stayedOpen = prompt.isVisible();
          return d.result();
        };
        pane->findChild<QPushButton*>("cmdAdd")->click();
        QVERIFY2(stayedOpen == k.refused, qPrintable(what));
        if (k.refused) {
          QVERIFY2(s.dialogs.messageTexts() == QStringList{kNameBlankText}, qPrintable(what));
          QVERIFY2(s.dialogs.shown[0].icon == DialogService::Icon::Information, qPrintable(what));
          QVERIFY2(listed(list) == before, qPrintable(what));
        } else {
          QVERIFY2(s.dialogs.shown.isEmpty(), qPrintable(what));
          QVERIFY2(listed(list).contains(k.typed) && listed(list).size() == before.size() + 1, qPrintable(what));
        }
      }
    }
  }

  // ---- A failed save ----

  // Leaving a pane whose edit cannot be stored keeps the pane with its edit, whichever way the
  // operator leaves; once the database is free the same way stores it.
  void aFailedSaveKeepsThePaneAndItsEdit() {
    struct Case {
      const char* name;
      std::function<void(FullShell&)> leave;
    };
    const Case cases[] = {
        {"another folder", [](FullShell& s) { clickItem(s.window->outLookBar->lstFolders, 1); }},
        {"another tab",
         [](FullShell& s) {
           QTabBar* tabs = s.window->outLookBar->tabRow;
           QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
         }},
        {"another group", [](FullShell& s) { QTest::mouseClick(s.window->outLookBar->groupButtons[1], Qt::LeftButton); }},
    };
    for (const Case& k : cases) {
      FullShell s;
      QVERIFY(s.seedAndShow());
      QVERIFY(showPane(s, frmRecvPhoneDA));  // Phone - Dialup Access
      auto* box = s.shown()->findChild<QLineEdit*>("txtPhoneNumber");
      box->setText("0705555");
      {
        HeldDatabase held(s.folder.database());
        QVERIFY(held.held());
        k.leave(s);
      }
      QVERIFY2(s.dialogs.messageTexts().size() == 1 &&
                   s.dialogs.messageTexts()[0].startsWith("Error when updating the record."),
               k.name);
      QVERIFY2(currentName(s.c) == frmRecvPhoneDA.qName(), k.name);
      QVERIFY2(s.shown()->objectName() == frmRecvPhoneDA.qName(), k.name);
      QVERIFY2(s.c.bar.currentFolder()->def == &Receivers_Phone, k.name);
      QVERIFY2(s.window->outLookBar->tabRow->currentIndex() == 1, k.name);
      QVERIFY2(box->text() == "0705555" && undoOn(s.c), k.name);
      QVERIFY2(column(s.folder, kPanes[0], "PhoneNumber", "alpha") == "0702222", k.name);

      k.leave(s);
      QVERIFY2(currentName(s.c) != frmRecvPhoneDA.qName(), k.name);
      QVERIFY2(column(s.folder, kPanes[0], "PhoneNumber", "alpha") == "0705555", k.name);
    }
  }

  // File > Exit and the close box: a failed save asks whether to quit without the edit; No keeps the
  // console and the edit, Yes ends it with the row as stored.
  void anEndWhoseSaveFailsAsksFirst() {
    struct Case {
      const char* name;
      std::function<void(FullShell&)> end;
    };
    const Case cases[] = {
        {"File > Exit", [](FullShell& s) { s.window->mnuFileExit->trigger(); }},
        {"the close box", [](FullShell& s) { s.window->close(); }},
    };
    for (const Case& k : cases) {
      FullShell s;
      QVERIFY(s.seedAndShow());
      QVERIFY(showPane(s, frmRecvPhoneDA));
      auto* box = s.shown()->findChild<QLineEdit*>("txtPhoneNumber");
      box->setText("0705555");
      HeldDatabase held(s.folder.database());
      QVERIFY(held.held());
      s.dialogs.answer(DialogService::Answer::No);
      k.end(s);
      QVERIFY2(s.ended == 0 && s.window->isVisible(), k.name);
      QVERIFY2(box->text() == "0705555" && currentName(s.c) == frmRecvPhoneDA.qName(), k.name);
      QCOMPARE(s.dialogs.shown.last().kind, ScriptedDialogs::Kind::Question);
      QCOMPARE(s.dialogs.shown.last().text, QString::fromLatin1(kQuitWithoutEditsText));

      s.dialogs.answer(DialogService::Answer::Yes);
      k.end(s);
      QVERIFY2(s.ended == 1, k.name);
      QVERIFY2(column(s.folder, kPanes[0], "PhoneNumber", "alpha") == "0702222", k.name);
    }
  }

  // ---- The window's default size ----

  // Every pane the bar reaches, at the size the console gives the window: each visible widget wholly
  // inside the visible part of the result pane, no caption or column header cut; the status bar's
  // longest progress text shown whole.
  void everyPaneFitsTheDefaultSize() {
    FullShell s;
    QVERIFY(s.seedAndShow());
    MainWindow& w = *s.window;
    QCOMPARE(w.width(), toPixels(kMainWindowWidth));
    for (const PaneDef* row : barPanes(allPanes())) {
      QVERIFY2(showPane(s, *row), row->name.data());
      QVERIFY2(w.width() == toPixels(kMainWindowWidth) ||
                   (row == &frmSuppGrpJour && w.width() == toPixels(kDutyListWindowWidth)),
               row->name.data());
      // The receiver and group editors fit whole, with ten controls and more; the other panes' own tests
      // hold their fit.
      int checked = 0;
      const QStringList wrong = misfits(w, s.shown(), &checked);
      const bool editor = row->qName().startsWith("frmRecv") || row->qName().startsWith("frmSuppGrp");
      if (editor) QVERIFY2(wrong.isEmpty(), qPrintable(row->qName() + ": " + wrong.join("; ")));
      QVERIFY2(checked >= (editor ? 10 : 1), row->name.data());
    }
    for (const char* text : {kStartingText, kPausingText}) {
      s.c.setStatusText(2, QString::fromLatin1(text));
      QLabel* panel = w.statusPanels[1];
      QTRY_VERIFY2(panel->fontMetrics().horizontalAdvance(panel->text()) + 2 * panel->frameWidth() <= panel->width(), text);
    }
  }

  // A wider window gives the lists and filters more room.
  void aWiderWindowWidensTheGrowingWidgets() {
    FullShell s;
    QVERIFY(s.seedAndShow());
    s.c.bar.openGroup(kSupportGroupsGroup);
    auto* group = dynamic_cast<GroupPane*>(s.shown());
    QVERIFY(group != nullptr);
    const int filter = group->txtNodeName->width();
    s.window->resize(900, 650);
    QTRY_VERIFY(group->txtNodeName->width() > filter + 100);
    s.c.bar.chooseFolder(Support_Groups_Jour);
    auto* journal = dynamic_cast<JournalPane*>(s.shown());
    QVERIFY(journal != nullptr);
    QTRY_COMPARE(s.window->width(), 900);  // the operator's size stays
    QVERIFY(journal->grdJourList->width() > toPixels(3855) + 100);
  }

  // ---- The keyboard ----

  // Tab visits the controls of each built pane in reading order: a column top to bottom, then the
  // column to its right.
  void tabOrderFollowsReadingOrder() {
    FullShell s;
    QVERIFY(s.seedAndShow());
    for (const PaneDef* row : barPanes(allPanes())) {
      const QString form = row->qName();
      if (!form.startsWith("frmRecv") && !form.startsWith("frmSuppGrp")) continue;
      QVERIFY(showPane(s, *row));
      const QList<QWidget*> chain = tabChain(s.shown());
      QVERIFY2(chain.size() >= 5, qPrintable(form));
      const QString broken = readingOrderBreak(chain, s.shown());
      QVERIFY2(broken.isEmpty(), qPrintable(form + ": " + broken));
    }
  }

  // The navigation bar and the grid by keys alone: the folder list takes the focus, the arrow keys
  // choose folders and tabs, Page Down the next group; in the grid the arrows move and the space bar
  // toggles an hour; Select All and Clear All answer the space bar and Enter.
  void theBarAndTheGridByKeysAlone() {
    FullShell s;
    QVERIFY(s.seedAndShow());
    NavigationBar* bar = s.window->outLookBar;
    QVERIFY(bar->lstFolders->focusPolicy() & Qt::TabFocus);
    bar->lstFolders->setFocus(Qt::TabFocusReason);
    const struct {
      Qt::Key key;
      const PaneDef* pane;
    } steps[] = {
        {Qt::Key_Up, &frmRecvPhoneMO},        // the first folder stays
        {Qt::Key_Right, &frmRecvPhoneDA},     // its second tab
        {Qt::Key_Down, &frmRecvPagerAlfa},    // the next folder
        {Qt::Key_Right, &frmRecvPagerNum},
        {Qt::Key_PageDown, &frmSuppGrpPerm},  // the next group
        {Qt::Key_Down, &frmSuppGrpJour},
        {Qt::Key_PageUp, &frmRecvPhoneDA},  // the tab chosen last
    };
    for (const auto& step : steps) {
      QTest::keyClick(bar->lstFolders, step.key);
      QVERIFY2(currentName(s.c) == step.pane->qName(), step.pane->name.data());
    }

    auto* pane = dynamic_cast<ReceiverPane*>(s.shown());
    QVERIFY(pane != nullptr);
    DutyHourGrid* grid = pane->grid;
    QVERIFY(grid->focusPolicy() & Qt::TabFocus);
    grid->setFocus(Qt::TabFocusReason);
    SetUndoUpdateEnabled(s.c, false);
    for (int i = 0; i < 8; ++i) QTest::keyClick(grid, Qt::Key_Right);
    QTest::keyClick(grid, Qt::Key_Down);
    QCOMPARE(grid->keyCell(), DutyCell::of(1, 8).index);
    QVERIFY(grid->week().on(1, 8));  // alpha: Tuesday 6 to 17
    QTest::keyClick(grid, Qt::Key_Space);
    QVERIFY(!grid->week().on(1, 8));
    QCOMPARE(grid->boxes()[1]->text(), QString::number(262080 - (1 << 8)));
    QVERIFY(undoOn(s.c));
    QTest::keyClick(grid, Qt::Key_Space);
    QVERIFY(grid->week().on(1, 8));

    for (QLabel* button : {grid->lblSelectAll, grid->lblClearAll}) QVERIFY(button->focusPolicy() & Qt::TabFocus);
    QTest::keyClick(grid->lblSelectAll, Qt::Key_Space);
    QCOMPARE(grid->boxes()[6]->text(), QString("16777215"));
    QTest::keyClick(grid->lblClearAll, Qt::Key_Return);
    QCOMPARE(grid->boxes()[0]->text(), QString("0"));
  }

  // Alt+E, Down, Return with Undo and Update off: the Edit menu closes, the bar lets go, and the keys go
  // back to the box that had them. With Update on, the same keys still store the edit.
  void theEditMenuWithEveryEntryOffClosesOnReturn() {
    FullShell s;
    QVERIFY(s.seedAndShow() && s.activate());
    QVERIFY(showPane(s, frmRecvPhoneDA));
    auto* box = qobject_cast<QLineEdit*>(dynamic_cast<RecordFormPane*>(s.shown())->control("txtPhoneNumber"));
    QVERIFY(box != nullptr);
    box->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), box);
    SetUndoUpdateEnabled(s.c, false);
    QMenu* edit = s.window->mnuEdit;
    QTest::keyClick(box, Qt::Key_E, Qt::AltModifier);
    QTRY_VERIFY(edit->isVisible());
    QTest::keyClick(edit, Qt::Key_Down);
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_VERIFY(!edit->isVisible());
    QCOMPARE(s.window->menuBar()->activeAction(), nullptr);
    QTRY_COMPARE(QApplication::focusWidget(), box);

    QTest::keyClick(box, Qt::Key_9);
    QTRY_VERIFY(undoOn(s.c));
    QTest::keyClick(box, Qt::Key_E, Qt::AltModifier);
    QTRY_VERIFY(edit->isVisible());
    QTest::keyClick(edit, Qt::Key_Down);  // Undo
    QTest::keyClick(edit, Qt::Key_Down);  // Update
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_VERIFY(!edit->isVisible());
    QCOMPARE(column(s.folder, kPanes[0], "PhoneNumber", "alpha"), box->text());
    QVERIFY(undoOff(s.c));
  }

  // The address boxes of the six receiver panes, the group's two filter boxes and the value-list boxes
  // carry names a screen reader says: their labels' captions (the value-list boxes, which have no label
  // of their own, their place); no two text boxes of a pane share one.
  void theBoxesAreNamedByTheirLabels() {
    FullShell s;
    QVERIFY(s.seedAndShow());
    const auto spoken = [](QWidget* w) {
      QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
      return face != nullptr ? face->text(QAccessible::Name) : QString();
    };
    const auto namesOfBoxes = [&](QWidget* pane) {
      QStringList names;
      for (QLineEdit* box : pane->findChildren<QLineEdit*>())
        if (box->isVisibleTo(pane) && box->objectName() != u"txtHeader" && qobject_cast<QComboBox*>(box->parentWidget()) == nullptr)
          names << spoken(box);
      return names;
    };
    for (const PaneCase& p : kPanes) {
      QVERIFY(showPane(s, *p.pane));
      auto* pane = dynamic_cast<RecordFormPane*>(s.shown());
      QLabel* label = pane->form->label(p.addressBox);
      QVERIFY2(label != nullptr, p.form());
      QCOMPARE(spoken(pane->control(p.addressBox)), label->text());
      const QStringList names = namesOfBoxes(pane);
      QVERIFY2(!names.contains(QString()) && QSet<QString>(names.begin(), names.end()).size() == names.size(),
               qPrintable(QString(p.form()) + ": " + names.join(", ")));
    }
    QVERIFY(showPane(s, frmSuppGrpPerm));
    auto* group = dynamic_cast<GroupPane*>(s.shown());
    QCOMPARE(spoken(group->txtNodeName), QString("Source:"));
    QCOMPARE(spoken(group->txtMessage), QString("Message:"));
    QStringList values;
    s.dialogs.answerModal([&](QDialog& d) {
      for (QLineEdit* box : d.findChildren<QLineEdit*>()) values << spoken(box);
      return int(QDialog::Rejected);
    });
    group->cmdNodeName->click();
    QCOMPARE(values.size(), 10);
    QCOMPARE(values.first(), QString("Value 1"));
    QCOMPARE(QSet<QString>(values.begin(), values.end()).size(), 10);
  }

  // ---- Dialogs ----

  // Install while a server runs on the program folder (its instance lock held): the dialog shows why
  // KestrovaSrv refused, as it said it.
  void theServiceDialogShowsWhyTheServerRefused() {
    FullShell s;
    QVERIFY(s.seedAndShow());
    const Result<Fd> running = lockInstance(s.folder.path().toStdString());
    QVERIFY(running.ok() && running->valid());
    qputenv("KESTROVA_HOME", s.folder.path().toUtf8());
    QDir().mkpath(s.folder.file("units"));
    qputenv("KESTROVA_UNIT_DIR", s.folder.file("units").toUtf8());
    ServiceDialogModel model(s.c, QCoreApplication::applicationDirPath() + "/KestrovaSrv");
    model.Form_Activate();
    QTRY_VERIFY(!model.busy());
    QCOMPARE(model.cmdInstall().caption, QString("Install Service"));
    model.cmdInstall_Click();
    QTRY_VERIFY(!model.busy());
    qunsetenv("KESTROVA_HOME");
    qunsetenv("KESTROVA_UNIT_DIR");
    QCOMPARE(model.lblInfo(), QString("Error [1]  when install the service.\nThe Kestrova Service is already running."));
    QVERIFY(QDir(s.folder.file("units")).isEmpty());
  }

  // The fixed-border windows carry a close box and neither a minimise nor a maximise box.
  void fixedWindowsHaveOnlyACloseBox() {
    FullShell s;
    QVERIFY(s.seedAndShow());
    StartupMessage notice(s.c);
    ServiceDialog service(s.c);
    for (QWidget* w : std::initializer_list<QWidget*>{&notice, &service}) {
      const Qt::WindowFlags flags = w->windowFlags();
      QVERIFY2(flags.testFlag(Qt::CustomizeWindowHint) && flags.testFlag(Qt::WindowCloseButtonHint),
               qPrintable(w->objectName()));
      QVERIFY2(!flags.testFlag(Qt::WindowMinimizeButtonHint) && !flags.testFlag(Qt::WindowMaximizeButtonHint),
               qPrintable(w->objectName()));
    }
  }

  // ---- The pictures ----

  // The Mail pane and the Duty List at the default size, every button inside the window. Under Xvfb
  // the pictures come from the X server and are kept in $KESTROVA_SCREENSHOT_DIR.
  void thePicturesOfTheMailPaneAndTheDutyList() {
    FullShell s;
    QVERIFY(s.seedAndShow());
    MainWindow& w = *s.window;
    const QString keep = qEnvironmentVariable("KESTROVA_SCREENSHOT_DIR");
    const struct {
      const PaneDef* form;
      const char* file;
    } shots[] = {{&frmRecvMailSMTP, "kestrova-mail-pane.png"}, {&frmSuppGrpJour, "kestrova-duty-list.png"}};
    for (const auto& shot : shots) {
      QVERIFY(showPane(s, *shot.form));
      QVERIFY(w.width() == toPixels(kMainWindowWidth) || w.width() == toPixels(kDutyListWindowWidth));
      PaneForm* pane = s.shown();
      const QRect client = inWindow(w.centralWidget(), &w);
      for (QAbstractButton* b : pane->findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(&w) || qobject_cast<QCalendarWidget*>(b->parentWidget()) != nullptr) continue;
        QVERIFY2(client.contains(inWindow(b, &w)), qPrintable(b->objectName()));
      }
      const QImage picture = paintedPicture(w);
      QVERIFY(!picture.isNull());
      if (!keep.isEmpty()) QVERIFY(picture.save(QDir(keep).filePath(shot.file)));
    }
  }
};

}  // namespace kestrova

QTEST_MAIN(kestrova::FoundationTest)
#include "foundation_test.moc"
