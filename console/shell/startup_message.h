// The start-up message frmStartupMessage: recommends the Getting Started document, opens it on request
// and, left with "Do not show this dialog again" ticked, stops appearing at later starts.
#pragma once

#include <QDialog>

#include "console/core/console.h"

class QCheckBox;
class QGroupBox;
class QPlainTextEdit;
class QPushButton;

namespace kestrova {

// The two texts, each line ended by CR LF.
inline constexpr const char* kStartupInfoText =
    "The Getting Started PDF provides a quick tutorial (only 10 pages) of \r\n"
    "common Kestrova features. It includes detailed examples for the most \r\n"
    "frequently asked questions.\r\n";
inline constexpr const char* kStartupInfo2Text =
    "We strongly recommend that you print the Getting Started document \r\n"
    "and read it before using Kestrova.\r\n";
inline constexpr const char* kGettingStartedFile = "kestrova.pdf";

class StartupMessage : public QDialog {
 public:
  explicit StartupMessage(Console& c, QWidget* parent = nullptr);

  QPlainTextEdit* txtInfo{};
  QGroupBox* fraInfo2{};
  QPlainTextEdit* txtInfo2{};
  QPushButton* cmdReadPdf{};
  QCheckBox* chkNotShowMessage{};
  QPushButton* cmdContinue{};

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void cmdReadPdf_Click();
  void cmdContinue_Click();

  Console& c_;
};

}  // namespace kestrova
