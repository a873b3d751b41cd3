#include "console/groups/journal_pane.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableView>
#include <algorithm>

#include "console/core/layout.h"
#include "console/core/qtext.h"
#include "console/groups/receiver_picker.h"
#include "console/groups/receiver_picks.h"
#include "console/shell/bound_widgets.h"
#include "console/shell/name_list.h"
#include "db/journal_text.h"
#include "db/recordset.h"

namespace kestrova {
namespace {

constexpr int kPaneWidth = 8925, kPaneHeight = 6915;
constexpr TwipRect kGroupListPlace{360, 960, 3015, 1425};
constexpr TwipRect kListPlace{360, 3000, 3855, 3135};
constexpr TwipRect kNotifyPlace{360, 6340, 3495, 255};
constexpr TwipRect kFramePlace{4440, 840, 3000, 5295};
constexpr TwipRect kPickerPlace{1080, 240, 1650, 360};
constexpr TwipRect kCalendarPlace{240, 840, 2475, 2370};
constexpr TwipRect kTimePlace{720, 3360, 1000, 315};
constexpr int kColumnWidths[kJourColumns] = {1150, 600, 1150, 850, 0};
// The editor: the frame and the buttons beside it, before the calendar widens them.
constexpr int kEditWidth = 4765, kEditHeight = 4215;
constexpr TwipRect kEditFramePlace{120, 120, 3000, 3975};
constexpr int kEditButtonLeft = 3500, kEditButtonWidth = 1095, kEditButtonHeight = 375;

const char* const kOnlyTxtOrCsv =
    "Only Tab delimited Textfile Format (*.txt)\nor Comma delimited Textfile Format (*.csv)\nare supported.";

QRect twips(const TwipRect& r) {
  return QRect(toPixels(r.left), toPixels(r.top), toPixels(r.width), toPixels(r.height));
}

template <typename W>
W* placed(W* widget, const char* name, const TwipRect& place) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(twips(place));
  return widget;
}

QLabel* label(QWidget* parent, const char* text, const char* name, const TwipRect& place) {
  return placed(new QLabel(QString::fromLatin1(text), parent), name, place);
}

QComboBox* hourList(QWidget* parent) {
  auto* box = placed(new QComboBox(parent), "cboTime", kTimePlace);
  box->addItems(jourHourItems());
  return box;
}

QCalendarWidget* calendar(QWidget* parent) {
  auto* cal = placed(new QCalendarWidget(parent), "calView", kCalendarPlace);
  cal->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  cal->setGridVisible(false);
  // The calendar of the style in use may need more room than the place gives it: the frame around it
  // follows its width (see calViewWidth).
  cal->resize(std::max(cal->width(), cal->sizeHint().width()), cal->height());
  return cal;
}

QLineEdit* numberBox(QWidget* parent, const char* name, const char* text, const TwipRect& place) {
  auto* box = placed(new QLineEdit(QString::fromLatin1(text), parent), name, place);
  box->setMaxLength(2);
  box->setAlignment(Qt::AlignRight);
  box->setEnabled(false);
  return box;
}

}  // namespace

QStringList jourHourItems() {
  QStringList out;
  for (int h = 0; h < 24; ++h) out << toQString(journalTimeText(h));
  return out;
}

JournalPane::JournalPane(Console& c, const PaneDef& pane, QWidget* parent)
    : PaneForm(c, pane, parent),
      showModal([](QDialog& dialog) { dialog.exec(); }),
      adcSuppGrpJour(QStringLiteral("adcSuppGrpJour"), "SuppGrp_Jour"),
      adcGeneral(QStringLiteral("adcGeneral"), "Settings_General") {
  resize(toPixels(kPaneWidth), toPixels(kPaneHeight));
  QFont small = font();
  small.setPointSize(8);
  setFont(small);
  build();
}

// ---- Building ----

void JournalPane::build() {
  lblSuppGrp = label(this, "Support Groups:", "lblSuppGrp", {360, 720, 1335, 255});
  lbxSuppGrp = placed(new QListWidget(this), "lbxSuppGrp", kGroupListPlace);
  lbxSuppGrp->setSortingEnabled(true);
  connect(lbxSuppGrp, &QListWidget::currentRowChanged, this, [this] { lbxSuppGrp_Click(); });

  lblJourList = label(this, "Duty List:", "lblJourList", {360, 2760, 735, 255});
  grdJourList = placed(new QTableView(this), "grdJourList", kListPlace);
  model = new JourListModel(grdJourList);
  grdJourList->setModel(model);
  grdJourList->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdJourList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  grdJourList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdJourList->verticalHeader()->hide();
  grdJourList->verticalHeader()->setDefaultSectionSize(toPixels(240));
  grdJourList->horizontalHeader()->setSectionsClickable(true);
  grdJourList->horizontalHeader()->setHighlightSections(false);
  for (int col = 0; col < kJourColumns; ++col) grdJourList->setColumnWidth(col, toPixels(kColumnWidths[col]));
  grdJourList->setColumnHidden(kJourKeyColumn, true);
  grdJourList->viewport()->installEventFilter(this);
  connect(grdJourList->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int column) { grdJourList_HeaderClick(column); });

  chkNotifyDutyListOnOff = placed(new QCheckBox(QStringLiteral("Notify Receiver About On/Off Duty List"), this),
                                  "chkNotifyDutyListOnOff", kNotifyPlace);
  adcGeneral.bind(*new CheckBoxField(QStringLiteral("NotifyDutyListOnOff"), *chkNotifyDutyListOnOff));

  buildEntryFrame();
  buildPopup();
  const int cal = calViewWidth();
  if (cal > kDutyListCalendarLimit) setJourEntryWidths(cal + 525, cal - 825);
}

void JournalPane::buildEntryFrame() {
  fraJourEntry = placed(new QGroupBox(QStringLiteral("Duty Entry"), this), "fraJourEntry", kFramePlace);
  QWidget* f = fraJourEntry;
  label(f, "Receiver:", "lblRecvNo1", {240, 360, 855, 255});
  cboRecvNo1 = placed(new ReceiverPicker(f), "cboRecvNo1", kPickerPlace);
  connect(cboRecvNo1, &QComboBox::activated, this, [this](int position) { cboRecvNo1_Select(position); });
  calView = calendar(f);
  connect(calView, &QCalendarWidget::clicked, this, [this] { cboTime->setFocus(Qt::OtherFocusReason); });
  label(f, "Time:", "lblTime", {240, 3400, 495, 255});
  cboTime = hourList(f);
  chkRepeat = placed(new QCheckBox(QStringLiteral("Repeat this Entry"), f), "chkRepeat", {240, 3880, 1750, 255});
  txtRepeat = numberBox(f, "txtRepeat", "4", {2000, 3840, 375, 285});
  label(f, "time(s)", "lblRepeat", {2480, 3900, 700, 255});
  label(f, "with an interval of", "lblInterval1", {480, 4260, 1500, 255});
  txtInterval = numberBox(f, "txtInterval", "28", {2000, 4200, 375, 285});
  label(f, "day(s).", "lblInterval2", {2480, 4260, 700, 255});
  cmdAdd = placed(new QPushButton(QStringLiteral("&Add to Duty List"), f), "cmdAdd", {240, 4680, 1600, 375});
  connect(chkRepeat, &QCheckBox::toggled, this, [this](bool on) {
    txtRepeat->setEnabled(on);
    txtInterval->setEnabled(on);
  });
  txtRepeat->installEventFilter(this);
  connect(cmdAdd, &QPushButton::clicked, this, &JournalPane::cmdAdd_Click);
}

void JournalPane::buildPopup() {
  mnuPopup = new QMenu(this);
  mnuPopup->setObjectName(QStringLiteral("mnuPopup"));
  const auto entry = [this](const char* caption, const char* name, void (JournalPane::*handler)()) {
    QAction* a = mnuPopup->addAction(QString::fromLatin1(caption));
    a->setObjectName(QString::fromLatin1(name));
    connect(a, &QAction::triggered, this, handler);
    return a;
  };
  mnuEditSelRow = entry("&Edit Selected Entry...", "mnuEditSelRow", &JournalPane::mnuEditSelRow_Click);
  mnuPopup->addSeparator();
  mnuDelSelRow = entry("&Delete Selected Entry", "mnuDelSelRow", &JournalPane::mnuDelSelRow_Click);
  mnuDelSelRecv = entry("Delete &Selected Receiver", "mnuDelSelRecv", &JournalPane::mnuDelSelRecv_Click);
  mnuDelAllRows = entry("Delete &All Entries", "mnuDelAllRows", &JournalPane::mnuDelAllRows_Click);
  mnuPopup->addSeparator();
  mnuCopySelArea = entry("&Copy Selected Area", "mnuCopySelArea", &JournalPane::mnuCopySelArea_Click);
  mnuExpAllRows = entry("E&xport All Entries...", "mnuExpAllRows", &JournalPane::mnuExpAllRows_Click);
}

// ---- The frame's contract ----

void JournalPane::FormStartUp() {
  const QString module = QStringLiteral("modGeneral_FormStartUp_") + name();
  calView->setSelectedDate(QDate::currentDate());
  if (!RebuildRecvPickLists(c_.db, c_.groups).ok()) {
    ShowModuleError(c_, module);
    return;
  }
  cboRecvNo1->fill(c_.groups);
  cboRecvNo1->showPosition(0);
  cboRecvNo1_Select(0);
  cboTime->setCurrentIndex(0);
  chkRepeat->setChecked(false);
  txtRepeat->setText(QStringLiteral("4"));
  txtInterval->setText(QStringLiteral("28"));
  JourEntries.clear();
  JourEntryCount = 0;
  model->setEntries({});
  if (!adcGeneral.refresh(c_.db).ok() || !adcSuppGrpJour.refresh(c_.db).ok()) {
    ShowModuleError(c_, module);
    return;
  }
  auto groups = Recordset::open(c_.db, "SuppGrp_Perm", LockMode::ReadOnly);
  QStringList names;
  if (groups.ok()) {
    for (groups->moveFirst(); !groups->eof(); groups->moveNext()) {
      auto n = groups->text("Name");
      if (!n.ok()) {
        ShowModuleError(c_, module);
        return;
      }
      names << toQString(*n);
    }
  } else {
    ShowModuleError(c_, module);
    return;
  }
  {
    const QSignalBlocker quiet(lbxSuppGrp);
    lbxSuppGrp->clear();
    for (const QString& n : names) lbxSuppGrp->addItem(new NameItem(n));
  }
  const bool any = !names.isEmpty();
  lbxSuppGrp->setEnabled(any);
  grdJourList->setEnabled(any);
  cmdAdd->setEnabled(any);
  SetUndoUpdateEnabled(c_, false);
  if (any) {
    const QSignalBlocker quiet(lbxSuppGrp);
    lbxSuppGrp->setCurrentRow(0);
  }
  if (any) lbxSuppGrp_Click();
}

BoundTable* JournalPane::dataControl(QStringView name) {
  if (name == u"adcSuppGrpJour") return &adcSuppGrpJour;
  if (name == u"adcGeneral") return &adcGeneral;
  return nullptr;
}

int JournalPane::listCount(QStringView name) const { return name == u"lbxSuppGrp" ? lbxSuppGrp->count() : -1; }

int JournalPane::calViewWidth() const { return toTwips(calView->width()); }

void JournalPane::setJourEntryWidths(int frame, int picker) {
  fraJourEntry->resize(toPixels(frame), fraJourEntry->height());
  cboRecvNo1->resize(toPixels(picker), cboRecvNo1->height());
}

// ---- Loading and adding ----

QString JournalPane::selectedGroup() const {
  const QListWidgetItem* item = lbxSuppGrp->currentItem();
  return item != nullptr ? item->text() : QString();
}

void JournalPane::setHourglass(bool on) {
  if (c_.window != nullptr) c_.window->setHourglass(on);
}

void JournalPane::lbxSuppGrp_Click() {
  if (lbxSuppGrp->currentItem() == nullptr) return;
  setHourglass(true);
  auto loaded = loadJourEntries(c_.db, selectedGroup(), c_.shell.DateFormat);
  setHourglass(false);
  if (!loaded.ok()) {
    ShowModuleError(c_, name() + QStringLiteral("_lbxSuppGrp_Click"));
    return;
  }
  JourEntries = std::move(*loaded);
  JourEntryCount = static_cast<int>(JourEntries.size());
  model->setEntries(JourEntries);
  SetUndoUpdateEnabled(c_, false);
}

void JournalPane::cboRecvNo1_Select(int position) {
  if (position < 0 || position >= c_.groups.RecvPickNames.size() || position >= c_.groups.RecvPickTypes.size()) return;
  PickedRecvName = c_.groups.RecvPickNames[position];
  PickedRecvType = c_.groups.RecvPickTypes[position];
}

void JournalPane::cmdAdd_Click() {
  if (lbxSuppGrp->currentItem() == nullptr) return;
  const SeriesCheck check = checkSeries(chkRepeat->isChecked(), txtRepeat->text(), txtInterval->text());
  if (!check.refusal.isEmpty()) {
    c_.dialogs.message(DialogService::Icon::Warning, kConsoleTitle, check.refusal);
    return;
  }
  const JourSeries series{calView->selectedDate(), cboTime->currentText(), *check.count, *check.interval,
                          selectedGroup(), PickedRecvName, PickedRecvType};
  setHourglass(true);
  const auto added = addJourEntries(c_.db, series, JourEntries, c_.shell.DateFormat);
  setHourglass(false);
  if (!added.ok()) {
    ShowModuleError(c_, name() + QStringLiteral("_cmdAdd_Click"));
    return;
  }
  WaitMs(c_, 200);
  lbxSuppGrp_Click();
}

// ---- The list ----

void JournalPane::grdJourList_HeaderClick(int column) {
  const int row = grdJourList->currentIndex().row();
  const JourEntry* before = model->row(row);
  const JourEntry kept = before != nullptr ? *before : JourEntry{};
  model->sortByColumn(column);
  grdJourList->clearSelection();
  if (before == nullptr) return;
  // The current cell stays on its entry, in column 0, with no wider selection.
  for (int r = 0; r < model->rowCount(); ++r) {
    const JourEntry* e = model->row(r);
    if (e->date == kept.date && e->time == kept.time && e->name == kept.name && e->type == kept.type) {
      grdJourList->selectionModel()->setCurrentIndex(model->index(r, 0), QItemSelectionModel::NoUpdate);
      break;
    }
  }
}

const JourEntry* JournalPane::currentEntry() const { return model->row(grdJourList->currentIndex().row()); }

void JournalPane::openPopup(const QPoint& at) {
  const bool any = JourEntryCount > 0;
  for (QAction* a : {mnuEditSelRow, mnuDelSelRow, mnuDelSelRecv, mnuDelAllRows, mnuCopySelArea, mnuExpAllRows})
    a->setEnabled(any);
  mnuPopup->popup(at);
}

// A right-button press opens the menu without moving the current row; the count box's range is
// applied when it loses the focus.
bool JournalPane::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grdJourList->viewport() && event->type() == QEvent::MouseButtonPress) {
    auto* press = static_cast<QMouseEvent*>(event);
    c_.logs.GridMouseY = static_cast<std::int16_t>(toTwips(static_cast<int>(press->position().y())));
    if (press->button() == Qt::RightButton) {
      openPopup(press->globalPosition().toPoint());
      return true;
    }
  }
  if (watched == txtRepeat && event->type() == QEvent::FocusOut) {
    const QString clamped = clampRepeatText(txtRepeat->text());
    if (clamped != txtRepeat->text()) txtRepeat->setText(clamped);
  }
  return PaneForm::eventFilter(watched, event);
}

// ---- The menu's commands ----

void JournalPane::mnuEditSelRow_Click() {
  const JourEntry* e = currentEntry();
  if (e == nullptr) return;
  const auto day = readJourDate(e->date, c_.shell.DateFormat);
  const auto hour = readJourHour(e->time);
  if (!day || !hour) {
    c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle,
                       QStringLiteral("The date or the time of this entry cannot be read.\nDelete it and add it again."));
    return;
  }
  c_.groups.DutyEntryUnderEdit = DutyEntry{*day, *hour, selectedGroup(), e->name, e->type};
  {
    JourEditDialog dialog(c_, this);
    showModal(dialog);
  }
  lbxSuppGrp_Click();
}

template <typename Delete>
void JournalPane::deleteAfterAsking(const QString& question, const QString& procedure, Delete run) {
  if (c_.dialogs.ask(DialogService::Icon::Warning, kConsoleTitle, question) != DialogService::Answer::Yes) return;
  setHourglass(true);
  const Result<int> deleted = run();
  setHourglass(false);
  if (!deleted.ok()) {
    ShowModuleError(c_, name() + QStringLiteral("_") + procedure);
    return;
  }
  lbxSuppGrp_Click();
}

void JournalPane::mnuDelSelRow_Click() {
  const JourEntry* e = currentEntry();
  if (e == nullptr) return;
  const JourEntry entry = *e;
  const QString group = selectedGroup();
  deleteAfterAsking(QStringLiteral("Delete this Entry?"), QStringLiteral("mnuDelSelRow_Click"),
                    [&] { return deleteJourEntry(c_.db, group, entry, c_.shell.DateFormat); });
}

void JournalPane::mnuDelSelRecv_Click() {
  const JourEntry* e = currentEntry();
  if (e == nullptr) return;
  const QString receiver = e->name;
  deleteAfterAsking(QStringLiteral("Delete all Entries for this Receiver?"), QStringLiteral("mnuDelSelRecv_Click"),
                    [&] { return deleteJourReceiver(c_.db, receiver); });
}

void JournalPane::mnuDelAllRows_Click() {
  deleteAfterAsking(QStringLiteral("Delete all Entries?"), QStringLiteral("mnuDelAllRows_Click"),
                    [&] { return deleteAllJour(c_.db); });
}

void JournalPane::mnuCopySelArea_Click() {
  std::vector<JourEntry> rows;
  const QModelIndexList selected = grdJourList->selectionModel()->selectedRows();
  std::vector<int> order;
  for (const QModelIndex& i : selected) order.push_back(i.row());
  if (order.empty() && grdJourList->currentIndex().isValid()) order.push_back(grdJourList->currentIndex().row());
  std::sort(order.begin(), order.end());
  for (int r : order)
    if (const JourEntry* e = model->row(r)) rows.push_back(*e);
  QClipboard* clipboard = QApplication::clipboard();
  if (clipboard == nullptr) {
    ShowModuleError(c_, name() + QStringLiteral("_mnuCopySelArea_Click"));
    return;
  }
  clipboard->clear();
  clipboard->setText(jourClipText(rows));
}

void JournalPane::mnuExpAllRows_Click() {
  const QString path = c_.dialogs.saveFileName(QStringLiteral("Save As"), QString(),
                                               QStringLiteral("Text (Tab delimited) (*.txt);;Text (Comma delimited) (*.csv)"));
  if (path.isEmpty()) return;
  const auto separator = jourExportSeparator(path);
  if (!separator) {
    c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle, QString::fromLatin1(kOnlyTxtOrCsv));
    return;
  }
  if (const auto written = writeJourExport(path, model->rows(), *separator); !written.ok())
    c_.dialogs.message(DialogService::Icon::Critical, kConsoleTitle,
                       QStringLiteral("The duty list could not be exported to\n%1\n\n%2")
                           .arg(path, toQString(written.error().description)));
}

// ---- The entry editor ----

JourEditDialog::JourEditDialog(Console& c, QWidget* parent) : QDialog(parent), c_(c) {
  setObjectName(QStringLiteral("frmSuppGrpJourEdit"));
  setWindowTitle(QStringLiteral("Edit"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  QFont small = font();
  small.setPointSize(8);
  setFont(small);
  setFixedSize(toPixels(kEditWidth), toPixels(kEditHeight));
  fraJourEntry = placed(new QGroupBox(QStringLiteral("Duty Entry"), this), "fraJourEntry", kEditFramePlace);
  QWidget* f = fraJourEntry;
  label(f, "Receiver:", "lblRecvNo1", {240, 360, 855, 255});
  cboRecvNo1 = placed(new ReceiverPicker(f), "cboRecvNo1", kPickerPlace);
  connect(cboRecvNo1, &QComboBox::activated, this, [this](int position) { cboRecvNo1_Select(position); });
  calView = calendar(f);
  label(f, "Time:", "lblTime", {240, 3400, 495, 255});
  cboTime = hourList(f);
  cmdOK = placed(new QPushButton(QStringLiteral("&OK"), this), "cmdOK",
                 {kEditButtonLeft, 240, kEditButtonWidth, kEditButtonHeight});
  cmdCancel = placed(new QPushButton(QStringLiteral("&Cancel"), this), "cmdCancel",
                     {kEditButtonLeft, 720, kEditButtonWidth, kEditButtonHeight});
  cmdOK->setDefault(true);
  connect(cmdOK, &QPushButton::clicked, this, &JourEditDialog::cmdOK_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);

  // The wider calendar of some styles widens the dialog with it.
  const int cal = toTwips(calView->width());
  if (cal > kDutyListCalendarLimit) {
    setFixedWidth(toPixels(cal + 2265));
    fraJourEntry->resize(toPixels(cal + 525), fraJourEntry->height());
    cboRecvNo1->resize(toPixels(cal - 825), cboRecvNo1->height());
    cmdOK->move(toPixels(cal + 1000), cmdOK->y());
    cmdCancel->move(toPixels(cal + 1000), cmdCancel->y());
  }

  const DutyEntry& entry = c_.groups.DutyEntryUnderEdit;
  cboRecvNo1->fill(c_.groups);
  int selected = 0;
  const qsizetype count = std::min(c_.groups.RecvPickNames.size(), c_.groups.RecvPickTypes.size());
  for (qsizetype i = 0; i < count; ++i)
    if (c_.groups.RecvPickNames[i] == entry.receiverName && c_.groups.RecvPickTypes[i] == entry.receiverType)
      selected = static_cast<int>(i);
  cboRecvNo1->showPosition(selected);
  cboRecvNo1_Select(selected);
  calView->setSelectedDate(entry.date);
  cboTime->setCurrentIndex(entry.hour);
}

void JourEditDialog::cboRecvNo1_Select(int position) {
  if (position < 0 || position >= c_.groups.RecvPickNames.size() || position >= c_.groups.RecvPickTypes.size()) return;
  PickedRecvName = c_.groups.RecvPickNames[position];
  PickedRecvType = c_.groups.RecvPickTypes[position];
}

void JourEditDialog::cmdOK_Click() {
  const auto saved = editJourEntry(c_.db, c_.groups.DutyEntryUnderEdit, calView->selectedDate(), cboTime->currentText(),
                                   PickedRecvName, PickedRecvType, c_.shell.DateFormat);
  if (!saved.ok()) {
    ShowModuleError(c_, QStringLiteral("frmSuppGrpJourEdit_cmdOK_Click"));
    return;
  }
  accept();
}

void registerJournalPane(PaneRegistry& registry) {
  registry.add(QStringLiteral("frmSuppGrpJour"), [](Console& c, const PaneDef& pane, QWidget* parent) -> PaneForm* {
    return new JournalPane(c, pane, parent);
  });
}

}  // namespace kestrova
