// The two modal dialogs of the modem pane's tools on the console's own serial port: the terminal
// window frmSettingsModemTerm, in which the operator types AT commands and reads the answers, and the
// GSM test frmSettingsModemGsm, which asks a GSM terminal for its signal quality (AT+CSQ). Both take
// the port, speed, line settings and init string the pane shows. An exchange looks for "OK" CR only in
// what it received itself, and a dialog closed while it waits ends the exchange with the port closed.
// A modem that keeps sending cannot hold the terminal: an exchange ends at its bounds (modem_port.h)
// with the rest shown as cut, and Cancel and Esc end the dialog at any time.
#pragma once

#include <QDialog>
#include <QString>

#include "console/core/step_job.h"
#include "console/modem/modem_pane.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kestrova {

class ModemTerminalDialog final : public QDialog {
 public:
  ModemTerminalDialog(Console& c, ModemPort& port, ModemToolSettings shown, QWidget* parent = nullptr);
  ~ModemTerminalDialog() override;

  // The characters typed since the last Enter.
  const QString& pendingLine() const { return pending_; }
  // The port being opened or an exchange running: the window takes no command meanwhile.
  bool busy() const { return job_.running(); }

  void cmdClear_Click();

  QGroupBox* fraTerminal{};
  QPlainTextEdit* txtModemConf{};
  QPushButton* cmdClear{};
  QPushButton* cmdCancel{};

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Cancel, Esc and the close box: whatever runs ends, the port closed.
  void reject() override;

 private:
  StepJob<> openPort();
  StepJob<> exchange();
  void setBusy(bool on);
  void showArrived(const std::string& bytes, bool first);
  void showCut();
  void endCommand();

  Console& c_;
  ModemPort& port_;
  ModemToolSettings shown_;
  QString pending_;
  bool opened_{};
  bool lastWasCr_{};  // a CR ended the last characters shown: an LF right after it makes no second line
  StepJob<> job_;
};

class GsmTestDialog final : public QDialog {
 public:
  GsmTestDialog(Console& c, ModemPort& port, ModemToolSettings shown, QWidget* parent = nullptr);
  ~GsmTestDialog() override;

  void cmdStart_Click();
  bool running() const { return job_.running(); }

  QPushButton* cmdStart{};
  QPushButton* cmdCancel{};
  QGroupBox* fraSignal{};
  QLineEdit* txtStrength{};
  QPlainTextEdit* txtInfoStrength{};

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // Cancel and Esc while no test runs, and the close box at any time: the port ends closed.
  void reject() override;

 private:
  StepJob<> run();
  void endRun();

  Console& c_;
  ModemPort& port_;
  ModemToolSettings shown_;
  StepJob<> job_;
};

}  // namespace kestrova
