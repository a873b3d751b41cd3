// The two panes of the folder "Web": the layout of the HTML log pages with its sample pages
// (frmLogFilesWebLayout over LogFiles_WebLayout) and the FTP publishing settings with the FTP test
// (frmLogFilesWebServer over LogFiles_WebServer). Both are one-row record forms; the logic they use
// is in web_settings.h and ftp_test_dialog.h.
#pragma once

#include <QPointer>

#include "console/shell/record_form_pane.h"
#include "console/web/ftp_test_dialog.h"

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace kestrova {

class WebLayoutPane final : public RecordFormPane {
 public:
  WebLayoutPane(Console& c, const PaneDef& def, QWidget* parent = nullptr);

  // Stores the row after every layout box holds a whole number again.
  Result<void> commit() override;
  // The schema's values of a new database into the 20 fields, as edits (nothing stored, no snapshot).
  void cmdDefault_Click();
  // WebLogs: the four pages from the values on screen, then default.htm in the desktop's browser
  // (also when a writer failed).
  void cmdViewSample_Click();

  QGroupBox* fraEntries{};
  QGroupBox* fraFields{};
  QGroupBox* fraFonts{};
  QPushButton* cmdDefault{};
  QPushButton* cmdViewSample{};

 protected:
  void setEditing(bool on) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A layout box that holds no whole number gets the message and its last loaded value back (only
  // `box`, or every box when none is given).
  void repairNumbers(QLineEdit* box = nullptr);
  QString valueOf(std::string_view control) const;
  void layOut();
};

class WebServerPane final : public RecordFormPane {
 public:
  WebServerPane(Console& c, const PaneDef& def, QWidget* parent = nullptr);

  void Undo() override;
  // The FTP test with the values on screen.
  void cmdFtpTest_Click();
  FtpTestValues values() const;

  QPushButton* cmdFtpTest{};
  FtpTestDialog* ftpTestDialog{};

 protected:
  void showRow() override;
  void setEditing(bool on) override;

 private:
  // The user-name box and the test button, which the transfer switch does not enable alone.
  void applyEnableRule();
  // The test button is off while the upload runs, and the focus it had moves on to the next control;
  // once the upload is over the focus comes back to it, unless the operator has moved it meanwhile.
  void uploadRunning(bool running);
  void chkAnonymous_Click();
  void layOut();

  bool focusBack_{};                  // the test button had the focus when the upload began
  QPointer<QWidget> focusDuringTest_;  // where the focus went then
};

extern const PaneDef frmLogFilesWebLayout, frmLogFilesWebServer;
PaneList webPanes();

}  // namespace kestrova
