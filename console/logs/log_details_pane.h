// The lower pane of a log view: the details of the row chosen in the grid above, one box for each
// shown column, the record count and Clear Log (which the view above carries out).
#pragma once

#include <array>

#include "console/logs/log_views.h"
#include "console/shell/pane_form.h"

class QLabel;
class QPushButton;

namespace kestrova {

class LogDetailsPane final : public PaneForm {
 public:
  LogDetailsPane(Console& c, const PaneDef& def, const LogViewDef& view, QWidget* parent = nullptr);

  // The detail box of a grid column (nullptr for the hidden ones), and its text.
  QWidget* box(int column) const { return boxes_[static_cast<std::size_t>(column)]; }
  QString text(int column) const;
  void setText(int column, const QString& text);

  QLabel* lblRecordsInLog{};
  QPushButton* cmdClearLog{};

  void cmdClearLog_Click();

 private:
  const LogViewDef& view_;
  std::array<QWidget*, kLogColumns> boxes_{};
};

// The lower panes of the three log views.
extern const PaneDef frmLogFilesEvent2, frmLogFilesAlarm2, frmLogFilesAction2;

}  // namespace kestrova
