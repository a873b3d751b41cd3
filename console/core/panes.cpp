#include "console/core/panes.h"

#include "console/core/product.h"

namespace kestrova {
namespace {

using S = PaneSource;

// The example tool tips of the panes' input fields.
constexpr FieldTip kPhoneDATips[] = {{"txtPhoneNumber", "Type only digits (ex. 0701234567)", ""}};
constexpr FieldTip kPhoneMOTips[] = {{"txtPhoneNumber", "Begin with Country Code (ex. 46701234567)", ""}};
constexpr FieldTip kPagerAlfaTips[] = {{"txtPagerNumber", "Type only digits (ex. 0746123456)", ""}};
constexpr FieldTip kPagerNumTips[] = {{"txtPagerNumber", "Type only digits (ex. 074012345)", ""},
                                      {"txtSendCode", "ex. ,,,,111#", ""}};
constexpr FieldTip kMailTips[] = {{"txtMailAddress", "Receiver's Mail Address", ""},
                                  {"cboMailServer1", "Primary SMTP Server", ""}};
constexpr FieldTip kPopupTips[] = {{"txtWinAddress", "", kExampleUserName}};
constexpr FieldTip kMailServerTips[] = {{"txtHostAddress", "IPv4 address (a.b.c.d) or Domain Name", ""},
                                        {"txtSenderAddress", "", kExampleMailAddress}};
constexpr FieldTip kSnmpAgentTips[] = {{"txtHostAddress", "IPv4 address (a.b.c.d)", ""},
                                       {"txtListeningPort", "Normally 161, but default here is 1616", ""},
                                       {"chkEnable", "Requires a restart of the Service", ""}};
constexpr FieldTip kTrapServerTips[] = {{"txtHostAddress", "IPv4 address (a.b.c.d)", ""},
                                        {"txtListeningPort", "Normally 162", ""},
                                        {"txtCommunityName", "Normally public", ""},
                                        {"chkEnable", "Requires a restart of the Service", ""}};
constexpr FieldTip kCheckIntervalTips[] = {{"sldChkInt", "Normally 60 - 120 secs", ""},
                                           {"txtSendNodeNameMaxChar", "0 - 100 char", ""},
                                           {"txtSendMessageMaxChar", "0 - 800 char", ""},
                                           {"txtTrapIpAddress", "IPv4 address (a.b.c.d)", ""},
                                           {"txtTrapUdpPort", "Normally 162", ""},
                                           {"txtTrapCommunity", "Normally public", ""}};

constexpr PaneDef kPanes[] = {
    {"frmRecvPhoneDA", "  Phone - Dialup Access", "", 1100, "Phone", S::ReceiverEditors, Undoable, "Receivers_Phone", "Dialup Access", kPhoneDATips, {}, {}},
    {"frmRecvPhoneMO", "  Phone - Mobile Originated", "", 1120, "Phone", S::ReceiverEditors, Undoable, "Receivers_Phone", "Mobile Originated", kPhoneMOTips, {}, {}},
    {"frmRecvPagerAlfa", "  Pager - Alfa Numeric", "", 1200, "Pager", S::ReceiverEditors, Undoable, "Receivers_Pager", "Alfa Numeric", kPagerAlfaTips, {}, {}},
    {"frmRecvPagerNum", "  Pager - Beeper / Numeric", "", 1220, "Pager", S::ReceiverEditors, Undoable, "Receivers_Pager", "Beeper / Numeric", kPagerNumTips, {}, {}},
    {"frmRecvMailSMTP", "  Mail - SMTP", "", 1300, "Mail", S::ReceiverEditors, Undoable, "Receivers_Mail", "SMTP", kMailTips, {}, {}},
    {"frmRecvPopupNetSend", "  Popup - NET SEND", "", 1400, "Popup", S::ReceiverEditors, Undoable, "Receivers_Popup", "NET SEND", kPopupTips, {}, {}},
    {"frmSuppGrpPerm", "  Group", "", 2100, "Group", S::SupportGroupEditors, Undoable, "Support_Groups_Permanent", "", {}, "Add Group", "Support Group"},
    {"frmSuppGrpJour", "  Duty List", "", 2200, "Duty List", S::DutyJournal, ReloadNotice, "Support_Groups_Jour", "", {}, {}, {}},
    {"frmEventSnmpTrpSrv", "  SNMP - Trap Server", "", 3100, "SNMP Trap", S::EventSourceEditors, Undoable, "Event_SNMP", "Trap Server", kTrapServerTips, {}, {}},
    {"frmEventSnmpMibCompile", "  SNMP - MIB Compilation", "", 3120, "SNMP Trap", S::MibCompiler, NoTrait, "Event_SNMP", "MIB Compilation", {}, {}, {}},
    {"frmEventSnmpTrapAction", "  SNMP - Trap Action", "", 3140, "SNMP Trap", S::EventSourceEditors, Undoable, "Event_SNMP", "Trap Action", {}, {}, {}},
    {"frmEventLogFileInternal", "  Log File - Internal", "", 3500, "Log File", S::EventSourceEditors, NoTrait, "Event_LogFile", "Internal", {}, {}, {}},
    {"frmEventCommPortRs232", "  Comm Port - RS 232", "", 3200, "Comm Port", S::EventSourceEditors, Undoable, "Event_CommPort", "RS-232", {}, {}, {}},
    {"frmEventSysLogSrv", "  Syslog - Server", "", 3300, "Syslog Message", S::EventSourceEditors, Undoable, "Event_SysLog", "Syslog Server", {}, {}, {}},
    {"frmEventSysLogMessFilter", "  Syslog - Message Filter", "", 3320, "Syslog Message", S::EventSourceEditors, Undoable, "Event_SysLog", "Message Filter", {}, {}, {}},
    {"frmEventSysLogMessFormat", "  Syslog - Message Format", "", 3340, "Syslog Message", S::EventSourceEditors, Undoable, "Event_SysLog", "Message Format", {}, {}, {}},
    {"frmEventSmtpMailSrv", "  SMTP - Mail Server", "", 3600, "SMTP Server", S::EventSourceEditors, Undoable, "Event_SMTP", "SMTP Server", {}, {}, {}},
    {"frmEventSmsSrv", "  SMS Server", "", 3700, "SMS Server", S::EventSourceEditors, Undoable, "Event_SMS", "SMS Server", {}, {}, {}},
    {"frmEventStatusSNMPc", "  Status Report - SNMPc", "", 3800, "SNMPc", S::EventSourceEditors, Undoable, "Event_SNMPc", "SNMPc", {}, "Add Collection", "Status Collection"},
    {"frmEventCheckInterval", "  Check Interval", "", 3400, "Check Interval", S::EventSourceEditors, Undoable | ReloadNotice, "Event_CheckInterval", "", kCheckIntervalTips, {}, {}},
    {"frmSettingsPhoneDA", "  Tele Operator - Phone (Dialup Access)", "", 4100, "Tele Operator", S::SettingsEditors, Undoable, "Settings_Tele_Operator", "Phone - Dialup Access", {}, "Add Operator", "Operator"},
    {"frmSettingsPhoneMO", "  Tele Operator - Phone (Mobile Originated)", "", 4120, "Tele Operator", S::SettingsEditors, Undoable, "Settings_Tele_Operator", "Phone - Mobile Originated", {}, "Add Operator", "Operator"},
    {"frmSettingsPagerAlfa", "  Tele Operator - Pager (Alfa Numeric)", "", 4140, "Tele Operator", S::SettingsEditors, Undoable, "Settings_Tele_Operator", "Pager - Alfa Numeric", {}, "Add Operator", "Operator"},
    {"frmSettingsMailSMTP", "  Mail Server - SMTP", "", 4200, "Mail Server", S::SettingsEditors, Undoable, "Settings_Mail_Server", "SMTP", kMailServerTips, "Add Mail Server", "Mail Server"},
    {"frmSettingsModem", "  Modem - Settings", "", 4300, "Modem", S::SettingsEditors, Undoable, "Settings_Modem", "Settings", {}, {}, {}},
    {"frmSettingsSnmpAgent", "  SNMP Agent - Settings", "", 4400, "SNMP Agent", S::SettingsEditors, Undoable, "Settings_SNMP_Agent", "Settings", kSnmpAgentTips, {}, {}},
    {"frmSettingsGeneral", "  General - Settings", "", 4500, "General", S::SettingsEditors, Undoable | ReloadNotice, "Settings_General", "Settings", {}, {}, {}},
    {"frmLogFilesEvent", "  Event Log", "frmLogFilesEvent2", 5100, "Event", S::LogViewers, NoTrait, "LogFiles_Event", "Event Log", {}, {}, {}},
    {"frmLogFilesEvent2", "", "", 0, "", S::LogViewers, NoTrait, "", "", {}, {}, {}},
    {"frmLogFilesEventSum", "  Event Summary", "frmLogFilesEventSum2", 5100, "Event", S::LogViewers, NoTrait, "LogFiles_Event", "Event Summary", {}, {}, {}},
    {"frmLogFilesEventSum2", "", "", 0, "", S::LogViewers, NoTrait, "", "", {}, {}, {}},
    {"frmLogFilesAlarm", "  Alarm Log", "frmLogFilesAlarm2", 5200, "Alarm", S::LogViewers, NoTrait, "LogFiles_Alarm", "Alarm Log", {}, {}, {}},
    {"frmLogFilesAlarm2", "", "", 0, "", S::LogViewers, NoTrait, "", "", {}, {}, {}},
    {"frmLogFilesAlarmDist", "  Alarm Distribution", "frmLogFilesAlarmDist2", 5200, "Alarm", S::LogViewers, NoTrait, "LogFiles_Alarm", "Alarm Distribution", {}, {}, {}},
    {"frmLogFilesAlarmDist2", "", "", 0, "", S::LogViewers, NoTrait, "", "", {}, {}, {}},
    {"frmLogFilesAction", "  Action Log", "frmLogFilesAction2", 5300, "Action", S::LogViewers, NoTrait, "LogFiles_Action", "", {}, {}, {}},
    {"frmLogFilesAction2", "", "", 0, "", S::LogViewers, NoTrait, "", "", {}, {}, {}},
    {"frmLogFilesWebLayout", "  Web - Layout", "", 5400, "Web", S::WebSettings, Undoable, "LogFiles_WebLayout", "Web Layout", {}, {}, {}},
    {"frmLogFilesWebServer", "  Web - Server", "", 5500, "Web", S::WebSettings, Undoable, "LogFiles_WebLayout", "Web Server", {}, {}, {}},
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
