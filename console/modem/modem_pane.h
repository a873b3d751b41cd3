// The modem pane frmSettingsModem: the one row of Settings_Modem (adcModem) as a field table, the port
// and time-out lists over their hidden numbers, and the three modem tools on the console's own serial
// port: the modem test (Start, in the frame "Modem Test"), the terminal window and the GSM test. The
// tools are offered only while the server is paused (every server poll says so, Console::serverPaused)
// and no test runs.
#pragma once

#include <array>
#include <memory>

#include "console/core/step_job.h"
#include "console/shell/record_form_pane.h"

class QGroupBox;
class QLabel;
class QPushButton;

namespace kestrova {

class Clock;
class ModemPort;

// What the tools read from the pane: the values shown, committed or not.
struct ModemToolSettings {
  QString portName, speed, settings, initString;
};

class ModemSettingsPane final : public RecordFormPane {
 public:
  ModemSettingsPane(Console& c, const PaneDef& def, const Clock& clock, QWidget* parent = nullptr);
  ~ModemSettingsPane() override;

  // The modem test, and the terminal and GSM test dialogs (modal).
  void cmdStart_Click();
  void cmdTerminal_Click();
  void cmdGsmTest_Click();
  // The three tool buttons together.
  void setToolButtons(bool enabled);
  bool testRunning() const { return test_.running(); }

  ModemToolSettings toolSettings() const;
  ModemPort& modemPort() { return *port_; }

  QGroupBox* fraModemTest{};
  std::array<QLabel*, 3> lblPassed{};  // the result labels of rows 1 to 3
  QPushButton* cmdStart{};
  QPushButton* cmdTerminal{};
  QPushButton* cmdGsmTest{};
  QLabel* imgPause{};

 private:
  StepJob<> runModemTest();
  void showResult(int row, bool passed);

  std::unique_ptr<ModemPort> port_;
  StepJob<> test_;  // after the port: it ends before the port goes
};

// Built on the console's clock (the system's when it has none).
extern const PaneDef frmSettingsModem;

}  // namespace kestrova
