// The search dialog of the log views' filter lists: the pattern of one column.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace kestrova {

// frmLogFilesSearch: asks for the pattern of one column, whose title `result` holds when it opens. Its
// result goes into `result`: the text typed, or " All " for an empty text, Cancel, Esc or the close box.
class LogSearchDialog final : public QDialog {
 public:
  LogSearchDialog(QString& result, QWidget* parent = nullptr);

  void cmdOK_Click();
  void cmdCancel_Click();

  QLineEdit* txtShowRowsEquals{};
  QPushButton* cmdOK{};
  QPushButton* cmdCancel{};

 private:
  QString& result_;
};

}  // namespace kestrova
