#include "console/core/panes.h"

namespace kestrova {
namespace {

using S = PaneSource;

constexpr PaneDef kPanes[] = {
    {"frmRecvPhoneDA", "  Phone - Dialup Access", "", 1100, "Phone", S::ReceiverEditors, Undoable},
    {"frmRecvPhoneMO", "  Phone - Mobile Originated", "", 1120, "Phone", S::ReceiverEditors, Undoable},
    {"frmRecvPagerAlfa", "  Pager - Alfa Numeric", "", 1200, "Pager", S::ReceiverEditors, Undoable},
    {"frmRecvPagerNum", "  Pager - Beeper / Numeric", "", 1220, "Pager", S::ReceiverEditors, Undoable},
    {"frmRecvMailSMTP", "  Mail - SMTP", "", 1300, "Mail", S::ReceiverEditors, Undoable},
    {"frmRecvPopupNetSend", "  Popup - NET SEND", "", 1400, "Popup", S::ReceiverEditors, Undoable},
    {"frmSuppGrpPerm", "  Group", "", 2100, "Group", S::SupportGroupEditors, Undoable},
    {"frmSuppGrpJour", "  Duty List", "", 2200, "Duty List", S::DutyJournal, ReloadNotice},
    {"frmEventSnmpTrpSrv", "  SNMP - Trap Server", "", 3100, "SNMP Trap", S::EventSourceEditors, Undoable},
    {"frmEventSnmpMibCompile", "  SNMP - MIB Compilation", "", 3120, "SNMP Trap", S::MibCompiler},
    {"frmEventSnmpTrapAction", "  SNMP - Trap Action", "", 3140, "SNMP Trap", S::EventSourceEditors, Undoable},
    {"frmEventLogFileInternal", "  Log File - Internal", "", 3500, "Log File", S::EventSourceEditors},
    {"frmEventCommPortRs232", "  Comm Port - RS 232", "", 3200, "Comm Port", S::EventSourceEditors, Undoable},
    {"frmEventSysLogSrv", "  Syslog - Server", "", 3300, "Syslog Message", S::EventSourceEditors, Undoable},
    {"frmEventSysLogMessFilter", "  Syslog - Message Filter", "", 3320, "Syslog Message", S::EventSourceEditors, Undoable},
    {"frmEventSysLogMessFormat", "  Syslog - Message Format", "", 3340, "Syslog Message", S::EventSourceEditors, Undoable},
    {"frmEventSmtpMailSrv", "  SMTP - Mail Server", "", 3600, "SMTP Server", S::EventSourceEditors, Undoable},
    {"frmEventSmsSrv", "  SMS Server", "", 3700, "SMS Server", S::EventSourceEditors, Undoable},
    {"frmEventStatusSNMPc", "  Status Report - SNMPc", "", 3800, "SNMPc", S::EventSourceEditors, Undoable},
    {"frmEventCheckInterval", "  Check Interval", "", 3400, "Check Interval", S::EventSourceEditors, Undoable | ReloadNotice},
    {"frmSettingsPhoneDA", "  Tele Operator - Phone (Dialup Access)", "", 4100, "Tele Operator", S::SettingsEditors, Undoable},
    {"frmSettingsPhoneMO", "  Tele Operator - Phone (Mobile Originated)", "", 4120, "Tele Operator", S::SettingsEditors, Undoable},
    {"frmSettingsPagerAlfa", "  Tele Operator - Pager (Alfa Numeric)", "", 4140, "Tele Operator", S::SettingsEditors, Undoable},
    {"frmSettingsMailSMTP", "  Mail Server - SMTP", "", 4200, "Mail Server", S::SettingsEditors, Undoable},
    {"frmSettingsModem", "  Modem - Settings", "", 4300, "Modem", S::SettingsEditors, Undoable},
    {"frmSettingsSnmpAgent", "  SNMP Agent - Settings", "", 4400, "SNMP Agent", S::SettingsEditors, Undoable},
    {"frmSettingsGeneral", "  General - Settings", "", 4500, "General", S::SettingsEditors, Undoable | ReloadNotice},
    {"frmLogFilesEvent", "  Event Log", "frmLogFilesEvent2", 5100, "Event", S::LogViewers},
    {"frmLogFilesEvent2", "", "", 0, "", S::LogViewers},
    {"frmLogFilesEventSum", "  Event Summary", "frmLogFilesEventSum2", 5100, "Event", S::LogViewers},
    {"frmLogFilesEventSum2", "", "", 0, "", S::LogViewers},
    {"frmLogFilesAlarm", "  Alarm Log", "frmLogFilesAlarm2", 5200, "Alarm", S::LogViewers},
    {"frmLogFilesAlarm2", "", "", 0, "", S::LogViewers},
    {"frmLogFilesAlarmDist", "  Alarm Distribution", "frmLogFilesAlarmDist2", 5200, "Alarm", S::LogViewers},
    {"frmLogFilesAlarmDist2", "", "", 0, "", S::LogViewers},
    {"frmLogFilesAction", "  Action Log", "frmLogFilesAction2", 5300, "Action", S::LogViewers},
    {"frmLogFilesAction2", "", "", 0, "", S::LogViewers},
    {"frmLogFilesWebLayout", "  Web - Layout", "", 5400, "Web", S::WebSettings, Undoable},
    {"frmLogFilesWebServer", "  Web - Server", "", 5500, "Web", S::WebSettings, Undoable},
};

}  // namespace

std::span<const PaneDef> paneForms() { return kPanes; }

const PaneDef* findPane(QStringView name) {
  for (const PaneDef& p : kPanes)
    if (name == p.qName()) return &p;
  return nullptr;
}

const PaneDef* findPaneNoCase(QStringView name) {
  for (const PaneDef& p : kPanes)
    if (name.compare(p.qName(), Qt::CaseInsensitive) == 0) return &p;
  return nullptr;
}

QString paneSourceText(PaneSource source) {
  switch (source) {
    case S::ReceiverEditors: return QStringLiteral("the receiver editors");
    case S::SupportGroupEditors: return QStringLiteral("the support-group editors");
    case S::DutyJournal: return QStringLiteral("the duty journal");
    case S::EventSourceEditors: return QStringLiteral("the event-source editors");
    case S::MibCompiler: return QStringLiteral("the MIB compiler");
    case S::SettingsEditors: return QStringLiteral("the settings editors");
    case S::LogViewers: return QStringLiteral("the log viewers");
    case S::WebSettings: return QStringLiteral("the web publishing settings");
  }
  return {};
}

}  // namespace kestrova
