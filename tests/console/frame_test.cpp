// The console's pane frame on the offscreen platform, on program folders whose database KestrovaDb
// made and sqlite3 seeded: the navigation handlers (panes shown and started, help ids, commits of the
// pane left, the width rule), the commit table with its list-box condition and reload notice, the
// Undo and Update commands, the length of the waits and the job that runs them, and the binding layer
// under two test editors on real tables (a list editor on Recv_Phone_MO, a one-row editor on
// Settings_General) and on its own.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QtTest>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "console/console_fixture.h"
#include "console/pane_defs.h"
#include "console/core/binding.h"
#include "console/core/startup.h"
#include "console/core/step_job.h"
#include "console/core/step_time.h"
#include "console/later_pause.h"
#include "console/shell/bound_widgets.h"
#include "console/shell/navigation_bar.h"

namespace kestrova {
namespace {

// ---- Panes registered for the tests ----

// A pane that records its start-up, its commit and its Undo; its commit fails while `refuse` is set.
class RecordingPane final : public PaneForm {
 public:
  RecordingPane(Console& c, const PaneDef& def, QWidget* parent, QStringList& log)
      : PaneForm(c, def, parent), log_(log) {}
  void FormStartUp() override { log_ << "start " + name(); }
  void Undo() override { log_ << "undo " + name(); }
  Result<void> commit() override {
    log_ << "commit " + name();
    if (refuse) return makeError(5, "database is locked");
    return {};
  }
  // Every pane as the duty list: a calendar of this width (0: none).
  int windowWidth() const override { return calendarWindowWidth(calendar); }

  bool refuse{};
  int calendar{};

 private:
  QStringList& log_;
};

// The panes of allPanes() as the test's own descriptors: copies whose factory is the test's builder
// (for the panes it names; the others are built by their own factory). One set at a time.
using Builder = std::function<PaneForm*(Console& c, const PaneDef& def, QWidget* parent)>;
struct TestPanes;
TestPanes* gTestPanes = nullptr;
struct TestPanes {
  Builder build;
  QStringList names;  // the panes the builder makes; empty: every pane
  std::vector<PaneDef> defs;
  std::vector<const PaneDef*> list;
  explicit TestPanes(Builder b, QStringList only = {}) : build(std::move(b)), names(std::move(only)) {
    defs.reserve(allPanes().size());
    for (const PaneDef* d : allPanes()) {
      PaneDef copy = *d;
      if (names.isEmpty() || names.contains(d->qName())) copy.make = &TestPanes::make;
      defs.push_back(copy);
    }
    for (PaneDef& d : defs)
      for (const PaneDef& l : defs)
        if (d.lower != nullptr && l.name == d.lower->name) d.lower = &l;
    for (const PaneDef& d : defs) list.push_back(&d);
    gTestPanes = this;
  }
  ~TestPanes() { gTestPanes = nullptr; }
  TestPanes(const TestPanes&) = delete;
  TestPanes& operator=(const TestPanes&) = delete;
  static PaneForm* make(Console& c, const PaneDef& def, QWidget* parent) { return gTestPanes->build(c, def, parent); }
};

// The pane of the test's descriptors named exactly `name`; nullptr for none.
const PaneDef* testPane(QStringView name) {
  const PaneList panes = gTestPanes != nullptr ? PaneList(gTestPanes->list) : allPanes();
  for (const PaneDef* def : panes)
    if (name == def->qName()) return def;
  return nullptr;
}
// The test's descriptor of a pane of the console.
const PaneDef* testPane(const PaneDef& def) { return testPane(def.qName()); }

// Every pane form recorded into one log; the panes by name.
struct Recorded {
  QStringList log;
  QHash<QString, RecordingPane*> panes;
  TestPanes defs{[this](Console& c, const PaneDef& d, QWidget* parent) -> PaneForm* {
    auto* pane = new RecordingPane(c, d, parent, log);
    panes.insert(d.qName(), pane);
    return pane;
  }};
  void registerAll(PaneList& shellPanes) { shellPanes = defs.list; }
};

constexpr std::array<const char*, 7> kDutyColumns = {"DutyTimeMon", "DutyTimeTue", "DutyTimeWed", "DutyTimeThu",
                                                     "DutyTimeFri", "DutyTimeSat", "DutyTimeSun"};

// A list editor on Recv_Phone_MO in the manner of the receiver panes: a sorted list of names, bound
// fields (check box, text box, operator box and seven hidden duty boxes), the snapshot taken at each
// selection, and Undo writing it back and selecting again.
class PhoneListEditor final : public PaneForm {
 public:
  PhoneListEditor(Console& c, const PaneDef& def, QWidget* parent) : PaneForm(c, def, parent) {
    lbxReceiver = new QListWidget(this);
    lbxReceiver->setObjectName("lbxReceiver");
    lbxReceiver->setSortingEnabled(true);
    lbxReceiver->setGeometry(10, 40, 200, 100);
    chkEnable = new QCheckBox(QStringLiteral("Enabled"), this);
    chkEnable->setGeometry(10, 150, 200, 20);
    txtPhoneNumber = new QLineEdit(this);
    txtPhoneNumber->setGeometry(10, 180, 200, 20);
    cboOperator = new QComboBox(this);
    cboOperator->setGeometry(10, 210, 200, 20);
    enable = new CheckBoxField("Enabled", *chkEnable);
    phone = new LineEditField("PhoneNumber", *txtPhoneNumber);
    oper = new ComboBoxField("Operator", *cboOperator);
    adcReceiver.bind({enable, phone, oper});
    for (std::size_t i = 0; i < kDutyColumns.size(); ++i) {
      duty[i] = new HiddenField(kDutyColumns[i], this);
      adcReceiver.bind(*duty[i]);  // changed by the grid, whose mouse handler tracks the edit itself
    }
    trackEdits(c, {enable, phone});
    trackEditsAgainst(c, *oper, snapshot);
    connect(lbxReceiver, &QListWidget::currentTextChanged, this, &PhoneListEditor::lbxReceiver_Click);
  }

  void FormStartUp() override {
    if (!adcOperator.refresh(c_.db).ok() || !adcReceiver.refresh(c_.db).ok()) {
      ShowModuleError(c_, "modGeneral_FormStartUp_frmRecvPhoneMO");
      return;
    }
    const QSignalBlocker quiet(cboOperator);
    cboOperator->clear();
    cboOperator->addItems(adcOperator.columnTexts("Name").valueOr({}));
    if (adcReceiver.bof() && adcReceiver.eof()) {
      setEditing(false);
      return;
    }
    {
      const QSignalBlocker listQuiet(lbxReceiver);
      lbxReceiver->clear();
      lbxReceiver->addItems(adcReceiver.columnTexts("Name").valueOr({}));
    }
    lbxReceiver->setCurrentRow(0);
  }

  void lbxReceiver_Click(const QString& name) {
    if (name.isEmpty() || !adcReceiver.findName(name).ok()) return;
    for (HiddenField* d : duty) {
      bool number = false;
      d->text().toInt(&number);
      if (!number) d->setText("0");
    }
    setEditing(true);
    std::vector<BoundField*> fields = {enable, phone, oper};
    fields.insert(fields.end(), duty.begin(), duty.end());
    snapshot.take(fields);
    c_.shell.EditForm = &def();
    SetUndoUpdateEnabled(c_, false);
  }

  void Undo() override {
    snapshot.restore();
    if (lbxReceiver->currentItem() != nullptr) lbxReceiver_Click(lbxReceiver->currentItem()->text());
  }
  Result<void> commit() override { return lbxReceiver->count() > 0 ? adcReceiver.commit() : Result<void>{}; }

  void setEditing(bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{chkEnable, txtPhoneNumber, cboOperator}) w->setEnabled(on);
  }

  BoundTable adcReceiver{"adcReceiver", "Recv_Phone_MO"};
  BoundTable adcOperator{"adcOperator", "Settings_Oper_Phone_MO"};
  QListWidget* lbxReceiver;
  QCheckBox* chkEnable;
  QLineEdit* txtPhoneNumber;
  QComboBox* cboOperator;
  CheckBoxField* enable;
  LineEditField* phone;
  ComboBoxField* oper;
  std::array<HiddenField*, 7> duty{};
  UndoSnapshot snapshot;
};

// A one-row editor on Settings_General: the snapshot is taken at each start-up; Undo writes it back.
class GeneralEditor final : public PaneForm {
 public:
  GeneralEditor(Console& c, const PaneDef& def, QWidget* parent) : PaneForm(c, def, parent) {
    cboDebugMode = new QComboBox(this);
    cboDebugMode->addItems({"No Debug", "Event Sources", "Filter Process", "Modem Communication", "Remote Backup",
                            "Ftp Communication", "Debug All"});
    chkToolTipText = new QCheckBox(QStringLiteral("Enable Display Tool Tip Text"), this);
    txtPrimaryAddress = new QLineEdit(this);
    debugMode = new ComboBoxField("DebugMode", *cboDebugMode);
    toolTips = new CheckBoxField("ToolTipText", *chkToolTipText);
    primary = new LineEditField("PrimaryAddress", *txtPrimaryAddress);
    adcGeneral.bind({debugMode, toolTips, primary});
    trackEdits(c, {debugMode, toolTips, primary});
  }
  void FormStartUp() override {
    if (!adcGeneral.refresh(c_.db).ok()) {
      ShowModuleError(c_, "modGeneral_FormStartUp_frmSettingsGeneral");
      return;
    }
    snapshot.take({debugMode, toolTips, primary});
    c_.shell.EditForm = &def();
    SetUndoUpdateEnabled(c_, false);
  }
  void Undo() override {
    ++undos;
    snapshot.restore();
    SetUndoUpdateEnabled(c_, false);
  }
  Result<void> commit() override { return adcGeneral.commit(); }

  BoundTable adcGeneral{"adcGeneral", "Settings_General"};
  QComboBox* cboDebugMode;
  QCheckBox* chkToolTipText;
  QLineEdit* txtPrimaryAddress;
  ComboBoxField* debugMode;
  CheckBoxField* toolTips;
  LineEditField* primary;
  UndoSnapshot snapshot;
  int undos{};
};

// A console whose phone and general panes are the test editors (the other panes are the console's).
struct EditorPanes {
  PhoneListEditor* phonePane{};
  GeneralEditor* generalPane{};
  TestPanes defs{[this](Console& con, const PaneDef& d, QWidget* parent) -> PaneForm* {
                   if (d.name == frmRecvPhoneMO.name) return phonePane = new PhoneListEditor(con, d, parent);
                   return generalPane = new GeneralEditor(con, d, parent);
                 },
                 {frmRecvPhoneMO.qName(), frmSettingsGeneral.qName()}};
};
struct EditorShell : EditorPanes, Shell {
  EditorShell() { panes = defs.list; }
};

// Every pane form built, as once each has been shown.
void buildEveryPane(Shell& s) {
  for (const PaneDef* def : s.panes) QVERIFY(s.c.forms.load(*def) != nullptr);
}

// The row of the folder list that shows the folder on display: its place in the open group; -1 for none.
int folderRow(NavBar& bar) {
  const NavGroup* open = bar.currentGroup();
  for (std::size_t i = 0; open != nullptr && i < open->folders.size(); ++i)
    if (&open->folders[i] == bar.currentFolder()) return static_cast<int>(i);
  return -1;
}

// Navigation by clicks: a group button, a folder of the open group, a tab of the folder on display.
enum class Click { Group, Folder, Tab };
void click(MainWindow& w, Click what, int index) {
  NavigationBar* bar = w.outLookBar;
  switch (what) {
    case Click::Group: QTest::mouseClick(bar->groupButtons[index], Qt::LeftButton); break;
    case Click::Folder: clickItem(bar->lstFolders, index); break;
    case Click::Tab: QTest::mouseClick(bar->tabRow, Qt::LeftButton, {}, bar->tabRow->tabRect(index).center()); break;
  }
}

// Each upper pane: its help id and the data controls its commit names, in order.
struct PaneSight {
  int help;
};
const QHash<QString, PaneSight> kPaneSights = {
    {frmRecvPhoneDA.qName(), {1100}},
    {frmRecvPhoneMO.qName(), {1120}},
    {frmRecvPagerAlfa.qName(), {1200}},
    {frmRecvPagerNum.qName(), {1220}},
    {frmRecvMailSMTP.qName(), {1300}},
    {frmRecvPopupNetSend.qName(), {1400}},
    {frmSuppGrpPerm.qName(), {2100}},
    {frmSuppGrpJour.qName(), {2200}},
    {frmEventSnmpTrpSrv.qName(), {3100}},
    {frmEventSnmpMibCompile.qName(), {3120}},
    {frmEventSnmpTrapAction.qName(), {3140}},
    {frmEventCommPortRs232.qName(), {3200}},
    {frmEventSysLogSrv.qName(), {3300}},
    {frmEventSysLogMessFilter.qName(), {3320}},
    {frmEventSysLogMessFormat.qName(), {3340}},
    {frmEventCheckInterval.qName(), {3400}},
    {frmEventLogFileInternal.qName(), {3500}},
    {frmEventSmtpMailSrv.qName(), {3600}},
    {frmEventSmsSrv.qName(), {3700}},
    {frmEventStatusSNMPc.qName(), {3800}},
    {frmSettingsPhoneDA.qName(), {4100}},
    {frmSettingsPhoneMO.qName(), {4120}},
    {frmSettingsPagerAlfa.qName(), {4140}},
    {frmSettingsMailSMTP.qName(), {4200}},
    {frmSettingsModem.qName(), {4300}},
    {frmSettingsSnmpAgent.qName(), {4400}},
    {frmSettingsGeneral.qName(), {4500}},
    {frmLogFilesEvent.qName(), {5100}},
    {frmLogFilesEventSum.qName(), {5100}},
    {frmLogFilesAlarm.qName(), {5200}},
    {frmLogFilesAlarmDist.qName(), {5200}},
    {frmLogFilesAction.qName(), {5300}},
    {frmLogFilesWebLayout.qName(), {5400}},
    {frmLogFilesWebServer.qName(), {5500}},
};
const QStringList kNoticePanes = {frmSuppGrpJour.qName(), frmEventCheckInterval.qName(), frmSettingsGeneral.qName()};

QString commitFailedBox(const Console& c) {
  return "Error when updating the record.\n\nThe record was locked by\r\nanother user. Try again.\r\n\r\n\r\n"
         "Module: modGeneral_UpdateBeforeFormChange\r\n\r\n"
         "StatusRow(1): " + c.statusText(1) + "\r\nStatusRow(2): " + c.statusText(2) + "\r\nStatusRow(3): " +
         c.statusText(3) + "\r\n";
}

// Receivers seeded in non-alphabetical stored order, with operators for the operator box.
void seedPhones(ProgramFolder& folder) {
  folder.sql("INSERT INTO Settings_Oper_Phone_MO (Name) VALUES ('Telia'), ('Tele2');"
             "INSERT INTO Recv_Phone_MO (Name, Enabled, PhoneNumber, Operator, DutyTimeMon, DutyTimeTue, DutyTimeWed,"
             " DutyTimeThu, DutyTimeFri, DutyTimeSat, DutyTimeSun) VALUES"
             " ('Zulu', -1, '4670111', 'Telia', 1, 2, 3, 4, 5, 6, 7),"
             " ('Alpha', -1, '4670222', 'Tele2', 262080, 262080, NULL, 262080, 262080, 0, 0),"
             " ('Mike', 0, '4670333', 'Gone', 0, 0, 0, 0, 0, 0, 0)");
}

// The seeded receivers and a connection of their own, for the binding layer without a console.
struct SeededPhones {
  ProgramFolder folder;
  Db db;
  BoundTable table{"adcReceiver", "Recv_Phone_MO"};
  bool open() {
    if (!folder.ok()) return false;
    seedPhones(folder);
    auto opened = Db::open(folder.path().toStdString());
    if (!opened.ok()) return false;
    db = opened.take();
    return true;
  }
};

}  // namespace

class ConsoleFrameTest : public QObject {
  Q_OBJECT

 private slots:
  // ---- Pane display and switching ----

  void clickingThroughTheBarShowsAndStartsEveryPane() {
    ProgramFolder folder;
    Shell s;
    Recorded rec;
    rec.registerAll(s.panes);
    QVERIFY(startOn(s, folder));
    MainWindow& w = *s.window;
    NavigationBar* bar = w.outLookBar;
    QCOMPARE(currentName(s.c), QString());

    struct Step {
      Click what;
      int index;
      QString pane;  // the pane shown afterwards; empty: the folder on display chosen again
    };
    const QList<Step> steps = {
        {Click::Folder, 0, ""},  // "Phone" while "Mobile Originated" shows
        {Click::Tab, 1, frmRecvPhoneDA.qName()},
        {Click::Folder, 0, ""},  // "Phone" while "Dialup Access" shows
        {Click::Folder, 1, frmRecvPagerAlfa.qName()},
        {Click::Tab, 1, frmRecvPagerNum.qName()},
        {Click::Folder, 2, frmRecvMailSMTP.qName()},
        {Click::Folder, 3, frmRecvPopupNetSend.qName()},
        {Click::Group, 1, frmSuppGrpPerm.qName()},
        {Click::Folder, 0, ""},
        {Click::Folder, 1, frmSuppGrpJour.qName()},
        {Click::Group, 2, frmEventCheckInterval.qName()},
        {Click::Folder, 1, frmEventLogFileInternal.qName()},
        {Click::Folder, 2, frmEventSnmpTrpSrv.qName()},
        {Click::Tab, 1, frmEventSnmpMibCompile.qName()},
        {Click::Tab, 2, frmEventSnmpTrapAction.qName()},
        {Click::Folder, 3, frmEventCommPortRs232.qName()},
        {Click::Folder, 4, frmEventSysLogSrv.qName()},
        {Click::Tab, 1, frmEventSysLogMessFilter.qName()},
        {Click::Tab, 2, frmEventSysLogMessFormat.qName()},
        {Click::Folder, 5, frmEventSmtpMailSrv.qName()},
        {Click::Folder, 6, frmEventSmsSrv.qName()},
        {Click::Folder, 7, frmEventStatusSNMPc.qName()},
        {Click::Folder, 0, frmEventCheckInterval.qName()},
        {Click::Group, 3, frmSettingsPhoneDA.qName()},
        {Click::Tab, 1, frmSettingsPhoneMO.qName()},
        {Click::Tab, 2, frmSettingsPagerAlfa.qName()},
        {Click::Folder, 1, frmSettingsMailSMTP.qName()},
        {Click::Folder, 2, frmSettingsModem.qName()},
        {Click::Folder, 3, frmSettingsSnmpAgent.qName()},
        {Click::Folder, 4, frmSettingsGeneral.qName()},
        {Click::Group, 4, frmLogFilesEvent.qName()},
        {Click::Tab, 1, frmLogFilesEventSum.qName()},
        {Click::Folder, 1, frmLogFilesAlarm.qName()},
        {Click::Tab, 1, frmLogFilesAlarmDist.qName()},
        {Click::Folder, 2, frmLogFilesAction.qName()},
        {Click::Folder, 3, frmLogFilesWebLayout.qName()},
        {Click::Tab, 1, frmLogFilesWebServer.qName()},
        {Click::Group, 0, frmRecvPhoneDA.qName()},  // the tab last chosen
        {Click::Group, 3, frmSettingsPagerAlfa.qName()},
    };

    // The first display starts the pane of the selected folder; nothing was on display to commit.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, kWaitMs));
    QCOMPARE(rec.log, QStringList{"start frmRecvPhoneMO"});
    QString shown = frmRecvPhoneMO.qName();
    for (const Step& step : steps) {
      const QString what = QStringLiteral("step %1 %2 -> %3").arg(int(step.what)).arg(step.index).arg(step.pane);
      rec.log.clear();
      s.link.calls.clear();
      s.c.shell.IdleSeconds = 300;
      SetUndoUpdateEnabled(s.c, true);
      click(w, step.what, step.index);
      QVERIFY2(s.c.shell.IdleSeconds == 0, qPrintable(what));
      if (step.pane.isEmpty()) {
        // Neither commit nor start-up; the edit state stays.
        QVERIFY2(rec.log.isEmpty(), qPrintable(what + ": " + rec.log.join('|')));
        QVERIFY2(s.c.shell.SameItemSelected && currentName(s.c) == shown, qPrintable(what));
        QVERIFY2(s.c.commandEnabled(Console::Command::Undo), qPrintable(what));
        continue;
      }
      QStringList expected;
      expected << "commit " + shown << "start " + step.pane;  // the pane left commits itself
      QVERIFY2(rec.log == expected, qPrintable(what + ": " + rec.log.join('|')));
      const QStringList notice = kNoticePanes.contains(shown) ? QStringList{"InformServerAboutDbUpdate"} : QStringList{};
      QVERIFY2(s.link.calls == notice, qPrintable(what + ": " + s.link.calls.join('|')));
      QVERIFY2(currentName(s.c) == step.pane, qPrintable(what + ": " + currentName(s.c)));
      QVERIFY2(s.c.helpContextId == kPaneSights[step.pane].help, qPrintable(what));
      QVERIFY2(!s.c.commandEnabled(Console::Command::Undo), qPrintable(what));
      QVERIFY2(bar->upperPane->currentWidget()->objectName() == step.pane, qPrintable(what));
      const PaneDef* def = testPane(step.pane);
      QVERIFY2(bar->lowerPane->isVisible() == (def->lower != nullptr), qPrintable(what));
      if (def->lower != nullptr) QVERIFY2(bar->lowerPane->currentWidget()->objectName() == def->qName() + "2", qPrintable(what));
      shown = step.pane;
    }
  }

  // Every key that moves the folder list's highlight shows that folder, as a click does, so the
  // highlight and the pane on display never disagree; a leave the pane refuses puts the highlight back.
  void everyKeyThatMovesTheHighlightShowsItsFolder() {
    ProgramFolder folder;
    Shell s;
    Recorded rec;
    rec.registerAll(s.panes);
    QVERIFY(showOn(s, folder));
    MainWindow& w = *s.window;
    QListWidget* list = w.outLookBar->lstFolders;
    click(w, Click::Group, 2);
    list->setFocus(Qt::TabFocusReason);
    const struct {
      const char* name;
      int key;
      QString pane;
      bool refuse;
    } steps[] = {
        {"End: the last folder", Qt::Key_End, frmEventStatusSNMPc.qName(), false},
        {"Up from it", Qt::Key_Up, frmEventSmsSrv.qName(), false},
        {"Home: the first folder", Qt::Key_Home, frmEventCheckInterval.qName(), false},
        {"Home on it", Qt::Key_Home, frmEventCheckInterval.qName(), false},
        {"Down from it", Qt::Key_Down, frmEventLogFileInternal.qName(), false},
        {"End again", Qt::Key_End, frmEventStatusSNMPc.qName(), false},
        {"Down on the last", Qt::Key_Down, frmEventStatusSNMPc.qName(), false},
        {"a letter: the next caption it begins", Qt::Key_S, frmEventSnmpTrpSrv.qName(), false},
        {"End refused by the pane on display", Qt::Key_End, frmEventSnmpTrpSrv.qName(), true},
        {"Home refused", Qt::Key_Home, frmEventSnmpTrpSrv.qName(), true},
        {"Home once the pane lets go", Qt::Key_Home, frmEventCheckInterval.qName(), false},
    };
    for (const auto& step : steps) {
      for (RecordingPane* p : rec.panes) p->refuse = step.refuse;
      rec.log.clear();
      QTest::keyClick(list, Qt::Key(step.key), Qt::NoModifier);
      if (step.refuse) QVERIFY2(rec.log == QStringList{"commit frmEventSnmpTrpSrv"}, qPrintable(rec.log.join('|')));
      QVERIFY2(currentName(s.c) == step.pane, qPrintable(QString(step.name) + ": " + currentName(s.c)));
      QVERIFY2(list->currentItem() != nullptr && s.c.bar.currentFolder() != nullptr &&
                   list->currentRow() == folderRow(s.c.bar),
               step.name);
      QVERIFY2(w.outLookBar->upperPane->currentWidget()->objectName() == step.pane, step.name);
    }
  }

  void theMainWindowTakesThePaneWidth() {
    ProgramFolder folder;
    Shell s;
    Recorded rec;
    rec.registerAll(s.panes);
    QVERIFY(showOn(s, folder));
    MainWindow& w = *s.window;
    QVERIFY(s.c.forms.load(*testPane(frmSuppGrpJour)) != nullptr);  // built before its first show, to set its calendar
    RecordingPane* journal = rec.panes[frmSuppGrpJour.qName()];
    auto widen = [&](int pixels) {
      w.resize(pixels, w.height());
      QTRY_COMPARE(w.width(), pixels);
    };

    // Normal state, as the console sized it: every pane but the duty list sets 9600 twips; the duty list
    // 10100 only with a calendar wider than 2500 twips.
    click(w, Click::Tab, 1);
    QTRY_COMPARE(w.width(), toPixels(9600));
    click(w, Click::Group, 1);
    journal->calendar = 2500;  // not wider than 2500: no width changes at all
    click(w, Click::Folder, 1);
    QCOMPARE(w.width(), toPixels(9600));
    click(w, Click::Folder, 0);
    QCOMPARE(w.width(), toPixels(9600));
    journal->calendar = 2600;
    click(w, Click::Folder, 1);
    QTRY_COMPARE(w.width(), toPixels(10100));
    click(w, Click::Folder, 0);
    QTRY_COMPARE(w.width(), toPixels(9600));
    QVERIFY(!w.sizedByOperator());

    // A window the operator has sized keeps its width on every pane.
    widen(800);
    QVERIFY(w.sizedByOperator());
    click(w, Click::Folder, 1);
    click(w, Click::Group, 0);
    click(w, Click::Tab, 0);
    QCOMPARE(w.width(), 800);

    // Maximised, nothing changes its width.
    w.setWindowState(Qt::WindowMaximized);
    QTRY_VERIFY(w.width() > 700);
    const int maximised = w.width();
    click(w, Click::Folder, 0);
    click(w, Click::Folder, 1);
    click(w, Click::Group, 0);
    QCOMPARE(w.width(), maximised);
  }

  // ---- The commit table, Undo and Update ----

  // UpdateBeforeFormChange asks the pane on display to commit itself, then tells the
  // server to reload after the panes whose descriptor says so, unless the link has lost contact (its
  // state decides, not what panel 1 reads); a refused commit says so, sends nothing and leaves the edit
  // state on.
  void commitIsThePaneOnDisplays() {
    ProgramFolder folder;
    Shell s;
    Recorded rec;
    rec.registerAll(s.panes);
    QVERIFY(startOn(s, folder));
    buildEveryPane(s);
    const QString failed = "Communication with Kestrova Service Failed";
    using enum LinkContact;
    struct Case {
      const char* name;
      QString current;
      bool refuse;
      LinkContact contact;
      QString panel1;
      QStringList log;
      bool notice;
    };
    const QList<Case> cases = {
        {"a list editor", frmRecvPhoneDA.qName(), false, InContact, "", {"commit frmRecvPhoneDA"}, false},
        {"duty list", frmSuppGrpJour.qName(), false, InContact, "", {"commit frmSuppGrpJour"}, true},
        {"check interval", frmEventCheckInterval.qName(), false, InContact, "", {"commit frmEventCheckInterval"}, true},
        {"general settings", frmSettingsGeneral.qName(), false, InContact, "", {"commit frmSettingsGeneral"}, true},
        {"general settings before the first answer", frmSettingsGeneral.qName(), false, Establishing, "",
         {"commit frmSettingsGeneral"}, true},
        {"general settings while the link has lost contact", frmSettingsGeneral.qName(), false, Lost, "",
         {"commit frmSettingsGeneral"}, false},
        {"check interval while the link has lost contact", frmEventCheckInterval.qName(), false, Lost, "",
         {"commit frmEventCheckInterval"}, false},
        {"a panel 1 that reads the failure text decides nothing", frmEventCheckInterval.qName(), false, InContact,
         failed.toUpper(), {"commit frmEventCheckInterval"}, true},
        {"MIB compilation", frmEventSnmpMibCompile.qName(), false, InContact, "", {"commit frmEventSnmpMibCompile"}, false},
        {"a refused commit sends no notice", frmSettingsGeneral.qName(), true, InContact, "",
         {"commit frmSettingsGeneral"}, false},
        {"no pane shown yet", "", false, InContact, "", {}, false},
    };
    for (const Case& c : cases) {
      rec.log.clear();
      s.link.calls.clear();
      s.dialogs.shown.clear();
      for (RecordingPane* p : rec.panes) p->refuse = c.refuse;
      s.link.reportContact(c.contact);
      s.c.setStatusText(1, c.panel1);
      s.c.shell.CurrentForm = testPane(c.current);
      SetUndoUpdateEnabled(s.c, true);
      QVERIFY2(UpdateBeforeFormChange(s.c) == !c.refuse, c.name);
      QVERIFY2(rec.log == c.log, qPrintable(c.name + (": " + rec.log.join('|'))));
      QVERIFY2(s.link.calls.contains("InformServerAboutDbUpdate") == c.notice, c.name);
      QVERIFY2(undoOn(s.c) == c.refuse && (c.refuse || undoOff(s.c)), c.name);
      QVERIFY2(s.dialogs.shown.size() == (c.refuse ? 1 : 0), c.name);
    }
  }

  void undoReachesOnlyTheEditorNamedExactly() {
    ProgramFolder folder;
    Shell s;
    Recorded rec;
    rec.registerAll(s.panes);
    QVERIFY(startOn(s, folder));
    buildEveryPane(s);
    const QStringList editors = {
        frmRecvPhoneMO.qName(), frmRecvPhoneDA.qName(), frmRecvPagerAlfa.qName(), frmRecvPagerNum.qName(),
        frmRecvMailSMTP.qName(), frmRecvPopupNetSend.qName(), frmSuppGrpPerm.qName(), frmEventCheckInterval.qName(),
        frmEventSnmpTrpSrv.qName(), frmEventSnmpTrapAction.qName(), frmEventCommPortRs232.qName(),
        frmEventSysLogSrv.qName(), frmEventSysLogMessFilter.qName(), frmEventSysLogMessFormat.qName(),
        frmEventSmtpMailSrv.qName(), frmEventSmsSrv.qName(), frmEventStatusSNMPc.qName(), frmSettingsPhoneDA.qName(),
        frmSettingsPhoneMO.qName(), frmSettingsPagerAlfa.qName(), frmSettingsMailSMTP.qName(),
        frmSettingsModem.qName(), frmSettingsSnmpAgent.qName(), frmSettingsGeneral.qName(),
        frmLogFilesWebLayout.qName(), frmLogFilesWebServer.qName(),
    };
    QStringList names;
    for (const PaneDef* def : barPanes(s.panes))
      if (def->undoable()) names << def->qName();
    QCOMPARE(names, editors);

    QList<std::pair<QString, QStringList>> cases;
    for (const QString& e : editors) cases.append({e, {"undo " + e}});
    for (const QString& other : {QString("frmsettingsgeneral"), QString("FRMRECVPHONEDA"), frmSuppGrpJour.qName(),
                                 frmLogFilesEvent.qName(), QString("")})
      cases.append({other, {}});
    MainWindow& w = *s.window;
    for (const auto& [editForm, log] : cases) {
      rec.log.clear();
      s.c.shell.EditForm = testPane(editForm);
      SetUndoUpdateEnabled(s.c, true);
      w.mnuEditUndo->trigger();
      QVERIFY2(rec.log == log, qPrintable(editForm + ": " + rec.log.join('|')));
      QVERIFY2(s.c.commandEnabled(Console::Command::Undo), qPrintable(editForm));  // left to the editor
    }
    // The toolbar button does the same.
    rec.log.clear();
    s.c.shell.EditForm = testPane(frmSettingsModem);
    w.toolBar1_ButtonClick("Undo");
    QCOMPARE(rec.log, QStringList{"undo frmSettingsModem"});
  }

  void waitsLastWholeTenMillisecondSlices() {
    struct Case {
      int ms, length;
    };
    for (const Case& k : {Case{9, 0}, Case{10, 10}, Case{15, 10}, Case{1000, 1000}, Case{-1, 0}, Case{0, 0},
                          Case{40000, 32760}})
      QVERIFY2(waitLength(k.ms) == std::chrono::milliseconds(k.length), qPrintable(QString::number(k.ms)));
  }

  // A job runs up to its first wait and hands back; its pause, its work on another thread and the job
  // it awaits go on from the event loop (a timer of the window ticks meanwhile), and it runs its end
  // once.
  void aStepJobRunsFromTheEventLoop() {
    using namespace std::chrono_literals;
    struct Seen {
      QStringList done;
      int ticks = 0, ticksBeforeWork = -1, ends = 0;
    } seen;
    QTimer window;
    connect(&window, &QTimer::timeout, [&] { ++seen.ticks; });
    window.start(1);
    auto inner = [](Seen& s) -> StepJob<int> {
      co_await pauseFor(10ms);
      s.done << "inner";
      co_return 7;
    };
    auto outer = [](Seen& s, auto awaited) -> StepJob<> {
      co_await pauseFor(20ms);
      s.done << "paused";
      s.ticksBeforeWork = s.ticks;
      const long n = co_await offThread([] {
        std::this_thread::sleep_for(30ms);
        return 42L;
      });
      s.done << QString::number(n);
      s.done << QString::number(co_await awaited(s));
      ++s.ends;
    };
    StepJob<> job = outer(seen, inner);
    job.start();
    QCOMPARE(seen.done, QStringList{});
    QVERIFY(job.running());
    QTRY_COMPARE(seen.done, (QStringList{"paused", "42", "inner", "7"}));
    QVERIFY(seen.ticks > seen.ticksBeforeWork);
    QVERIFY(!job.running());
    QCOMPARE(seen.ends, 1);
  }

  // The owner of a job goes while the job waits: in a pause, in a pause of a job it awaits, while its
  // work runs on another thread, or while work that another owns runs there. The job's frame and the
  // frame it awaits are freed with the owner (its own work off the thread is waited for first, the
  // other's is left to its owner), and nothing of them runs again: a later pause that was started
  // after theirs ends without a step of theirs.
  void destroyingTheOwnerFreesItsJobAndNeverResumesIt() {
    using namespace std::chrono_literals;
    enum class Where { Pause, AwaitedJob, OffThread, OthersWork };
    struct Case {
      const char* name;
      Where where;
    };
    // Sets its flag when the frame that holds it is freed.
    struct Freed {
      bool& flag;
      ~Freed() { flag = true; }
    };
    struct Seen {
      bool outerFreed = false, innerFreed = false;
      int steps = 0;
      std::atomic<bool> workStarted{false}, workDone{false};
    };
    auto inner = [](Seen& s) -> StepJob<int> {
      Freed freed{s.innerFreed};
      co_await pauseFor(20ms);
      ++s.steps;
      co_return 1;
    };
    auto body = [](Seen& s, Where where, auto awaited, QFuture<void> others) -> StepJob<> {
      Freed freed{s.outerFreed};
      if (where == Where::Pause) co_await pauseFor(20ms);
      if (where == Where::AwaitedJob) co_await awaited(s);
      if (where == Where::OffThread)
        co_await offThread([&s] {
          s.workStarted = true;
          std::this_thread::sleep_for(50ms);
          s.workDone = true;
          return 0L;
        });
      if (where == Where::OthersWork) co_await whenDone(others);
      ++s.steps;
    };
    struct Owner {
      StepJob<> job;
    };
    const Case kCases[] = {
        {"destroyed in its pause", Where::Pause},
        {"destroyed in a pause of the job it awaits", Where::AwaitedJob},
        {"destroyed while its work runs off the thread", Where::OffThread},
        {"destroyed while another's work runs off the thread", Where::OthersWork},
    };
    for (const Case& k : kCases) {
      Seen seen;
      // Another's work, which runs until its owner lets it end (at the latest when the case ends).
      struct OthersWork {
        std::atomic<bool> go{false};
        QFuture<void> work;
        void end() {
          go = true;
          work.waitForFinished();
        }
        ~OthersWork() { end(); }
      } others;
      others.work = startOffThread([&others] {
        while (!others.go) std::this_thread::sleep_for(1ms);
      });
      auto owner = std::make_unique<Owner>();
      owner->job = body(seen, k.where, inner, others.work);
      owner->job.start();
      QVERIFY2(owner->job.running() && seen.steps == 0, k.name);
      if (k.where == Where::OffThread) QVERIFY2(QTest::qWaitFor([&] { return seen.workStarted.load(); }, kWaitMs), k.name);
      owner.reset();
      QVERIFY2(seen.outerFreed, k.name);
      QVERIFY2(seen.innerFreed == (k.where == Where::AwaitedJob), k.name);
      if (k.where == Where::OffThread) QVERIFY2(seen.workDone, k.name);
      others.end();  // its end wakes nothing

      QVERIFY2(waitOutALaterPause(60ms), k.name);
      QVERIFY2(seen.steps == 0, k.name);
    }
  }

  // ---- The test editors on real tables ----

  void listEditorStoresItsEditWhenThePaneIsLeft() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    seedPhones(folder);
    EditorShell s;
    QVERIFY(showOn(s, folder));
    PhoneListEditor& pane = *s.phonePane;
    MainWindow& w = *s.window;

    // Shown with the alphabetically first receiver; loading it was no edit (no widget notification ran),
    // but the empty Wednesday the pane corrected to "0" is pending.
    QCOMPARE(pane.lbxReceiver->currentItem()->text(), QString("Alpha"));
    QCOMPARE(pane.txtPhoneNumber->text(), QString("4670222"));
    QCOMPARE(pane.cboOperator->currentText(), QString("Tele2"));
    QVERIFY(pane.chkEnable->isChecked());
    QCOMPARE(pane.duty[2]->text(), QString("0"));
    QVERIFY(!s.c.commandEnabled(Console::Command::Undo));
    QCOMPARE(paneName(s.c.shell.EditForm), frmRecvPhoneMO.qName());
    QSignalSpy typed(pane.txtPhoneNumber, &QLineEdit::textChanged);

    QTest::keyClicks(pane.txtPhoneNumber, "9");
    QCOMPARE(typed.count(), 1);
    QVERIFY(s.c.commandEnabled(Console::Command::Undo) && s.c.commandEnabled(Console::Command::Update));
    QCOMPARE(folder.sql("SELECT PhoneNumber FROM Recv_Phone_MO WHERE Name = 'Alpha'"), QString("4670222"));

    // Another tab of the folder leaves the pane: the edit and the corrected Wednesday are stored in
    // Alpha's row alone.
    click(w, Click::Tab, 1);
    QCOMPARE(folder.sql("SELECT PhoneNumber, DutyTimeWed, Operator FROM Recv_Phone_MO WHERE Name = 'Alpha'"),
             QString("46702229|0|Tele2"));
    QCOMPARE(folder.sql("SELECT group_concat(PhoneNumber || '/' || ifnull(DutyTimeWed, 'null'), ',') FROM Recv_Phone_MO"),
             QString("4670111/3,46702229/0,4670333/0"));
    QVERIFY(s.dialogs.shown.isEmpty());

    // Shown again, the pane reads the table anew; choosing its own folder again is no display.
    click(w, Click::Tab, 0);
    QCOMPARE(pane.txtPhoneNumber->text(), QString("46702229"));
    QCOMPARE(typed.count(), 1);
    QTest::keyClicks(pane.txtPhoneNumber, "1");
    click(w, Click::Folder, 0);
    QCOMPARE(folder.sql("SELECT PhoneNumber FROM Recv_Phone_MO WHERE Name = 'Alpha'"), QString("46702229"));
    // Selecting another receiver stores the edit of the one left; "Phone" to "Pager" commits the pane.
    pane.lbxReceiver->setCurrentRow(1);
    QCOMPARE(pane.txtPhoneNumber->text(), QString("4670333"));
    QCOMPARE(folder.sql("SELECT PhoneNumber FROM Recv_Phone_MO WHERE Name = 'Alpha'"), QString("467022291"));
    pane.chkEnable->click();
    click(w, Click::Folder, 1);
    QCOMPARE(folder.sql("SELECT Enabled FROM Recv_Phone_MO WHERE Name = 'Mike'"), QString("-1"));
  }

  void updateAndUndoOnTheListEditor() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    seedPhones(folder);
    EditorShell s;
    QVERIFY(showOn(s, folder));
    PhoneListEditor& pane = *s.phonePane;
    MainWindow& w = *s.window;
    const QString alpha = "SELECT PhoneNumber || '|' || Enabled || '|' || Operator FROM Recv_Phone_MO WHERE Name = 'Alpha'";

    // Update stores the edit and disables Undo and Update.
    pane.txtPhoneNumber->setText("111");
    QVERIFY(s.c.commandEnabled(Console::Command::Update));
    w.mnuEditUpdate->trigger();
    QCOMPARE(folder.sql(alpha), QString("111|-1|Tele2"));
    QVERIFY(!s.c.commandEnabled(Console::Command::Undo) && !s.c.commandEnabled(Console::Command::Update));
    QVERIFY(!pane.adcReceiver.pending());

    // A further edit, then Undo: the values of the last selection come back and are stored.
    pane.chkEnable->click();
    pane.cboOperator->setCurrentText("Telia");
    QVERIFY(s.c.commandEnabled(Console::Command::Undo));
    w.mnuEditUndo->trigger();
    QCOMPARE(pane.txtPhoneNumber->text(), QString("4670222"));
    QVERIFY(pane.chkEnable->isChecked());
    QCOMPARE(pane.cboOperator->currentText(), QString("Tele2"));
    QVERIFY(!s.c.commandEnabled(Console::Command::Undo));
    QCOMPARE(folder.sql(alpha), QString("4670222|-1|Tele2"));

    // The operator chosen back to the saved one does not enable Undo; another one does.
    pane.cboOperator->setCurrentText("Telia");
    QVERIFY(s.c.commandEnabled(Console::Command::Undo));
    SetUndoUpdateEnabled(s.c, false);
    pane.cboOperator->setCurrentText("Tele2");
    QVERIFY(!s.c.commandEnabled(Console::Command::Undo));

    // A stored operator that is none of the list's items is shown and kept as stored.
    pane.lbxReceiver->setCurrentRow(1);
    QCOMPARE(pane.lbxReceiver->currentItem()->text(), QString("Mike"));
    QCOMPARE(pane.cboOperator->currentIndex(), -1);
    QCOMPARE(pane.cboOperator->placeholderText(), QString("Gone"));
    QCOMPARE(valueText(pane.oper->value()), QString("Gone"));
    pane.txtPhoneNumber->setText("333");
    w.mnuEditUpdate->trigger();
    QCOMPARE(folder.sql("SELECT PhoneNumber || '|' || Operator FROM Recv_Phone_MO WHERE Name = 'Mike'"),
             QString("333|Gone"));
  }

  void anEmptyTableCommitsNothing() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    EditorShell s;
    QVERIFY(showOn(s, folder));
    PhoneListEditor& pane = *s.phonePane;
    QVERIFY(pane.adcReceiver.bof() && pane.adcReceiver.eof());
    QCOMPARE(pane.lbxReceiver->count(), 0);
    QVERIFY(!pane.txtPhoneNumber->isEnabled());
    pane.txtPhoneNumber->setText("123");  // even a value pending in the field has no row to go to
    QVERIFY(pane.adcReceiver.commit().ok());
    s.window->mnuEditUpdate->trigger();
    click(*s.window, Click::Tab, 1);
    QVERIFY(s.dialogs.shown.isEmpty());
    QCOMPARE(folder.sql("SELECT count(*) FROM Recv_Phone_MO"), QString("0"));
    QVERIFY(!s.c.commandEnabled(Console::Command::Update));
  }

  void aLockedRowIsReportedAndStaysPending() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    EditorShell s;
    QVERIFY(showOn(s, folder));
    s.c.db.setBusyTimeout(100);
    s.c.setStatusText(2, ">> Pausing in Progress <<");
    click(*s.window, Click::Group, 3);
    click(*s.window, Click::Folder, 4);
    GeneralEditor& pane = *s.generalPane;
    QCOMPARE(currentName(s.c), frmSettingsGeneral.qName());
    QCOMPARE(pane.cboDebugMode->currentText(), QString("No Debug"));
    const QString row = folder.sql("SELECT * FROM Settings_General");

    pane.cboDebugMode->setCurrentText("Debug All");
    {
      HeldDatabase held(folder.database());
      QVERIFY(held.held());
      s.link.calls.clear();
      s.window->mnuEditUpdate->trigger();
    }
    QCOMPARE(s.dialogs.messageTexts(), QStringList{commitFailedBox(s.c)});
    QCOMPARE(s.dialogs.shown[0].icon, DialogService::Icon::Critical);
    QCOMPARE(s.dialogs.shown[0].title, QString("Kestrova"));
    QCOMPARE(folder.sql("SELECT * FROM Settings_General"), row);
    QVERIFY(s.link.calls.isEmpty());  // no notice after a failed commit
    // The refused Update leaves Undo and Update on: the operator can try again or undo.
    QVERIFY(undoOn(s.c));
    QVERIFY(pane.adcGeneral.pending());
    QCOMPARE(pane.cboDebugMode->currentText(), QString("Debug All"));

    // Without the lock the same values are stored, and the commands go off.
    s.dialogs.shown.clear();
    s.window->toolBar1_ButtonClick("Update");
    QVERIFY(undoOff(s.c));
    QVERIFY(s.dialogs.shown.isEmpty());
    QCOMPARE(folder.sql("SELECT DebugMode FROM Settings_General"), QString("Debug All"));
    QCOMPARE(s.link.calls, QStringList{"InformServerAboutDbUpdate"});

    // A failed commit directly: the edit state stays on.
    pane.txtPrimaryAddress->setText("10.0.0.1");
    QVERIFY(s.c.commandEnabled(Console::Command::Undo));
    {
      HeldDatabase held(folder.database());
      QVERIFY(held.held());
      UpdateBeforeFormChange(s.c);
    }
    QVERIFY(s.c.commandEnabled(Console::Command::Undo));
    QCOMPARE(s.dialogs.shown.size(), 1);
  }

  void columnsChangedOutsideSurviveACommitOfAnother() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    seedPhones(folder);
    EditorShell s;
    QVERIFY(showOn(s, folder));
    click(*s.window, Click::Group, 3);
    click(*s.window, Click::Folder, 4);
    GeneralEditor& general = *s.generalPane;

    // The server counts its log index and an operator edits a bound column elsewhere meanwhile.
    folder.sql("UPDATE Settings_General SET LogIndexEvent = 7, LogIndexReqAck = 12, ToolTipText = 0");
    general.txtPrimaryAddress->setText("10.1.1.1");
    click(*s.window, Click::Group, 0);  // leaves the pane: commit
    QCOMPARE(folder.sql("SELECT PrimaryAddress, LogIndexEvent, LogIndexReqAck, ToolTipText FROM Settings_General"),
             QString("10.1.1.1|7|12|0"));
    QCOMPARE(s.link.calls.count("InformServerAboutDbUpdate"), 1);

    PhoneListEditor& phones = *s.phonePane;
    QCOMPARE(phones.lbxReceiver->currentItem()->text(), QString("Alpha"));
    folder.sql("UPDATE Recv_Phone_MO SET Operator = 'Telia', PhoneNumber = '000' WHERE Name = 'Alpha'");
    phones.chkEnable->click();
    phones.txtPhoneNumber->setText("x");
    phones.txtPhoneNumber->setText("4670222");  // typed back to the value loaded: not written
    s.window->mnuEditUpdate->trigger();
    QCOMPARE(folder.sql("SELECT Enabled, PhoneNumber, Operator FROM Recv_Phone_MO WHERE Name = 'Alpha'"),
             QString("0|000|Telia"));
  }

  void noticeAndLetterCaseOnTheGeneralEditor() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    EditorShell s;
    QVERIFY(showOn(s, folder));
    click(*s.window, Click::Group, 3);
    click(*s.window, Click::Folder, 4);
    GeneralEditor& pane = *s.generalPane;

    // Leaving the pane edited or not sends the notice; not while panel 1 reads the failure text.
    s.link.calls.clear();
    click(*s.window, Click::Folder, 3);
    click(*s.window, Click::Folder, 4);
    QCOMPARE(s.link.calls, QStringList{"InformServerAboutDbUpdate"});
    s.link.reportContact(LinkContact::Lost);
    pane.chkToolTipText->click();
    click(*s.window, Click::Folder, 3);
    QCOMPARE(s.link.calls, QStringList{"InformServerAboutDbUpdate"});
    QCOMPARE(folder.sql("SELECT ToolTipText FROM Settings_General"), QString("0"));
    click(*s.window, Click::Folder, 4);

    // Update commits the pane on display and sends the notice.
    s.link.reportActivity(kActivityPaused, "Kestrova is Paused");
    s.link.calls.clear();
    pane.cboDebugMode->setCurrentText("Filter Process");
    s.c.shell.CurrentForm = testPane(frmSettingsGeneral);
    s.window->mnuEditUpdate->trigger();
    QCOMPARE(folder.sql("SELECT DebugMode FROM Settings_General"), QString("Filter Process"));
    QCOMPARE(s.link.calls, QStringList{"InformServerAboutDbUpdate"});

    // An Undo aimed at no editor reaches none; the general pane's restores the snapshot.
    s.c.shell.CurrentForm = testPane(frmSettingsGeneral);
    pane.txtPrimaryAddress->setText("10.2.2.2");
    s.c.shell.EditForm = testPane(u"frmSettingsgeneral");
    s.window->mnuEditUndo->trigger();
    QCOMPARE(pane.undos, 0);
    QCOMPARE(pane.txtPrimaryAddress->text(), QString("10.2.2.2"));
    s.c.shell.EditForm = testPane(frmSettingsGeneral);
    s.window->mnuEditUndo->trigger();
    QCOMPARE(pane.undos, 1);
    QCOMPARE(pane.txtPrimaryAddress->text(), QString("0.0.0.0"));
    QCOMPARE(pane.cboDebugMode->currentText(), QString("No Debug"));  // the snapshot of the start-up
    QVERIFY(!s.c.commandEnabled(Console::Command::Undo));
    click(*s.window, Click::Folder, 3);  // the restored values are pending and stored on leaving
    QCOMPARE(folder.sql("SELECT DebugMode, PrimaryAddress FROM Settings_General"), QString("No Debug|0.0.0.0"));
  }

  // ---- The binding layer on its own ----

  void movesCommitTheRowTheyLeave() {
    SeededPhones t;
    QVERIFY(t.open());
    ProgramFolder& folder = t.folder;
    BoundTable& table = t.table;
    HiddenField name("Name"), phone("PhoneNumber"), wed("DutyTimeWed");
    table.bind({&name, &phone, &wed, &phone});
    QCOMPARE(table.fields().size(), 3);
    QSignalSpy edits(&phone, &BoundField::changed);
    QVERIFY(table.refresh(t.db).ok());
    QCOMPARE(name.text(), QString("Zulu"));
    QCOMPARE(edits.count(), 0);
    QVERIFY(!table.pending());

    phone.setText("111");
    QCOMPARE(edits.count(), 1);
    QVERIFY(phone.dataChanged());
    phone.setText("111");
    QCOMPARE(edits.count(), 1);  // the same text is no change
    QVERIFY(table.moveNext().ok());
    QCOMPARE(name.text(), QString("Alpha"));
    QVERIFY(!table.pending());
    QCOMPARE(folder.sql("SELECT group_concat(PhoneNumber, ',') FROM Recv_Phone_MO"), QString("111,4670222,4670333"));

    // Past the last row the fields are empty and the commit does nothing; the commit step keeps the row.
    QVERIFY(table.moveLast().ok());
    QVERIFY(table.moveNext().ok());
    QVERIFY(table.eof() && !table.bof());
    QCOMPARE(name.text(), QString());
    phone.setText("lost");
    QVERIFY(table.commit().ok());
    QVERIFY(table.movePrevious().ok());
    QCOMPARE(name.text(), QString("Mike"));
    phone.setText("007");
    QVERIFY(table.commit().ok());
    QCOMPARE(name.text(), QString("Mike"));
    QCOMPARE(folder.sql("SELECT group_concat(PhoneNumber, ',') FROM Recv_Phone_MO"), QString("111,4670222,007"));

    // Numbers: "007" is stored as 7 and shown so; an emptied box leaves Null; a text refuses.
    QVERIFY(table.findName("Alpha").take());
    wed.setText("007");
    QVERIFY(table.commit().ok());
    QCOMPARE(wed.text(), QString("7"));
    QCOMPARE(folder.sql("SELECT typeof(DutyTimeWed) || DutyTimeWed FROM Recv_Phone_MO WHERE Name = 'Alpha'"),
             QString("integer7"));
    wed.setText("");
    QVERIFY(table.commit().ok());
    QCOMPARE(folder.sql("SELECT ifnull(DutyTimeWed, 'null') FROM Recv_Phone_MO WHERE Name = 'Alpha'"), QString("null"));
    wed.setText("abc");
    phone.setText("222");
    const auto refused = table.commit();
    QVERIFY(!refused.ok() && refused.error().number == kErrTypeMismatch);
    QVERIFY(wed.dataChanged() && phone.dataChanged());
    QCOMPARE(folder.sql("SELECT PhoneNumber FROM Recv_Phone_MO WHERE Name = 'Alpha'"), QString("4670222"));
    QVERIFY(!table.moveNext().ok());  // a move whose commit fails does not happen
    QCOMPARE(name.text(), QString("Alpha"));

    // A search that finds nothing ends past the last row; refresh drops what is pending.
    QVERIFY(table.refresh(t.db).ok());
    QVERIFY(!table.pending());
    QVERIFY(!table.findName("alpha").take());
    QVERIFY(table.eof());
  }

  void aLockedMoveStaysOnItsRow() {
    SeededPhones t;
    QVERIFY(t.open());
    ProgramFolder& folder = t.folder;
    BoundTable& table = t.table;
    t.db.setBusyTimeout(50);
    HiddenField name("Name"), phone("PhoneNumber");
    table.bind({&name, &phone});
    QVERIFY(table.refresh(t.db).ok());
    phone.setText("555");
    {
      HeldDatabase held(folder.database());
      QVERIFY(held.held());
      const auto moved = table.moveNext();
      QVERIFY(!moved.ok() && moved.error().number == kErrRecordLocked);
    }
    QCOMPARE(name.text(), QString("Zulu"));
    QVERIFY(phone.dataChanged());
    QVERIFY(table.moveNext().ok());
    QCOMPARE(name.text(), QString("Alpha"));
    QCOMPARE(folder.sql("SELECT PhoneNumber FROM Recv_Phone_MO WHERE Name = 'Zulu'"), QString("555"));
  }

  void addNewAndDeleteWriteAtOnce() {
    SeededPhones t;
    QVERIFY(t.open());
    ProgramFolder& folder = t.folder;
    BoundTable& table = t.table;
    HiddenField name("Name"), phone("PhoneNumber"), enabled("Enabled");
    table.bind({&name, &phone, &enabled});
    QVERIFY(table.refresh(t.db).ok());
    QVERIFY(table.moveNext().ok());

    // The list of names is read without leaving the row or its pending value.
    phone.setText("999");
    QCOMPARE(table.columnTexts("Name").take(), (QStringList{"Zulu", "Alpha", "Mike"}));
    QCOMPARE(name.text(), QString("Alpha"));
    QVERIFY(phone.dataChanged());

    // AddNew first stores the pending value, then writes the new row with its defaults.
    QVERIFY(table.addNew({{"Name", Value{std::string("Bravo")}}, {"Operator", Value{std::string("Telia")}}}).ok());
    QCOMPARE(name.text(), QString("Bravo"));
    QCOMPARE(enabled.text(), QString("-1"));
    QCOMPARE(table.recordCount(), std::size_t{4});
    QCOMPARE(folder.sql("SELECT PhoneNumber FROM Recv_Phone_MO WHERE Name = 'Alpha'"), QString("999"));
    QCOMPARE(folder.sql("SELECT Operator || '|' || DutyTimeMon || '|' || DutyTimeSat FROM Recv_Phone_MO WHERE Name = 'Bravo'"),
             QString("Telia|262080|0"));
    // A new row that does not fit is not written, and the row shown stays.
    const auto tooLong = table.addNew({{"Name", Value{std::string(51, 'n')}}});
    QVERIFY(!tooLong.ok() && tooLong.error().number == kErrFieldTooSmall);
    QCOMPARE(name.text(), QString("Bravo"));
    QCOMPARE(folder.sql("SELECT count(*) FROM Recv_Phone_MO"), QString("4"));

    // Delete removes the row at once and drops its pending value; the next move goes on.
    phone.setText("dropped");
    QVERIFY(table.deleteCurrent().ok());
    QVERIFY(!table.pending());
    QCOMPARE(folder.sql("SELECT count(*) FROM Recv_Phone_MO WHERE Name = 'Bravo'"), QString("0"));
    QVERIFY(table.moveFirst().ok());
    QCOMPARE(name.text(), QString("Zulu"));
    QCOMPARE(table.recordCount(), std::size_t{3});
  }

  void snapshotAndChangeTracking() {
    SeededPhones t;
    QVERIFY(t.open());
    BoundTable& table = t.table;
    ScriptedDialogs dialogs;
    NoServerLink link;
    Console c(dialogs, link);
    HiddenField phone("PhoneNumber"), oper("Operator");
    table.bind({&phone, &oper});
    trackEdits(c, phone);
    UndoSnapshot snapshot;
    trackEditsAgainst(c, oper, snapshot);
    QVERIFY(table.refresh(t.db).ok());
    snapshot.take({&phone, &oper});
    QVERIFY(!c.commandEnabled(Console::Command::Undo));  // a load is no edit

    oper.setText("Tele2");
    QVERIFY(c.commandEnabled(Console::Command::Undo));
    SetUndoUpdateEnabled(c, false);
    oper.setText("Telia");  // back to the snapshot: nothing
    QVERIFY(!c.commandEnabled(Console::Command::Undo));
    QVERIFY(!snapshot.differs(oper));
    phone.setText("1");
    phone.setText("4670111");  // typed back: still an edit
    QVERIFY(c.commandEnabled(Console::Command::Undo));

    oper.setText("Tele2");
    phone.setText("2");
    QSignalSpy restored(&oper, &BoundField::changed);
    snapshot.restore();
    QCOMPARE(restored.count(), 1);
    QCOMPARE(phone.text(), QString("4670111"));
    QCOMPARE(oper.text(), QString("Telia"));
    QVERIFY(oper.dataChanged());
    QCOMPARE(valueText(snapshot.saved(phone)), QString("4670111"));
  }
};

}  // namespace kestrova

QTEST_MAIN(kestrova::ConsoleFrameTest)
#include "frame_test.moc"
