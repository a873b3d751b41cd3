/*
 * Holds the database schema as constant data and turns it into SQLite statements. Each table has
 * an array of column definitions with type, width, default and the migration step that brings the
 * column; kTables ties those arrays to table names, kinds, row limits and creation steps. Callers
 * look a table up by name, then either create it with sqlCreateTable or bring an older one forward
 * by asking columnsAddedBy for a step's columns and passing each to sqlAddColumn. The tables don't
 * change at run time, so the pointers and spans handed out stay valid while the program runs.
 * Array order matters, because it decides column positions.
 */
#include "db/schema.h"

#include <algorithm>
#include <array>

#include "db/vocabulary.h"

namespace kestrova {
namespace {

using T = ColumnType;
// These short names let the column arrays below say Bit or VarChar without the enum prefix. They
// sit in the unnamed namespace, so they don't leak into other sources.
constexpr auto Bit = T::Bit;
constexpr auto SmallInt = T::SmallInt;
constexpr auto Integer = T::Integer;
constexpr auto VarChar = T::VarChar;
constexpr auto Text = T::Text;
constexpr auto DateTime = T::DateTime;
constexpr auto Memo = T::Memo;

// Duty hours of new receivers and support groups (hours 6 to 17) and of new node-status rules (hour 17).
constexpr Literal kDutyDay = num(262080);
// A duty value is a bit mask with bit n standing for hour n. Hour 17 alone is 2^17 = 131072; hours
// 6 to 17 are bits 6 to 17, which is 2^18 - 2^6 = 262144 - 64 = 262080. A value of 0, as on
// Saturday and Sunday, sets no hour at all.
constexpr Literal kRuleDay = num(131072);
// Shared default for text columns that start out blank. It is a default that is given, unlike a
// column with no val() at all, such as Name, for which the schema states nothing.
constexpr Literal kEmpty = txt("");

// ---- Settings (general, agent, modem, mail servers, operators) ----------------------------------------

constexpr ColumnDef kSettingsGeneral[] = {
    col("Version", Text).val(txt(kSchemaVersion)),
    col("UseDateFormat", Text).val(txt("YYYY-MM-DD")),
    col("DebugMode", Text).val(txt("No Debug")),
    col("ToolTipText", Bit).val(kTrue),
    col("StartupMessage", Bit).val(kTrue),
    col("BackupKestrova", Bit).val(kTrue),
    col("BackupHour", SmallInt).val(num(3)),
    col("DelOldLogDays", SmallInt).val(num(30)),
    col("LogIndexEvent", SmallInt).val(num(1)),
    col("LogIndexAlarm", SmallInt).val(num(1)),
    col("LogIndexAction", SmallInt).val(num(1)),
    col("LogIndexMaintenance", SmallInt).val(num(1)),
    col("TestUse", Bit).at(5, 7).val(kFalse),
    col("TestSendTime", SmallInt).at(5, 7).val(num(18)),
    col("TestSeverity", VarChar, 25).at(5, 7).val(txt("1 - Critical")),
    col("TestSource", VarChar, 100).at(5, 7).val(txt("Kestrova")),
    col("TestMessage", VarChar, 250).at(5, 7).val(txt("Test Message")),
    col("TestLastSent", DateTime).at(5, 7).val(txt("2002-09-10")),
    col("RemoteBackup", Bit).at(6, 3).val(kFalse),
    col("PrimaryAddress", VarChar, 25).at(6, 3).val(txt("0.0.0.0")),
    col("BackupAddress", VarChar, 25).at(6, 3).val(txt("0.0.0.0")),
    col("LogIndexReqAck", Integer).at(7, 23).val(num(1)),
    col("BufferAllMessOffDuty", Bit).at(8, 2).val(kFalse),
    col("NotifyDutyListOnOff", Bit).at(8, 16).val(kFalse),
};

// The set community is made at random with the database: a well-known default would let anyone pause
// the server by an SNMP set.
constexpr ColumnDef kSettingsSnmpAgent[] = {
    col("Enabled", Bit).val(kTrue),
    col("IpAddress", Text, 50).val(txt("0.0.0.0")),
    col("UdpPort", SmallInt).val(num(1616)),
    col("GetComm", Text, 50).val(txt("public")),
    col("SetComm", Text, 50).val(kSecret),
    col("Status", Text).val(txt("Not Started")),
    col("SysContact", Text).val(kEmpty),
    col("SysName", Text).val(txt("Kestrova")),
    col("SysLocation", Text).val(kEmpty),
    col("PollMe", Bit).at(7, 2).val(kFalse),
    col("PollMeTimeOut", SmallInt).at(7, 2).val(num(300)),
    col("PollMeSeverity", VarChar, 25).at(7, 2).val(txt("1 - Critical")),
    col("PollMeSource", VarChar, 100).at(7, 2).val(txt("NMS")),
    col("PollMeMessage", VarChar, 250).at(7, 2).val(txt("PollEngine Stopped")),
};

// The line settings are split here: ModemSpeed holds the baud rate and ModemSettings only parity,
// data bits and stop bits. kEventCommPort keeps all four in one string ("9600,N,8,1"), so the two
// formats can't be swapped.
constexpr ColumnDef kSettingsModem[] = {
    col("CommPort", SmallInt).val(num(1)),
    col("DialPrefix", Text).val(txt("ATDT")),
    col("TimeOut", SmallInt).val(num(60)),
    col("Retries", SmallInt).val(num(3)),
    col("Originator", Text, 50).val(kEmpty),
    col("ModemInitString", Text).val(txt("AT&F")),
    col("ModemSpeed", Text).val(txt("19200")),
    col("ModemSettings", Text).val(txt("N,8,1")),
    col("ModemCommDelays", VarChar, 25).at(7, 3).val(txt("Normal")),
};

constexpr std::string_view kMailInformation = "Encoding scheme=MIME, CharSet=US-ASCII, ISO-8859-*, ISO-2022-JP";

// Account and Passw carry two defaults. Rows that exist when the columns arrive get a single space
// from val(), while a server added later gets the empty text from add(), so code that tests for a
// missing account meets both forms. Passw is marked secret, so its value must go through the
// record set or storedValue and not be written as clear text. Widths count characters, which
// limits both to 25.
constexpr ColumnDef kSettingsMailSmtp[] = {
    col("Name", Text, 50),
    col("HostAddress", Text, 50).val(kEmpty),
    col("MailPort", SmallInt).val(num(25)),
    col("SenderAddress", Text, 50).val(kEmpty),
    col("MailSubject", Text).val(txt("Kestrova Alarm")),
    col("Importance", Text).val(txt("High")),
    col("MaxChar", SmallInt).val(num(2000)),
    col("TimeOut", SmallInt).val(num(20)),
    col("Retries", SmallInt).val(num(2)),
    col("Information", Text).val(txt(kMailInformation)).writtenAt(8, 23),
    col("UseAuth", Bit).at(8, 20).val(kFalse),
    col("AuthMode", VarChar, 25).at(8, 20).val(txt("AUTH LOGIN")),
    col("Account", VarChar, 25).at(8, 20).val(txt(" ")).add(kEmpty),
    col("Passw", VarChar, 25).at(8, 20).val(txt(" ")).add(kEmpty).secret(),
    col("CharSet", VarChar, 25).at(8, 23).val(txt("ISO-8859-1")),
};

// MaxChar, ModemSpeed and WaitAfterConnect are text columns that hold numbers, whereas the mail
// table keeps MaxChar as SmallInt. For a 16-bit number in such a text column requiredInt16Text
// does the conversion and reports a type mismatch on other text.
constexpr ColumnDef kSettingsOperPhoneDialup[] = {
    col("Name", Text, 50),
    col("Protocol", Text).val(txt("TAP")),
    col("TerminalNumber", Text, 50).val(kEmpty),
    col("ModemInitString", Text).val(txt("AT&F")),
    col("ModemSpeed", Text).val(txt("19200")),
    col("ModemSettings", Text).val(txt("N,8,1")),
    col("LogonID", Text, 50).val(kEmpty),
    col("LogonPassword", Text, 50).val(kEmpty).secret(),
    col("MaxChar", Text).val(txt("160")),
    col("CharSet", Text).val(txt("IA5 International")),
    col("WaitAfterConnect", Text).val(txt("0")),
    col("ConfirmedDelivery", Bit).val(kTrue),
    col("Information", Text).val(kEmpty),
};

// Matches kSettingsOperPhoneDialup except that ConfirmedDelivery is absent. Information is
// therefore at position 11 here and at 12 there, so code shared by the two tables should read by
// name, and must not ask this one for ConfirmedDelivery.
constexpr ColumnDef kSettingsOperPagerAlfa[] = {
    col("Name", Text, 50),
    col("Protocol", Text).val(txt("TAP")),
    col("TerminalNumber", Text, 50).val(kEmpty),
    col("ModemInitString", Text).val(txt("AT&F")),
    col("ModemSpeed", Text).val(txt("19200")),
    col("ModemSettings", Text).val(txt("N,8,1")),
    col("LogonID", Text, 50).val(kEmpty),
    col("LogonPassword", Text, 50).val(kEmpty).secret(),
    col("MaxChar", Text).val(txt("160")),
    col("CharSet", Text).val(txt("IA5 International")),
    col("WaitAfterConnect", Text).val(txt("0")),
    col("Information", Text).val(kEmpty),
};

// This operator table has no logon columns and no WaitAfterConnect, so code written for the other
// two operator tables can't read it unchanged. MessagePrefix and PrefixText come with a later step
// and therefore stand last.
constexpr ColumnDef kSettingsOperPhoneMo[] = {
    col("Name", Text, 50),
    col("Protocol", Text).val(txt("ETSI 07.05-PDU SCA")),
    col("TerminalNumber", Text, 50).val(kEmpty),
    col("ModemInitString", Text).val(txt("AT&F&C0")),
    col("ModemSpeed", Text).val(txt("19200")),
    col("ModemSettings", Text).val(txt("N,8,1")),
    col("MaxChar", Text).val(txt("160")),
    col("CharSet", Text).val(txt("GSM 3.38 Default")),
    col("Information", Text).val(kEmpty),
    col("MessagePrefix", Bit).at(5, 6).val(kFalse),
    col("PrefixText", VarChar, 100).at(5, 6).val(kEmpty),
};

// ---- Receivers, test messages, support groups ----------------------------------------------------------

#define KESTROVA_RECEIVER_COMMON                                                              \
  col("Name", Text, 50), col("Enabled", Bit).val(kTrue), col("DutyTimeMon", Integer).val(kDutyDay), \
      col("DutyTimeTue", Integer).val(kDutyDay), col("DutyTimeWed", Integer).val(kDutyDay),        \
      col("DutyTimeThu", Integer).val(kDutyDay), col("DutyTimeFri", Integer).val(kDutyDay),        \
      col("DutyTimeSat", Integer).val(num(0)), col("DutyTimeSun", Integer).val(num(0))

// The common macro expands to nine columns: Name, Enabled and the seven duty days. The columns of
// a receiver's own kind thus begin at position 9, here PhoneNumber, followed by Operator at 10.
// Changing the macro shifts them in all six receiver tables at once.
constexpr ColumnDef kRecvPhoneDialup[] = {
    KESTROVA_RECEIVER_COMMON,
    col("PhoneNumber", Text, 50).val(kEmpty),
    col("Operator", Text).val(kEmpty),
    col("BufferMessages", Bit).val(kFalse),
};

// Same columns in the same order as kRecvPhoneDialup, so one reader can serve both tables. A
// change to one array has to be repeated in the other to keep that true.
constexpr ColumnDef kRecvPhoneMo[] = {
    KESTROVA_RECEIVER_COMMON,
    col("PhoneNumber", Text, 50).val(kEmpty),
    col("Operator", Text).val(kEmpty),
    col("BufferMessages", Bit).val(kFalse),
};

// PagerNumber takes the place of PhoneNumber at position 9; Operator and BufferMessages stay where
// they are in the phone tables. A reader by name needs the different number column.
constexpr ColumnDef kRecvPagerAlfa[] = {
    KESTROVA_RECEIVER_COMMON,
    col("PagerNumber", Text, 50).val(kEmpty),
    col("Operator", Text).val(kEmpty),
    col("BufferMessages", Bit).val(kFalse),
};

// Rows that existed before the upgrade to 7.21 get MoCalling False; a receiver added later gets True.
constexpr ColumnDef kRecvPagerNum[] = {
    KESTROVA_RECEIVER_COMMON,
    col("PagerNumber", Text, 50).val(kEmpty),
    col("SendCode", Text, 50).val(txt(",,,,111#")),
    col("DelayTime", Text).val(txt("20")),
    col("BufferMessages", Bit).val(kFalse),
    col("MoCalling", Bit).at(7, 21).val(kFalse).add(kTrue),
};

// Mail and popup receivers have no BufferMessages and no Operator column, unlike the two phone
// tables and the alphanumeric pager table. Code that handles receivers of several kinds must not
// ask for them here.
constexpr ColumnDef kRecvMailSmtp[] = {
    KESTROVA_RECEIVER_COMMON,
    col("MailAddress", Text, 50).val(txt("receiver@example.com")),
    col("MailServer1", Text).val(kEmpty),
    col("UseMailServer2", Bit).val(kFalse),
    col("MailServer2", Text).val(kEmpty),
};

constexpr ColumnDef kRecvPopupNetsend[] = {
    KESTROVA_RECEIVER_COMMON,
    col("WinAddress", Text, 50).val(txt("operator")),
};

#undef KESTROVA_RECEIVER_COMMON

// PagerNumMoCall names a default for added rows only. ALTER TABLE adds the column without a
// DEFAULT, so rows from before that step start with Null in it. boolean() reads that as False, but
// requiredBoolean() would fail.
constexpr ColumnDef kReceiverTest[] = {
    col("Name", Text),
    col("Type", Text),
    col("Address", Text),
    col("Operator", Text),
    col("Message", Text).val(txt("Test from Kestrova")),
    col("PagerNumCode", Text).val(kEmpty),
    col("PagerNumDelay", SmallInt).val(num(0)),
    col("PagerNumMoCall", Bit).at(7, 21).noWrite().add(kFalse),
};

// The first 23 columns are the original ones; the rest follow in the order of their steps, from
// 5.11 to 8.22. A new column belongs at the end with its own step: SQLite appends added columns,
// so one put in the middle would have different positions in new and upgraded databases.
constexpr ColumnDef kSuppGrpPerm[] = {
    col("Name", Text, 50),
    col("Enabled", Bit).val(kTrue),
    col("DutyTimeMon", Integer).val(kDutyDay),
    col("DutyTimeTue", Integer).val(kDutyDay),
    col("DutyTimeWed", Integer).val(kDutyDay),
    col("DutyTimeThu", Integer).val(kDutyDay),
    col("DutyTimeFri", Integer).val(kDutyDay),
    col("DutyTimeSat", Integer).val(num(0)),
    col("DutyTimeSun", Integer).val(num(0)),
    col("Priority", Text).val(txt("1 - Critical")),
    col("NodeName", Text, 250).val(txt("*")),
    col("Message", Text, 250).val(txt("*")),
    col("CaseSensitive", Bit).val(kFalse),
    col("RecvName1", Text).val(txt("None")),
    col("RecvName2", Text).val(txt("None")),
    col("RecvName3", Text).val(txt("None")),
    col("RecvName4", Text).val(txt("None")),
    col("RecvName5", Text).val(txt("None")),
    col("RecvType1", Text).val(txt("None")),
    col("RecvType2", Text).val(txt("None")),
    col("RecvType3", Text).val(txt("None")),
    col("RecvType4", Text).val(txt("None")),
    col("RecvType5", Text).val(txt("None")),
    col("PrioritySearch", VarChar, 10).at(5, 11).val(txt("<=")),
    col("NodeNameSearch", VarChar, 10).at(5, 11).val(txt("=")),
    col("MessageSearch", VarChar, 10).at(5, 11).val(txt("=")),
    col("Correlation", Bit).at(5, 21).val(kFalse),
    col("HoldTimer", SmallInt).at(5, 21).val(num(10)),
    col("PriorityUp", VarChar, 25).at(5, 21).val(txt("5 - Normal")),
    col("PrioritySearchUp", VarChar, 10).at(5, 21).val(txt("=")),
    col("SendMessFirstDown", Bit).at(5, 21).val(kFalse),
    col("RemindOnce", Bit).at(5, 21).val(kFalse),
    col("RemindTimer", SmallInt).at(5, 21).val(num(30)),
    col("SendMessWhenUp", Bit).at(5, 21).val(kFalse),
    col("EscalateWhenExp", Bit).at(5, 21).val(kFalse),
    col("NewPriority", VarChar, 25).at(5, 21).val(txt("1 - Critical")),
    col("NewNodeName", VarChar, 250).at(5, 21).val(txt("Free Text...")),
    col("NewMessage", VarChar, 250).at(5, 21).val(txt("$M")),
    col("SkipDupEvent", Bit).at(5, 21).val(kTrue),
    col("CriteriaDupEvent", VarChar, 50).at(5, 21).val(txt("Whole String Equal")),
    col("SendMessWhenExp", Bit).at(6, 1).val(kTrue),
    col("SendUpNotInQueue", Bit).at(6, 2).val(kFalse),
    col("ReqAck", Bit).at(7, 23).val(kFalse),
    col("ReqAckWait", SmallInt).at(7, 23).val(num(15)),
    col("ReqAckMaxRem", SmallInt).at(7, 23).val(num(3)),
    col("MessageUp", VarChar, 25).at(8, 18).val(txt("Any String Valid")),
    col("ReqAckNoAck", Bit).at(8, 22).val(kFalse),
    col("ReqAckRunProg", VarChar, 250).at(8, 22).val(kEmpty),
};

// `Date` is kept as text in the configured date format, as the console writes it.
constexpr ColumnDef kSuppGrpJour[] = {
    col("Date", Text),
    col("Time", Text),
    col("SupportGroup", Text),
    col("RecvName1", Text),
    col("RecvType1", Text),
};

// The three columns share the step that creates the table, and kTables gives 3 as the number of
// columns to create. The table is complete after CREATE TABLE, so that step has no column left to
// add.
constexpr ColumnDef kSuppGrpSendMess[] = {
    col("Name", VarChar, 50).at(5, 3),
    col("Message", VarChar, 250).at(5, 3),
    col("SendToAllGroups", SmallInt).at(5, 3),
};

// ---- Event sources ------------------------------------------------------------------------------------

constexpr ColumnDef kEventCheckInterval[] = {
    col("CheckInterval", SmallInt).val(num(10)),
    col("SendDate", Bit).val(kTrue),
    col("SendTime", Bit).val(kTrue),
    col("SendPriority", Bit).val(kTrue),
    col("SendNodeName", Bit).val(kTrue),
    col("SendNodeNameMaxChar", SmallInt).val(num(30)),
    col("SendMessage", Bit).val(kTrue),
    col("SendMessageMaxChar", SmallInt).val(num(100)),
    col("ForwardSendStatusAsTrap", Bit).val(kFalse),
    col("TrapIpAddress", Text, 50).val(txt("127.0.0.1")),
    col("TrapUdpPort", SmallInt).val(num(162)),
    col("TrapCommunity", Text, 50).val(txt("public")),
    col("TrapProtocol", Text).val(txt("SNMPv1 Trap")),
    col("OneMessOneEvent", Bit).at(8, 1).val(kFalse),
    col("MaxMessages", SmallInt).at(8, 1).val(num(10)),
};

// Settings is one string in the order baud rate, parity, data bits, stop bits. The default port is
// 2, next to port 1 in kSettingsModem, so with the defaults the two don't claim the same serial
// port.
constexpr ColumnDef kEventCommPort[] = {
    col("Enabled", Bit).val(kFalse),
    col("System", Text).val(txt("Cerberus CS1140")),
    col("CommPort", SmallInt).val(num(2)),
    col("Settings", Text).val(txt("9600,N,8,1")),
    col("Handshaking", Text).val(txt("No Handshaking")),
    col("Status", Text).val(txt("Not Started")),
};

// UdpPort is a 16-bit signed column. A port above 32767 is stored as the port minus 65536, for
// example 40000 as -25536, so it must be read with readPort and not as a plain integer. The same
// holds for the other SmallInt port columns in this schema.
constexpr ColumnDef kEventSnmpTrapServer[] = {
    col("Enabled", Bit).val(kFalse),
    col("IpAddress", Text, 50).val(txt("0.0.0.0")),
    col("UdpPort", SmallInt).val(num(162)),
    col("Community", Text, 50).val(txt("public")),
    col("SkipTrapsNotDef", Bit).val(kFalse),
    col("Status", Text).val(txt("Not Started")),
};

// No column has a default, so whoever adds a row must supply both values. EnterpriseOid is also a
// column of kEventSnmpMibTrap, but no foreign key is declared, so SQLite won't keep the two tables
// in agreement.
constexpr ColumnDef kEventSnmpMibEnterprise[] = {
    col("EnterpriseOid", Text, 100),
    col("EnterpriseName", Text, 50),
};

// Var01 to Var09 are Memo like Var10 to Var20: a variable description (identifier, name and syntax)
// can be longer than any fixed width. Readers take the variable columns by position.
constexpr ColumnDef kEventSnmpMibTrap[] = {
    col("TrapOid", Text, 100),
    col("EnterpriseOid", Text, 100),
    col("EnterpriseName", Text, 50),
    col("TrapName", Text, 50),
    col("TrapNumber", Text, 10),
    col("TrapDescription", Text, 250),
    col("Var01", Memo), col("Var02", Memo), col("Var03", Memo), col("Var04", Memo), col("Var05", Memo),
    col("Var06", Memo), col("Var07", Memo), col("Var08", Memo), col("Var09", Memo),
    col("LogEvent", Bit),
    col("Priority", Text, 20),
    col("NodeName", Text, 100),
    col("Message", Text, 200),
    col("Var10", Memo).at(8, 17).noWrite(), col("Var11", Memo).at(8, 17).noWrite(),
    col("Var12", Memo).at(8, 17).noWrite(), col("Var13", Memo).at(8, 17).noWrite(),
    col("Var14", Memo).at(8, 17).noWrite(), col("Var15", Memo).at(8, 17).noWrite(),
    col("Var16", Memo).at(8, 17).noWrite(), col("Var17", Memo).at(8, 17).noWrite(),
    col("Var18", Memo).at(8, 17).noWrite(), col("Var19", Memo).at(8, 17).noWrite(),
    col("Var20", Memo).at(8, 17).noWrite(),
};

// The table is created with the five columns of the first listener, and the same step then adds
// the other 21 columns marked 5.21, from Protocol2 to LogMessageAs. The first five must stay in
// front, because kTables counts the created columns from the start of this array. The five
// trap-forwarding columns come with step 6.3.
constexpr ColumnDef kEventSysLog[] = {
    col("Protocol1", VarChar, 10).at(5, 21).val(txt("UDP")),
    col("IpAddress1", VarChar, 50).at(5, 21).val(txt("0.0.0.0")),
    col("ListeningPort1", SmallInt).at(5, 21).val(num(514)),
    col("Enabled1", Bit).at(5, 21).val(kFalse),
    col("Status1", VarChar, 100).at(5, 21).val(txt("Not Started")),
    col("Protocol2", VarChar, 10).at(5, 21).val(txt("TCP")),
    col("IpAddress2", VarChar, 50).at(5, 21).val(txt("0.0.0.0")),
    col("ListeningPort2", SmallInt).at(5, 21).val(num(1468)),
    col("Enabled2", Bit).at(5, 21).val(kFalse),
    col("Status2", VarChar, 100).at(5, 21).val(txt("Not Started")),
    col("FilterIpAddrSearch", VarChar, 10).at(5, 21).val(txt("=")),
    col("FilterIpAddress", VarChar, 250).at(5, 21).val(txt("*")),
    col("FilterPriSearch", VarChar, 10).at(5, 21).val(txt("<=")),
    col("FilterPriority", VarChar, 25).at(5, 21).val(txt("4 - Warning")),
    col("FilterFacSearch", VarChar, 10).at(5, 21).val(txt(">=")),
    col("FilterFacility", VarChar, 25).at(5, 21).val(txt("0 - Kernel")),
    col("FilterMessSearch", VarChar, 10).at(5, 21).val(txt("=")),
    col("FilterMessage", VarChar, 250).at(5, 21).val(txt("*")),
    col("FilterCaseSensitive", Bit).at(5, 21).val(kFalse),
    col("ModParse3164", Bit).at(5, 21).val(kTrue),
    col("ModRemoveDAT", Bit).at(5, 21).val(kTrue),
    col("ModMaxLen", SmallInt).at(5, 21).val(num(1024)),
    col("ModDefFacility", VarChar, 25).at(5, 21).val(txt("23 - Local7")),
    col("ModDefPriority", VarChar, 25).at(5, 21).val(txt("7 - Debug")),
    col("LogSourceAs", VarChar, 25).at(5, 21).val(txt("Name (RFC 3164)")),
    col("LogMessageAs", VarChar, 25).at(5, 21).val(txt("Message")),
    col("ForwardSysLogAsTrap", Bit).at(6, 3).val(kFalse),
    col("TrapIpAddress", VarChar, 50).at(6, 3).val(txt("127.0.0.1")),
    col("TrapUdpPort", SmallInt).at(6, 3).val(num(162)),
    col("TrapCommunity", VarChar, 50).at(6, 3).val(txt("public")),
    col("TrapProtocol", VarChar, 25).at(6, 3).val(txt("SNMPv1 Trap")),
};

constexpr ColumnDef kEventSmtp[] = {
    col("TcpPort", SmallInt).at(7, 10).val(num(25)),
    col("IpAddress", VarChar, 50).at(7, 10).val(txt("0.0.0.0")),
    col("AccessListIp", VarChar, 50).at(7, 10).val(txt("*")),
    col("AccessListFrom", VarChar, 100).at(7, 10).val(txt("*")),
    col("Enabled", Bit).at(7, 10).val(kFalse),
    col("Status", VarChar, 100).at(7, 10).val(txt("Not Started")),
    col("SendingSystem", VarChar, 50).at(7, 10).val(txt("SMS Gateway - Subject")),
    col("PhoneMoOper", VarChar, 50).at(7, 10).val(txt("Sweden - Telia")),
    col("UseEventFilter", Bit).at(7, 10).val(kFalse),
    col("UseHcodedSource", Bit).at(8, 14).val(kFalse),
    col("HcodedSource", VarChar, 100).at(8, 14).val(kEmpty),
    col("UseHcodedPriority", Bit).at(8, 14).val(kFalse),
    col("HcodedPriority", VarChar, 25).at(8, 14).val(txt("1 - Critical")),
};

// PMS and SIL are created with the table and the columns through ExecProg5 are added in the same
// step. Protocol belongs to the next step, 7.21, so a database stopped between the two has no such
// column yet.
constexpr ColumnDef kEventSms[] = {
    col("PMS", VarChar, 10).at(7, 20).val(txt("Phone")),
    col("SIL", Bit).at(7, 20).val(kTrue),
    col("WaitForReply", Bit).at(7, 20).val(kTrue),
    col("WaitForReplyTime", SmallInt).at(7, 20).val(num(6)),
    col("Enabled", Bit).at(7, 20).val(kFalse),
    col("Status", VarChar, 100).at(7, 20).val(txt("Not Started")),
    col("ExecProg1", VarChar, 100).at(7, 20).val(txt("VexaPing.bat")),
    col("ExecProg2", VarChar, 100).at(7, 20).val(txt("VexaRestartSvc.bat")),
    col("ExecProg3", VarChar, 100).at(7, 20).val(kEmpty),
    col("ExecProg4", VarChar, 100).at(7, 20).val(kEmpty),
    col("ExecProg5", VarChar, 100).at(7, 20).val(kEmpty),
    col("Protocol", VarChar, 50).at(7, 21).val(txt("ETSI 07.05-PDU SCA")),
};

// Created empty; the values are those of the console's Add ("SendAsSource" is "Status " and the name,
// which the adder writes).
constexpr ColumnDef kEventStatusSnmpc[] = {
    col("Name", VarChar, 50).at(8, 15),
    col("Enabled", Bit).at(8, 15).val(kTrue),
    col("GroupSearch", VarChar, 10).at(8, 15).val(txt("=")),
    col("GroupName", VarChar, 250).at(8, 15).val(txt("*")),
    col("LabelSearch", VarChar, 10).at(8, 15).val(txt("=")),
    col("LabelName", VarChar, 250).at(8, 15).val(txt("*")),
    col("SubnetSearch", VarChar, 10).at(8, 15).val(txt("=")),
    col("SubnetName", VarChar, 250).at(8, 15).val(txt("*")),
    col("IconSearch", VarChar, 10).at(8, 15).val(txt("=")),
    col("IconName", VarChar, 250).at(8, 15).val(txt("*")),
    col("SeveritySearch", VarChar, 10).at(8, 15).val(txt("<=")),
    col("SeverityLevel", VarChar, 250).at(8, 15).val(txt("4 - Minor")),
    col("CaseSensitive", Bit).at(8, 15).val(kFalse),
    col("DutyTimeMon", Integer).at(8, 15).val(kRuleDay),
    col("DutyTimeTue", Integer).at(8, 15).val(kRuleDay),
    col("DutyTimeWed", Integer).at(8, 15).val(kRuleDay),
    col("DutyTimeThu", Integer).at(8, 15).val(kRuleDay),
    col("DutyTimeFri", Integer).at(8, 15).val(kRuleDay),
    col("DutyTimeSat", Integer).at(8, 15).val(num(0)),
    col("DutyTimeSun", Integer).at(8, 15).val(num(0)),
    col("SendAsSeverity", VarChar, 25).at(8, 15).val(txt("5 - Normal")),
    col("SendAsSource", VarChar, 100).at(8, 15),
};

// ---- Logs and log publishing --------------------------------------------------------------------------

constexpr ColumnDef kLogFilesEvent[] = {
    col("Index", Integer),
    col("DateAndTime", DateTime),
    col("Priority", Text),
    col("NodeName", Text, 100),
    col("Message", Text, 250),
    col("EventSource", Text, 25),
};

// SendStatusInt and SendType arrive with step 6.2 and name no literal default. Right after the
// ALTER TABLE they are Null in older log rows, so a reader has to allow for that until they are
// filled.
constexpr ColumnDef kLogFilesAlarm[] = {
    col("Index", Integer),
    col("DateAndTime", DateTime),
    col("Receiver", Text, 100),
    col("Message", Text, 250),
    col("SendStatus", Text, 100),
    col("SendStatusInt", SmallInt).at(6, 2).converted(),
    col("SendType", VarChar, 25).at(6, 2).converted(),
};

// Indexx is the only column in the schema declared as a primary key, so SQLite rejects a duplicate
// or Null index here, while the Index columns of the other logs have no such constraint. It must
// stay among the two columns the table is created with, since SQLite can't add a primary key
// column by ALTER TABLE.
constexpr ColumnDef kLogFilesReqAck[] = {
    col("Indexx", Integer).at(7, 23).key("IndexxIdx"),
    col("DateAndTime", DateTime).at(7, 23),
    col("AlarmID", SmallInt).at(7, 23),
    col("Receiver", VarChar, 100).at(7, 23),
    col("AckStatus", SmallInt).at(7, 23),
    col("AckInfo", VarChar, 200).at(7, 23),
};

// Index is an ordinary column without a key, so uniqueness is up to the writer. The two messages
// are Memo and have no width given, unlike the 250-character Message of the event and alarm logs.
constexpr ColumnDef kLogFilesAction[] = {
    col("Index", Integer),
    col("CaseNr", Integer),
    col("DateAndTime", DateTime),
    col("EstimatedOK", DateTime),
    col("MessageInternal", Memo),
    col("MessageExternal", Memo),
    col("Signature", Text),
    col("CaseStatus", Text),
};

// Like kLogFilesAction without CaseNr and CaseStatus. With CaseNr gone, DateAndTime is at position
// 1 instead of 2 and the columns after it shift as well, so positions from one log don't fit the
// other.
constexpr ColumnDef kLogFilesMaintenance[] = {
    col("Index", Integer),
    col("DateAndTime", DateTime),
    col("EstimatedOK", DateTime),
    col("MessageInternal", Memo),
    col("MessageExternal", Memo),
    col("Signature", Text),
};

// Only the three EntriesFirst columns are part of CREATE TABLE; the other 17 are added afterwards
// in the same step, 8.10.
constexpr ColumnDef kLogFilesWebLayout[] = {
    col("EventEntriesFirst", SmallInt).at(8, 10).val(num(1)),
    col("AlarmEntriesFirst", SmallInt).at(8, 10).val(num(1)),
    col("ActionEntriesFirst", SmallInt).at(8, 10).val(num(1)),
    col("EventEntriesLog", SmallInt).at(8, 10).val(num(30)),
    col("AlarmEntriesLog", SmallInt).at(8, 10).val(num(20)),
    col("ActionEntriesLog", SmallInt).at(8, 10).val(num(10)),
    col("FontName", VarChar, 20).at(8, 10).val(txt("Arial")),
    col("FontSize", SmallInt).at(8, 10).val(num(2)),
    col("TimeWidth", SmallInt).at(8, 10).val(num(60)),
    col("TimeFormat", VarChar, 25).at(8, 10).val(txt("DDD HH:MM")),
    col("IdWidth", SmallInt).at(8, 10).val(num(20)),
    col("IdMaxChar", SmallInt).at(8, 10).val(num(3)),
    col("SourceWidth", SmallInt).at(8, 10).val(num(70)),
    col("SourceMaxChar", SmallInt).at(8, 10).val(num(10)),
    col("ReceiverWidth", SmallInt).at(8, 10).val(num(70)),
    col("ReceiverMaxChar", SmallInt).at(8, 10).val(num(10)),
    col("MessageWidth", SmallInt).at(8, 10).val(num(320)),
    col("MessageMaxChar", SmallInt).at(8, 10).val(num(50)),
    col("StatusWidth", SmallInt).at(8, 10).val(num(320)),
    col("StatusMaxChar", SmallInt).at(8, 10).val(num(100)),
};

// Password2 is marked secret, yet its default stands here in clear text, so it has to pass through
// the same protection as a typed password before it is stored. It lies beyond the three created
// columns, so it arrives by ALTER TABLE.
constexpr ColumnDef kLogFilesWebServer[] = {
    col("TransferLogFiles", Bit).at(8, 10).val(kFalse),
    col("FtpServer", VarChar, 50).at(8, 10).val(txt("0.0.0.0")),
    col("FtpPort", SmallInt).at(8, 10).val(num(21)),
    col("UserName", VarChar, 50).at(8, 10).val(txt("anonymous")),
    col("Anonymous", Bit).at(8, 10).val(kTrue),
    col("Password2", VarChar, 50).at(8, 10).val(txt("kestrova@example.com")).secret(),
    col("PassiveTransfer", Bit).at(8, 10).val(kTrue),
    col("TransferMode", VarChar, 10).at(8, 10).val(txt("Binary")),
    col("TimeOut", SmallInt).at(8, 10).val(num(10)),
    col("Retries", SmallInt).at(8, 10).val(num(2)),
    col("RemoteDir", VarChar, 50).at(8, 10).val(kEmpty),
};

// ---- The inventory --------------------------------------------------------------------------------------

using K = TableKind;

// Builds one entry of kTables. The entry keeps a span and not a copy, so the column array must
// outlive it; the namespace-scope arrays above do.
constexpr TableDef table(std::string_view name, TableKind kind, std::span<const ColumnDef> columns,
                         int maxRows = 0, MigrationStep created = kBase, int createColumns = 0) {
  TableDef t;
  t.name = name;
  t.kind = kind;
  // A one-row table gets the limit 1 whatever the caller passes, so the entries for that kind can
  // leave the argument at 0.
  t.maxRows = kind == K::OneRow ? 1 : maxRows;
  t.created = created;
  // For a base table the createColumns argument is ignored and the full column count is taken,
  // later columns included. Those are still reported by columnsAddedBy, which looks at
  // createColumns only when the table was created by the very step asked for.
  t.createColumns = created.isBase() ? static_cast<int>(columns.size()) : createColumns;
  t.columns = columns;
  return t;
}

// The size is written out, so it must be changed together with the list: too many entries don't
// compile, but too few would leave unnamed, empty tables at the end that schemaTables would hand
// out.
const std::array<TableDef, 33> kTables = {
    table("Settings_General", K::OneRow, kSettingsGeneral),
    table("Settings_SNMP_Agent", K::OneRow, kSettingsSnmpAgent),
    table("Settings_Modem", K::OneRow, kSettingsModem),
    table("Settings_Mail_SMTP", K::Keyed, kSettingsMailSmtp),
    table("Settings_Oper_Phone_Dialup", K::Keyed, kSettingsOperPhoneDialup),
    table("Settings_Oper_Pager_Alfa", K::Keyed, kSettingsOperPagerAlfa),
    table("Settings_Oper_Phone_MO", K::Keyed, kSettingsOperPhoneMo),
    table("Recv_Phone_Dialup", K::Keyed, kRecvPhoneDialup, 100),
    table("Recv_Phone_MO", K::Keyed, kRecvPhoneMo, 100),
    table("Recv_Pager_Alfa", K::Keyed, kRecvPagerAlfa, 100),
    table("Recv_Pager_Num", K::Keyed, kRecvPagerNum, 100),
    table("Recv_Mail_SMTP", K::Keyed, kRecvMailSmtp, 100),
    table("Recv_Popup_NETSEND", K::Keyed, kRecvPopupNetsend, 100),
    table("Receiver_Test", K::List, kReceiverTest),
    table("SuppGrp_Perm", K::Keyed, kSuppGrpPerm, 255),
    table("SuppGrp_Jour", K::List, kSuppGrpJour),
    table("SuppGrp_SendMess", K::List, kSuppGrpSendMess, 0, {5, 3}, 3),
    table("Event_CheckInterval", K::OneRow, kEventCheckInterval),
    table("Event_CommPort", K::OneRow, kEventCommPort),
    table("Event_SNMP_TrapServer", K::OneRow, kEventSnmpTrapServer),
    table("Event_SysLog", K::OneRow, kEventSysLog, 0, {5, 21}, 5),
    table("Event_SMTP", K::OneRow, kEventSmtp, 0, {7, 10}, 2),
    table("Event_SMS", K::OneRow, kEventSms, 0, {7, 20}, 2),
    table("Event_SNMP_MibEnterprise", K::List, kEventSnmpMibEnterprise),
    table("Event_SNMP_MibTrap", K::List, kEventSnmpMibTrap),
    table("Event_Status_SNMPc", K::Keyed, kEventStatusSnmpc, 10, {8, 15}, 2),
    table("LogFiles_Event", K::Log, kLogFilesEvent),
    table("LogFiles_Alarm", K::Log, kLogFilesAlarm),
    table("LogFiles_ReqAck", K::Log, kLogFilesReqAck, 0, {7, 23}, 2),
    table("LogFiles_Action", K::Log, kLogFilesAction),
    table("LogFiles_Maintenance", K::Log, kLogFilesMaintenance),
    table("LogFiles_WebLayout", K::OneRow, kLogFilesWebLayout, 0, {8, 10}, 3),
    table("LogFiles_WebServer", K::OneRow, kLogFilesWebServer, 0, {8, 10}, 3),
};

}  // namespace

// Gives a step as readable text: the base step as "base", and step {5, 7} as "5.<7", the major
// version followed by the bound.
std::string describeStep(MigrationStep step) {
  if (step.isBase()) return "base";
  return std::to_string(step.major) + ".<" + std::to_string(step.bound);
}

// Compares names exactly, case included, so "index" doesn't find "Index" although SQLite itself
// would treat them as the same column. Returns nullptr for an unknown name; a found pointer refers
// to the constant array and must not be freed.
const ColumnDef* TableDef::column(std::string_view columnName) const {
  for (const auto& c : columns)
    if (c.name == columnName) return &c;
  return nullptr;
}

// Position in the schema's array, from 0, or -1 when the name is unknown. A record set can also
// hold columns the schema doesn't know, so check this number before using it as a field position
// there.
int TableDef::columnIndex(std::string_view columnName) const {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].name == columnName) return static_cast<int>(i);
  return -1;
}

// Lists the columns that need an ALTER TABLE in the given step, in array order, so that adding
// them one after another keeps the schema's positions. The pointers refer to the constant column
// arrays.
std::vector<const ColumnDef*> TableDef::columnsAddedBy(MigrationStep step) const {
  std::vector<const ColumnDef*> out;
  // Base columns come with CREATE TABLE, so there is nothing to add; without this return they
  // would be listed and added a second time.
  if (step.isBase()) return out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].step != step) continue;
    // Leaves out columns that CREATE TABLE already made in this same step, since adding one again
    // fails as a duplicate. For Event_SysLog at step 5.21, 26 columns match; indexes 0 to 4 are
    // skipped and 21 are returned, starting with Protocol2.
    if (created == step && static_cast<int>(i) < createColumns) continue;
    out.push_back(&columns[i]);
  }
  return out;
}

std::span<const TableDef> schemaTables() { return kTables; }

// Exact, case-sensitive search by bare table name, without quotes. Callers must handle nullptr,
// which is the result for an unknown name.
const TableDef* findTable(std::string_view name) {
  for (const auto& t : kTables)
    if (t.name == name) return &t;
  return nullptr;
}

// Wraps a name in double quotes so that SQLite takes it as an identifier. The schema needs this:
// Index is an SQL keyword and would be a syntax error unquoted.
std::string quoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // A quote inside the name is doubled, so a"b becomes "a""b" and can't end the identifier
    // early.
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Reduces the seven column types to two SQLite types. SQLite then knows nothing of the 16-bit
// range, of Bit or of text widths, so those limits hold only where values go through the record
// set's checks. Dates are text, and the form YYYY-MM-DD HH:MM:SS sorts by time when compared as
// text.
std::string_view sqliteType(ColumnType type) {
  switch (type) {
    case ColumnType::Bit:
    case ColumnType::SmallInt:
    case ColumnType::Integer:
      return "INTEGER";
    case ColumnType::VarChar:
    case ColumnType::Text:
    case ColumnType::DateTime:
    case ColumnType::Memo:
      return "TEXT";
  }
  // Reached only by a value outside the enum. With no default label in the switch, compilers can
  // warn when a new type is left out.
  return "TEXT";
}

// Gives the column part shared by CREATE TABLE and ALTER TABLE. Defaults are not part of it: rows
// get them from the code that writes them, and an INSERT that leaves a column out stores Null.
std::string sqlColumnDefinition(const ColumnDef& column) {
  std::string out = quoteIdentifier(column.name);
  if (column.primaryKey) {
    // "INTEGER PRIMARY KEY" would make the column the rowid; INT has the same affinity without that.
    out += " INT NOT NULL CONSTRAINT " + quoteIdentifier(column.constraint) + " PRIMARY KEY";
    // A key column returns here with its fixed INT type, so column.type isn't consulted for it.
    // LogFiles_ReqAck yields "Indexx" INT NOT NULL CONSTRAINT "IndexxIdx" PRIMARY KEY.
    return out;
  }
  out += ' ';
  out += sqliteType(column.type);
  return out;
}

// Creates the table with its first columnCount columns; a negative count means all of them.
// Event_SMTP with a count of 2 gives CREATE TABLE "Event_SMTP" ("TcpPort" INTEGER, "IpAddress"
// TEXT).
std::string sqlCreateTable(const TableDef& table, int columnCount) {
  // A count above the number of columns is cut to it, so the loop stays inside the span. A count
  // of 0 is not caught: it produces an empty column list, which SQLite rejects.
  const std::size_t n = columnCount < 0 ? table.columns.size()
                                        : std::min(table.columns.size(), static_cast<std::size_t>(columnCount));
  std::string out = "CREATE TABLE " + quoteIdentifier(table.name) + " (";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += sqlColumnDefinition(table.columns[i]);
  }
  out += ")";
  return out;
}

// SQLite puts the new column last and leaves it Null in existing rows, so any starting value has
// to be written by a separate UPDATE. It must not be used for a primary key column, which SQLite
// refuses to add this way.
std::string sqlAddColumn(const TableDef& table, const ColumnDef& column) {
  return "ALTER TABLE " + quoteIdentifier(table.name) + " ADD COLUMN " + sqlColumnDefinition(column);
}

}  // namespace kestrova
