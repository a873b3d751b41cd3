// The duty list frmSuppGrpJour: the support groups, the planned hand-overs of the selected group in the
// list grdJourList (sorted by day and hour, or by a column whose header is clicked), the entry frame
// that adds one entry or a series every N days, the switch that tells receivers about their duty-list
// changes (stored, with the server's notice, when the pane is left), and the list's context menu (the
// right button, Shift+F10 and the Menu key): the entry editor frmSuppGrpJourEdit, the three deletes,
// copy and export. The list is one stop of the tab order whose cell the arrow keys move; its columns
// show their headers, dates, times and type words whole at the console's width.
#pragma once

#include <QListWidget>
#include <functional>
#include <vector>

#include "console/core/binding.h"
#include "console/groups/duty_journal.h"
#include "console/groups/receiver_picks.h"
#include "console/shell/pane_form.h"

class QAction;
class QCalendarWidget;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;

namespace kestrova {

class ReceiverPicker;
class RecordForm;

class JournalPane final : public PaneForm {
 public:
  JournalPane(Console& c, const PaneDef& pane, QWidget* parent = nullptr);

  // FormStartUp_frmSuppGrpJour: calendar on today, picker refilled and on "None", hour "00:00", repeat
  // off with 4 entries 28 days apart, the switch read, the groups listed and the first one loaded.
  void FormStartUp() override;
  // Stores the duty list's pending rows (while groups are listed), then the notify switch.
  Result<void> commit() override;

  // Loads the selected group's entries into JourEntries and the list.
  void lbxSuppGrp_Click();
  void cboRecvNo1_Select(int position);
  void cmdAdd_Click();
  // A header click on a column of the list.
  void grdJourList_HeaderClick(int column);
  // The context menu: its entries enabled only while entries are loaded; shown at `at` (global).
  void openPopup(const QPoint& at);

  void mnuEditSelRow_Click();
  void mnuDelSelRow_Click();
  void mnuDelSelRecv_Click();
  void mnuDelAllRows_Click();
  void mnuCopySelArea_Click();
  void mnuExpAllRows_Click();


  // The list's current entry (the row last selected), or nullptr.
  const JourEntry* currentEntry() const;
  // The first row of the list that shows the entry, -1 when none does.
  int rowOf(const JourEntry& entry) const;

  // ---- Controls ----
  QLabel* lblSuppGrp{};
  QListWidget* lbxSuppGrp{};
  QLabel* lblJourList{};
  QTableView* grdJourList{};
  JourListModel* model{};
  QCheckBox* chkNotifyDutyListOnOff{};
  QGroupBox* fraJourEntry{};
  ReceiverPicker* cboRecvNo1{};
  QCalendarWidget* calView{};
  QComboBox* cboTime{};
  QCheckBox* chkRepeat{};
  QLineEdit* txtRepeat{};
  QLineEdit* txtInterval{};
  QPushButton* cmdAdd{};
  QMenu* mnuPopup{};
  QAction* mnuEditSelRow{};
  QAction* mnuDelSelRow{};
  QAction* mnuDelSelRecv{};
  QAction* mnuDelAllRows{};
  QAction* mnuCopySelArea{};
  QAction* mnuExpAllRows{};

  BoundTable adcSuppGrpJour;
  BoundTable adcGeneral;

  // ---- Pane state ----
  RecvPickList RecvPicks;  // what the pickers of the frame and of the entry editor offer
  QString PickedRecvName, PickedRecvType;
  std::vector<JourEntry> JourEntries;  // the selected group's entries as last loaded, in table order
  int JourEntryCount{};
  std::int16_t GridMouseY{};  // the last press in the list, twips from the list's top

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void layOut();
  void buildEntryFrame();
  void buildPopup();
  void setHourglass(bool on);
  // The list's columns as wide as their design, header and the entries loaded need.
  void fitListColumns();
  QString selectedGroup() const;
  // Asks the question of a delete; Yes runs it and reloads the list, an error gets the module's box.
  template <typename Delete>
  void deleteAfterAsking(const QString& question, const QString& procedure, Delete run);

  QGroupBox* group_{};
  RecordForm* general_{};  // the notify switch of adcGeneral
};

extern const PaneDef frmSuppGrpJour;

}  // namespace kestrova
