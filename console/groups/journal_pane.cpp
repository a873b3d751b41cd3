/*
 * Shows the duty entries of the selected support group and adds, edits, deletes, copies and
 * exports them. The constructor only builds the controls; FormStartUp resets them, reads the
 * tables and selects the first group, and lbxSuppGrp_Click then loads that group's entries.
 * JourEntries, JourEntryCount and the table's model are replaced together there, and adding,
 * editing and deleting write to the database and then call it again instead of patching the list.
 * Rows are therefore found again by their values, through rowOf, not by a remembered row number.
 * The check box below the list belongs to the general settings and is stored by commit.
 */
#include "console/groups/journal_pane.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "console/core/layout.h"
#include "console/core/qtext.h"
#include "console/groups/jour_edit_dialog.h"
#include "console/groups/jour_entry_frame.h"
#include "console/groups/receiver_picker.h"
#include "console/groups/receiver_picks.h"
#include "console/shell/grids.h"
#include "console/shell/record_form.h"
#include "console/shell/name_list.h"
#include "db/journal_text.h"
#include "db/recordset.h"

namespace kestrova {
namespace {

constexpr TwipPoint kFrameAt{4440, 840};
// The room left and right of the pane's controls and between the list and the entry frame: less than
// the design's 360, 240 and 225, so that the list's whole columns and the frame fit the console's width.
constexpr int kPaneLeft = 180, kPaneRight = 120, kColumnGap = 90;
// The design's widths; the receiver's name is free text and takes the rest of the row.
constexpr GridColumn kColumns[kJourColumns] = {{900}, {500}, {1500, true}, {900}, {0}};

const char* const kOnlyTxtOrCsv =
    "Only Tab delimited Textfile Format (*.txt)\nor Comma delimited Textfile Format (*.csv)\nare supported.";

template <typename W>
W* named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QLabel* label(QWidget* parent, const char* text, const char* name) {
  return named(new QLabel(QString::fromLatin1(text), parent), name);
}

// Builds a box for at most two characters, as wide as 375 twips plus one digit. It starts disabled
// because chkRepeat starts unchecked; that box's toggled handler enables it.
QLineEdit* numberBox(QWidget* parent, const char* name, const char* text) {
  auto* box = named(new QLineEdit(QString::fromLatin1(text), parent), name);
  box->setFixedWidth(toPixels(375) + box->fontMetrics().horizontalAdvance(QStringLiteral("0")));
  box->setMaxLength(2);
  box->setAlignment(Qt::AlignRight);
  box->setEnabled(false);
  return box;
}

// The switch of the general settings' row that the pane stores when it is left; no Undo reaches it.
constexpr FieldDef kGeneralFields[] = {{.control = "chkNotifyDutyListOnOff",
                                        .kind = FieldKind::Check,
                                        .column = "NotifyDutyListOnOff",
                                        .caption = "Notify Receiver About On/Off Duty List",
                                        .track = Track::None}};
constexpr CheckBoxRef kNotifyBox = checkBoxIn(kGeneralFields, "chkNotifyDutyListOnOff");

}  // namespace

JournalPane::JournalPane(Console& c, const PaneDef& pane, QWidget* parent)
    : PaneForm(c, pane, parent),
      adcSuppGrpJour(QStringLiteral("adcSuppGrpJour"), "SuppGrp_Jour"),
      adcGeneral(QStringLiteral("adcGeneral"), "Settings_General") {
  QFont small = font();
  small.setPointSize(8);
  setFont(small);
  build();
}

// ---- Building ----

void JournalPane::build() {
  lblSuppGrp = label(this, "Support Groups:", "lblSuppGrp");
  lbxSuppGrp = named(new QListWidget(this), "lbxSuppGrp");
  // Sorted by the widget, so row 0 is the first group in sort order, not the first row of the
  // table.
  lbxSuppGrp->setSortingEnabled(true);
  lbxSuppGrp->setMinimumHeight(toPixels(600));
  connect(lbxSuppGrp, &QListWidget::currentRowChanged, this, [this] { lbxSuppGrp_Click(); });

  lblJourList = label(this, "Duty List:", "lblJourList");
  grdJourList = named(new QTableView(this), "grdJourList");
  model = new JourListModel(grdJourList);
  grdJourList->setModel(model);
  grdJourList->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdJourList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  grdJourList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdJourList->verticalHeader()->hide();
  grdJourList->verticalHeader()->setDefaultSectionSize(toPixels(240));
  grdJourList->horizontalHeader()->setSectionsClickable(true);
  grdJourList->horizontalHeader()->setHighlightSections(false);
  grdJourList->setColumnHidden(kJourKeyColumn, true);
  grdJourList->setMinimumHeight(toPixels(1200));
  fitListColumns();
  oneTabStop(*grdJourList);
  // Mouse presses arrive at the viewport and not at the table itself, so eventFilter watches the
  // viewport.
  grdJourList->viewport()->installEventFilter(this);
  openMenuFromKeyboard(*grdJourList, [this](const QPoint& at) { openPopup(at); });
  connect(grdJourList->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int column) { grdJourList_HeaderClick(column); });

  general_ = new RecordForm(c_, *this, adcGeneral, kGeneralFields);
  chkNotifyDutyListOnOff = &general_->widget(kNotifyBox);

  buildEntryFrame();
  buildPopup();
  // Comes last: it places the controls that the calls above have made, the record form's check box
  // among them, and sets their tab order.
  layOut();
}

// Two columns as the design groups them: the groups and their duty list, which take the room a larger
// window gives, and the entry frame. Tab order follows the same reading order.
void JournalPane::layOut() {
  auto* left = new QVBoxLayout;
  left->setSpacing(kColumnSpacing);
  left->addWidget(lblSuppGrp);
  left->addWidget(lbxSuppGrp, 1);
  left->addWidget(lblJourList);
  left->addWidget(grdJourList, 3);
  left->addWidget(chkNotifyDutyListOnOff);
  auto* right = new QVBoxLayout;
  right->setSpacing(kColumnSpacing);
  right->addWidget(fraJourEntry);
  right->addStretch(1);
  auto* columns = new QHBoxLayout;
  columns->setSpacing(toPixels(kColumnGap));
  columns->addLayout(left, 1);
  columns->addLayout(right);
  setPaneLayout(columns, {kPaneLeft, kFrameAt.y - 240});
  QMargins sides = columns->contentsMargins();
  sides.setRight(toPixels(kPaneRight));
  columns->setContentsMargins(sides);
  const QList<QWidget*> order{lbxSuppGrp, grdJourList, chkNotifyDutyListOnOff, cboRecvNo1, calView, cboTime,
                              chkRepeat,  txtRepeat,   txtInterval,            cmdAdd};
  for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void JournalPane::buildEntryFrame() {
  const JourEntryFrame frame = makeJourEntryFrame(this);
  fraJourEntry = frame.fraJourEntry;
  cboRecvNo1 = frame.cboRecvNo1;
  calView = frame.calView;
  cboTime = frame.cboTime;
  QWidget* f = fraJourEntry;
  // makeJourEntryFrame has filled rows 0 to 2 of this grid, so the repeat controls and the Add
  // button go on rows 3 to 6.
  QGridLayout* rows = frame.rows;
  connect(cboRecvNo1, &QComboBox::activated, this, [this](int position) { cboRecvNo1_Select(position); });
  connect(calView, &QCalendarWidget::clicked, this, [this] { cboTime->setFocus(Qt::OtherFocusReason); });
  chkRepeat = named(new QCheckBox(QStringLiteral("Repeat this Entry"), f), "chkRepeat");
  txtRepeat = numberBox(f, "txtRepeat", "4");
  txtInterval = numberBox(f, "txtInterval", "28");
  // The check box on a row of its own, so that the frame is no wider than the calendar.
  rows->addWidget(chkRepeat, 3, 0, 1, 4);
  rows->addWidget(txtRepeat, 4, 2);
  rows->addWidget(label(f, "time(s)", "lblRepeat"), 4, 3);
  rows->addWidget(label(f, "with an interval of", "lblInterval1"), 5, 0, 1, 2, Qt::AlignRight);
  rows->addWidget(txtInterval, 5, 2);
  rows->addWidget(label(f, "day(s).", "lblInterval2"), 5, 3);
  cmdAdd = named(new QPushButton(QStringLiteral("&Add to Duty List"), f), "cmdAdd");
  rows->addWidget(cmdAdd, 6, 0, 1, 3, Qt::AlignLeft);
  // toggled comes only on a change: when FormStartUp unchecks a checked box, both number boxes are
  // disabled here; when it was already unchecked, they are disabled anyway.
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
  if (!RebuildRecvPickLists(c_.db, RecvPicks).ok()) {
    ShowModuleError(c_, module);
    return;
  }
  cboRecvNo1->fill(RecvPicks);
  cboRecvNo1->showPosition(0);
  // Called by hand, since Qt sends activated only for a user's choice; without it the receiver of
  // the earlier showing, or none, would go into the next Add.
  cboRecvNo1_Select(0);
  cboTime->setCurrentIndex(0);
  chkRepeat->setChecked(false);
  txtRepeat->setText(QStringLiteral("4"));
  txtInterval->setText(QStringLiteral("28"));
  // The list is emptied before the tables are read, so that a failure below leaves no entries of
  // the earlier showing.
  JourEntries.clear();
  JourEntryCount = 0;
  model->setEntries({});
  if (!adcGeneral.refresh(c_.db).ok() || !adcSuppGrpJour.refresh(c_.db).ok()) {
    ShowModuleError(c_, module);
    return;
  }
  auto groups = Recordset::open(c_.db, "SuppGrp_Perm", LockMode::ReadOnly);
  // The names are gathered first and the list is touched only after the last one was read, so a
  // failure halfway leaves the groups listed as they were.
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
    // Clearing would otherwise send currentRowChanged and run lbxSuppGrp_Click while the list is
    // being rebuilt.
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
    // Blocked again, so that the entries are loaded once, by the direct call below, and not a
    // second time through the signal.
    const QSignalBlocker quiet(lbxSuppGrp);
    lbxSuppGrp->setCurrentRow(0);
  }
  if (any) lbxSuppGrp_Click();
}

Result<void> JournalPane::commit() {
  // Without a group only the general settings are stored. With one, the duty-list table goes
  // first, and when it fails TRY returns its error before the general settings are reached.
  if (lbxSuppGrp->count() > 0) TRY(adcSuppGrpJour.commit());
  return adcGeneral.commit();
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
  // currentRowChanged also comes with row -1, when the list is left without a current item.
  if (lbxSuppGrp->currentItem() == nullptr) return;
  setHourglass(true);
  auto loaded = loadJourEntries(c_.db, selectedGroup(), c_.shell.DateFormat);
  // Reset before the result is looked at, so that both outcomes end it and an error message does
  // not appear under the hourglass.
  setHourglass(false);
  if (!loaded.ok()) {
    ShowModuleError(c_, name() + QStringLiteral("_lbxSuppGrp_Click"));
    return;
  }
  JourEntries = std::move(*loaded);
  JourEntryCount = static_cast<int>(JourEntries.size());
  model->setEntries(JourEntries);
  fitListColumns();
  SetUndoUpdateEnabled(c_, false);
}

void JournalPane::fitListColumns() { grdJourList->setMinimumWidth(fitColumns(*grdJourList, kColumns)); }

void JournalPane::cboRecvNo1_Select(int position) {
  // A position that yields no pick leaves the receiver chosen before in place.
  const RecvPick* pick = recvPickAt(RecvPicks, position);
  if (pick == nullptr) return;
  PickedRecvName = pick->name;
  PickedRecvType = pick->type;
}

void JournalPane::cmdAdd_Click() {
  if (lbxSuppGrp->currentItem() == nullptr) return;
  // count and interval are read below without a test of their own, so checkSeries must set both
  // whenever refusal is empty, even with chkRepeat off.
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
  // Read back at once: a pause here would let a second Add check its clashes against a list without these.
  lbxSuppGrp_Click();
}

// ---- The list ----

void JournalPane::grdJourList_HeaderClick(int column) {
  // The entry is copied before sorting, since the pointer leads into the model's rows, which
  // sortByColumn reorders; rowOf then finds it by its values.
  const JourEntry* before = currentEntry();
  const std::optional<JourEntry> kept = before != nullptr ? std::optional<JourEntry>(*before) : std::nullopt;
  model->sortByColumn(column);
  grdJourList->clearSelection();
  // The current cell stays on its entry, in column 0, with no wider selection.
  if (const int r = kept ? rowOf(*kept) : -1; r >= 0)
    grdJourList->selectionModel()->setCurrentIndex(model->index(r, 0), QItemSelectionModel::NoUpdate);
}

// Compares all four texts, so an entry is found however the list is sorted. Of equal entries the
// first row is returned, and -1 means that none matches.
int JournalPane::rowOf(const JourEntry& entry) const {
  for (int r = 0; r < model->rowCount(); ++r) {
    const JourEntry* e = model->row(r);
    if (e->date == entry.date && e->time == entry.time && e->name == entry.name && e->type == entry.type) return r;
  }
  return -1;
}

// With no current cell the row passed on is -1, so a caller must test the result for null before
// use.
const JourEntry* JournalPane::currentEntry() const { return model->row(grdJourList->currentIndex().row()); }

void JournalPane::openPopup(const QPoint& at) {
  // One switch for all six commands: those that need a current entry are enabled even when none is
  // current, and their handlers then return without doing anything.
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
    GridMouseY = static_cast<std::int16_t>(toTwips(static_cast<int>(press->position().y())));
    if (press->button() == Qt::RightButton) {
      openPopup(press->globalPosition().toPoint());
      // The table never sees this press, so the commands for a single entry act on the one that
      // was current before, not on the one under the pointer.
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
  // The list keeps day and hour as texts, which must be turned back into a date and an hour number
  // for the editor. An entry that cannot be read is refused before the dialog opens.
  const auto day = readJourDate(e->date, c_.shell.DateFormat);
  const auto hour = readJourHour(e->time);
  if (!day || !hour) {
    c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle,
                       QStringLiteral("The date or the time of this entry cannot be read.\nDelete it and add it again."));
    return;
  }
  const DutyEntry underEdit{*day, *hour, selectedGroup(), e->name, e->type};
  // Copied because the reload below replaces the rows that e points into.
  const JourEntry before = *e;
  std::optional<JourEntry> after;
  {
    JourEditDialog dialog(c_, underEdit, RecvPicks, this);
    // shownEntry reads the dialog's controls, so it is called before the block ends and destroys
    // them.
    if (c_.dialogs.showModal(dialog) == QDialog::Accepted) after = dialog.shownEntry();
  }
  lbxSuppGrp_Click();
  // The edited entry stays the current row, where OK moved it (or where it was, when nothing moved).
  int r = after ? rowOf(*after) : -1;
  // For example, an entry moved from 08:00 to 20:00 is found through after. When the dialog was
  // cancelled, after is empty and r is -1, so the 08:00 row is looked up through before instead.
  if (r < 0) r = rowOf(before);
  if (r >= 0) grdJourList->setCurrentIndex(model->index(r, 0));
}

// The shared course of the three deletes: nothing runs without a Yes, an error is reported under
// the name of the calling command, and success reloads the list. Only the outcome counts; the
// number returned is not used. run is called before this method returns, so the callers' lambdas
// may capture their locals by reference.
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
  // Only the name is handed on: unlike mnuDelSelRow_Click, this command and mnuDelAllRows_Click
  // pass no group to the delete.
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
  // grdJourList_HeaderClick clears the selection but keeps the current cell; in such a case the
  // current row alone is copied.
  if (order.empty() && grdJourList->currentIndex().isValid()) order.push_back(grdJourList->currentIndex().row());
  // selectedRows promises no order, so rows picked as 5, 2, 3 are put back into list order 2, 3,
  // 5.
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
  // The path alone decides the separator, not the filter picked in the dialog; a path that yields
  // none is refused before anything is written.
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

// A constexpr at namespace scope has internal linkage unless an earlier declaration says extern,
// so other source files can refer to this definition only while such a declaration precedes it.
constexpr PaneDef frmSuppGrpJour{.name = "frmSuppGrpJour", .title = "  Duty List", .make = makePane<JournalPane>,
                                 .folder = &Support_Groups_Jour, .helpId = 2200, .traits = ReloadNotice};

}  // namespace kestrova
