// The data model's vocabulary: the words and encodings that several tables and programs share
// (severities, compare operators, receiver types, duty hours, send and acknowledgement statuses, event
// sources, date formats, debug modes, the schema version). Server, console and tools take each list here.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kestrova {

// ---- Schema version ----------------------------------------------------------------------------------

// `Settings_General.Version` of the current schema.
inline constexpr std::string_view kSchemaVersion = "9.02";

// ---- Severity scale ---------------------------------------------------------------------------------

inline constexpr std::string_view kSeverityCritical = "1 - Critical";
inline constexpr std::string_view kSeverityMajor = "2 - Major";
inline constexpr std::string_view kSeverityMinor = "3 - Minor";
inline constexpr std::string_view kSeverityWarning = "4 - Warning";
inline constexpr std::string_view kSeverityNormal = "5 - Normal";
inline constexpr std::array<std::string_view, 5> kSeverities = {kSeverityCritical, kSeverityMajor, kSeverityMinor,
                                                                kSeverityWarning, kSeverityNormal};

// The first character of a severity text read as a number (1 the most severe); a first character that
// is no digit counts as 0.
constexpr int severityDigit(std::string_view severity) {
  if (severity.empty() || severity[0] < '0' || severity[0] > '9') return 0;
  return severity[0] - '0';
}

// ---- Compare operators (columns ending in Search) -----------------------------------------------------

inline constexpr std::string_view kOpLessOrEqual = "<=";
inline constexpr std::string_view kOpEqual = "=";
inline constexpr std::string_view kOpGreaterOrEqual = ">=";
inline constexpr std::string_view kOpNotEqual = "!=";

// The leading-digit test of a severity against a threshold: "<=" passes when the value's digit is at
// most the threshold's ("<=" "3 - Minor" takes 1, 2 and 3), "=" when equal, ">=" when at least. The
// operator is compared exactly; any other operator lets nothing pass.
constexpr bool compareSeverity(std::string_view value, std::string_view op, std::string_view threshold) {
  const int v = severityDigit(value), t = severityDigit(threshold);
  if (op == kOpLessOrEqual) return v <= t;
  if (op == kOpEqual) return v == t;
  if (op == kOpGreaterOrEqual) return v >= t;
  return false;
}

// The operators a severity (or another ordered scale) is compared with, and those of a text pattern.
inline constexpr std::array<std::string_view, 3> kOrderOperators = {kOpLessOrEqual, kOpEqual, kOpGreaterOrEqual};
inline constexpr std::array<std::string_view, 2> kPatternOperators = {kOpEqual, kOpNotEqual};

// Value lists of the text patterns: at most 10 patterns, 250 characters in all.
inline constexpr std::string_view kJoinOr = "<OR>";
inline constexpr std::string_view kJoinAnd = "<AND>";
inline constexpr int kValueListMaxPatterns = 10;
inline constexpr int kValueListMaxChars = 250;
inline constexpr std::string_view kPatternAny = "*";

// ---- Receiver types ---------------------------------------------------------------------------------

inline constexpr std::string_view kRecvTypePhoneDA = "PhoneDA";
inline constexpr std::string_view kRecvTypePhoneMO = "PhoneMO";
inline constexpr std::string_view kRecvTypePagerAlfa = "PagerAlfa";
inline constexpr std::string_view kRecvTypePagerNum = "PagerNum";
inline constexpr std::string_view kRecvTypeMailSMTP = "MailSMTP";
inline constexpr std::string_view kRecvTypePopupNetSend = "PopupNetSend";
// Name and type of an empty receiver slot of a support group.
inline constexpr std::string_view kNoReceiver = "None";

// What a receiver is reached through. Its number is the receiver kind a result trap carries, and the
// console shows its picture in a group's receiver boxes.
enum class ReceiverMedium : std::int32_t { Phone = 1, Pager = 2, Mail = 3, Popup = 4 };

// One row per receiver type, all that the server and the console share of it. The rows' order is the
// kind number of an SNMP send request (1 to 6) and the order of the alarm log's statistics; the
// server adds each type's delivery routine (server/delivery/delivery.cpp), the console its pane.
struct ReceiverType {
  std::string_view word;           // the type word stored in RecvType1..5, SendType, Receiver_Test.Type
  std::string_view table;          // the receiver table of that type
  std::string_view caption;        // its column in the alarm log's statistics
  ReceiverMedium medium;           // what it reaches
  std::string_view addressColumn;  // the column of its table that holds the address
  bool buffersOffDuty;             // its table has BufferMessages: messages off duty may wait
};
inline constexpr std::array<ReceiverType, 6> kReceiverTypes = {{
    {kRecvTypePhoneDA, "Recv_Phone_Dialup", "Phone DA", ReceiverMedium::Phone, "PhoneNumber", true},
    {kRecvTypePhoneMO, "Recv_Phone_MO", "Phone MO", ReceiverMedium::Phone, "PhoneNumber", true},
    {kRecvTypePagerAlfa, "Recv_Pager_Alfa", "Pager Alfa", ReceiverMedium::Pager, "PagerNumber", true},
    {kRecvTypePagerNum, "Recv_Pager_Num", "Pager Num", ReceiverMedium::Pager, "PagerNumber", true},
    {kRecvTypeMailSMTP, "Recv_Mail_SMTP", "Mail", ReceiverMedium::Mail, "MailAddress", false},
    {kRecvTypePopupNetSend, "Recv_Popup_NETSEND", "Popup", ReceiverMedium::Popup, "WinAddress", false},
}};

// The row of a type word (exact comparison); nullptr when the word names no type.
constexpr const ReceiverType* receiverType(std::string_view typeWord) {
  for (const auto& t : kReceiverTypes)
    if (t.word == typeWord) return &t;
  return nullptr;
}

// The receiver table of a type word (exact comparison); empty when the word names no type.
constexpr std::string_view receiverTable(std::string_view typeWord) {
  const ReceiverType* t = receiverType(typeWord);
  return t != nullptr ? t->table : std::string_view{};
}

// Limits the adders keep.
inline constexpr int kMaxReceiversPerTable = 100;
inline constexpr int kMaxSupportGroups = 255;
inline constexpr int kMaxStatusRules = 10;
inline constexpr int kMaxNameChars = 50;

// ---- Duty hours -------------------------------------------------------------------------------------

// Bit h (0..23) set: on duty in hour h.
inline constexpr std::int32_t kDutyWorkdayHours = 262080;     // hours 6 to 17: new receivers and groups, Mon-Fri
inline constexpr std::int32_t kDutyStatusRuleHours = 131072;  // hour 17 only: new node-status rules, Mon-Fri
inline constexpr std::int32_t kDutyNone = 0;                  // Saturday and Sunday of new rows; never on duty
inline constexpr std::int32_t kDutyAllDay = 16777215;         // all 24 hours
inline constexpr std::array<std::string_view, 7> kDutyColumns = {
    "DutyTimeMon", "DutyTimeTue", "DutyTimeWed", "DutyTimeThu", "DutyTimeFri", "DutyTimeSat", "DutyTimeSun"};

// The hours a day's value holds, read as the powers of two from 2^23 down to 2^0 are taken from it in
// turn: 0 to 16777215 hold exactly their bits 0 to 23, 16777215 and more every hour, a negative value
// none. Server and console read duty hours only through this.
constexpr std::uint32_t dutyHoursOf(std::int64_t value) {
  if (value < 0) return 0;
  return value >= kDutyAllDay ? static_cast<std::uint32_t>(kDutyAllDay) : static_cast<std::uint32_t>(value);
}
constexpr bool dutyHourOn(std::int64_t value, int hour) {
  return hour >= 0 && hour < 24 && ((dutyHoursOf(value) >> hour) & 1U) != 0;
}

// ---- Send status of a delivery (LogFiles_Alarm.SendStatusInt) -----------------------------------------

enum class SendStatus : int { NotSent = 0, Sent = 1, Unconfirmed = 2, Failed = 3 };
// The number a status is stored, logged and forwarded as.
constexpr std::int16_t statusCode(SendStatus status) { return static_cast<std::int16_t>(status); }
// The console's filter words for 1, 2, 3.
inline constexpr std::string_view kSendStatusOk = "OK";
inline constexpr std::string_view kSendStatusUnknown = "Unknown";
inline constexpr std::string_view kSendStatusFailed = "Failed";
inline constexpr std::array<std::string_view, 3> kSendStatuses = {kSendStatusOk, kSendStatusUnknown,
                                                                  kSendStatusFailed};

// ---- Acknowledgement status (LogFiles_ReqAck.AckStatus) -----------------------------------------------

enum class AckStatus : int { Unknown = 1, WorkInProgress = 2, ProblemSolved = 3 };
inline constexpr std::array<std::string_view, 3> kAckStatusTexts = {"1 - Unknown", "2 - WorkInProgress",
                                                                    "3 - ProblemSolved"};
// The text shown for a status; empty for a number outside 1 to 3.
constexpr std::string_view ackStatusText(std::int64_t status) {
  return status >= 1 && status <= 3 ? kAckStatusTexts[static_cast<std::size_t>(status - 1)] : std::string_view{};
}

// ---- Event sources (LogFiles_Event.EventSource) ---------------------------------------------------------

inline constexpr std::string_view kSourceSnmpTrap = "SNMP Trap";
inline constexpr std::string_view kSourceCommPort = "Comm Port";
inline constexpr std::string_view kSourceLogFile = "Log File";
inline constexpr std::string_view kSourceSyslog = "Syslog";
inline constexpr std::string_view kSourceInternal = "Internal";
inline constexpr std::string_view kSourceSmtpMail = "SMTP Mail";
inline constexpr std::string_view kSourceSms = "SMS";
inline constexpr std::array<std::string_view, 7> kEventSources = {
    kSourceSnmpTrap, kSourceCommPort, kSourceLogFile, kSourceSyslog, kSourceInternal, kSourceSmtpMail, kSourceSms};

// ---- Dates ------------------------------------------------------------------------------------------

// Date and time in log rows and texts; dates alone.
inline constexpr std::string_view kDateTimeFormat = "YYYY-MM-DD HH:MM:SS";
inline constexpr std::string_view kDateFormat = "YYYY-MM-DD";
// The date formats of Settings_General.UseDateFormat.
inline constexpr std::string_view kDateFormatIso = "YYYY-MM-DD";
inline constexpr std::string_view kDateFormatUs = "MM/DD/YYYY";
inline constexpr std::string_view kDateFormatEu = "DD/MM/YYYY";
inline constexpr std::array<std::string_view, 3> kDateFormats = {kDateFormatIso, kDateFormatUs, kDateFormatEu};

// ---- Settings_General.DebugMode ---------------------------------------------------------------------

inline constexpr std::string_view kDebugNone = "No Debug";
inline constexpr std::string_view kDebugEventSources = "Event Sources";
inline constexpr std::string_view kDebugFilterProcess = "Filter Process";
inline constexpr std::string_view kDebugModemCommunication = "Modem Communication";
inline constexpr std::string_view kDebugRemoteBackup = "Remote Backup";
inline constexpr std::string_view kDebugFtpCommunication = "Ftp Communication";
inline constexpr std::string_view kDebugAll = "Debug All";
inline constexpr std::array<std::string_view, 7> kDebugModes = {
    kDebugNone, kDebugEventSources, kDebugFilterProcess, kDebugModemCommunication,
    kDebugRemoteBackup, kDebugFtpCommunication, kDebugAll};

// ---- Status texts of a new input row -------------------------------------------------------------------

inline constexpr std::string_view kStatusNotStarted = "Not Started";

}  // namespace kestrova
