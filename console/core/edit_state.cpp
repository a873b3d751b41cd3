#include "console/core/edit_state.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>

#include "console/core/binding.h"
#include "console/core/console.h"
#include "console/core/pane_display.h"
#include "console/core/qtext.h"
#include "console/core/server_link.h"

namespace kestrova {
namespace {

constexpr std::string_view kUndoEditors[] = {
    "frmRecvPhoneDA",         "frmRecvPhoneMO",         "frmRecvPagerAlfa",        "frmRecvPagerNum",
    "frmRecvMailSMTP",        "frmRecvPopupNetSend",    "frmSuppGrpPerm",          "frmEventSnmpTrpSrv",
    "frmEventSnmpTrapAction", "frmEventCommPortRs232",  "frmEventSysLogSrv",       "frmEventSysLogMessFilter",
    "frmEventSysLogMessFormat", "frmEventSmtpMailSrv",  "frmEventSmsSrv",          "frmEventStatusSNMPc",
    "frmEventCheckInterval",  "frmSettingsPhoneDA",     "frmSettingsPhoneMO",      "frmSettingsPagerAlfa",
    "frmSettingsMailSMTP",    "frmSettingsModem",       "frmSettingsSnmpAgent",    "frmSettingsGeneral",
    "frmLogFilesWebLayout",   "frmLogFilesWebServer",
};

// The panes that MIB compilation, the internal log file and the log viewers show commit nothing.
constexpr CommitRow kCommits[] = {
    {"frmRecvPhoneDA", "lbxReceiver", {"adcReceiver", ""}, false},
    {"frmRecvPhoneMO", "lbxReceiver", {"adcReceiver", ""}, false},
    {"frmRecvPagerAlfa", "lbxReceiver", {"adcReceiver", ""}, false},
    {"frmRecvPagerNum", "lbxReceiver", {"adcReceiver", ""}, false},
    {"frmRecvMailSMTP", "lbxReceiver", {"adcReceiver", ""}, false},
    {"frmRecvPopupNetSend", "lbxReceiver", {"adcReceiver", ""}, false},
    {"frmSuppGrpPerm", "lbxSuppGrp", {"adcSuppGrpPerm", ""}, false},
    {"frmSuppGrpJour", "lbxSuppGrp", {"adcSuppGrpJour", "adcGeneral"}, true},
    {"frmEventSnmpTrpSrv", "", {"adcSnmpTrpSrv", ""}, false},
    {"frmEventSnmpTrapAction", "", {"adcSnmpTrpSrv", ""}, false},
    {"frmEventCommPortRs232", "", {"adcCommPort", ""}, false},
    {"frmEventSysLogSrv", "", {"adcSysLog", ""}, false},
    {"frmEventSysLogMessFilter", "", {"adcSysLog", ""}, false},
    {"frmEventSysLogMessFormat", "", {"adcSysLog", ""}, false},
    {"frmEventSmtpMailSrv", "", {"adcSmtpMailSrv", ""}, false},
    {"frmEventSmsSrv", "", {"adcSmsSrv", ""}, false},
    {"frmEventStatusSNMPc", "", {"adcEventStatusSNMPc", ""}, false},
    {"frmEventCheckInterval", "", {"adcCheckInterval", ""}, true},
    {"frmSettingsPhoneDA", "lbxOperator", {"adcOperator", ""}, false},
    {"frmSettingsPhoneMO", "lbxOperator", {"adcOperator", ""}, false},
    {"frmSettingsPagerAlfa", "lbxOperator", {"adcOperator", ""}, false},
    {"frmSettingsMailSMTP", "lbxMailServer", {"adcMailServer", ""}, false},
    {"frmSettingsModem", "", {"adcModem", ""}, false},
    {"frmSettingsSnmpAgent", "", {"adcSnmpAgent", ""}, false},
    {"frmSettingsGeneral", "", {"adcGeneral", ""}, true},
    {"frmLogFilesWebLayout", "", {"adcWebLayout", ""}, false},
    {"frmLogFilesWebServer", "", {"adcWebServer", ""}, false},
};

constexpr int kLongestWaitMs = 32767;

// Commits the data controls of the pane's row; the first only while the row's list box has entries.
Result<void> commitPane(Console& c, const CommitRow& row) {
  PaneContract* pane = c.forms.find(toQString(row.form));
  if (pane == nullptr) return {};
  bool first = true;
  for (std::string_view name : row.controls) {
    if (name.empty()) continue;
    const bool listed = !first || row.list.empty() || pane->listCount(toQString(row.list)) > 0;
    first = false;
    if (!listed) continue;
    if (BoundTable* table = pane->dataControl(toQString(name))) TRY(table->commit());
  }
  return {};
}

}  // namespace

// ---- Undo and Update ----

std::span<const std::string_view> undoEditorNames() { return kUndoEditors; }

void EditUndo(Console& c) {
  for (std::string_view name : kUndoEditors) {
    if (c.shell.EditFormName != toQString(name)) continue;
    if (PaneContract* editor = c.forms.find(c.shell.EditFormName)) editor->Undo();
    return;
  }
}

void EditUpdate(Console& c) {
  UpdateBeforeFormChange(c);
  SetUndoUpdateEnabled(c, false);
}

// ---- The commit ----

std::span<const CommitRow> commitRows() { return kCommits; }

const CommitRow* findCommitRow(QStringView form) {
  for (const CommitRow& row : kCommits)
    if (form.compare(toQString(row.form), Qt::CaseInsensitive) == 0) return &row;
  return nullptr;
}

QString commitFailedText(const QString& module) {
  return QStringLiteral("Error when updating the record.\n\nThe record was locked by\r\nanother user. Try again."
                        "\r\n\r\n\r\nModule: ") +
         module + QStringLiteral("\r\n\r\n");
}

// The pending values of the pane on display are stored; a failure leaves them pending and the edit
// state as it was, and sends no notice.
void UpdateBeforeFormChange(Console& c) {
  if (const CommitRow* row = findCommitRow(c.shell.CurrentFormName)) {
    if (auto committed = commitPane(c, *row); !committed.ok()) {
      c.dialogs.message(DialogService::Icon::Critical, kConsoleTitle,
                        commitFailedText(QStringLiteral("modGeneral_UpdateBeforeFormChange")) + statusRowsText(c));
      return;
    }
    if (row->notice && c.statusText(1).compare(QLatin1String(kServerLinkFailedText), Qt::CaseInsensitive) != 0)
      c.serverLink.InformServerAboutDbUpdate(c);
  }
  SetUndoUpdateEnabled(c, false);
}

// ---- The wait ----

void SleepingWaitClock::sleep(std::chrono::milliseconds duration) {
  QThread::msleep(static_cast<unsigned long>(duration.count()));
}

void SleepingWaitClock::letEventsRun() { QCoreApplication::processEvents(); }

void WaitMs(Console& c, int ms) {
  const int slices = std::min(ms, kLongestWaitMs) / kConsoleWaitSliceMs;
  for (int i = 0; i < slices; ++i) {
    c.waitClock->sleep(std::chrono::milliseconds(kConsoleWaitSliceMs));
    c.waitClock->letEventsRun();
  }
}

}  // namespace kestrova
