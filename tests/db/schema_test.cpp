/*
 * Holds the schema's table definitions against expectations written out here as text; no database
 * is opened. The helpers turn a column, its literal, and then everything a migration step adds or
 * writes into words, so a mismatch shows as two readable strings. The step test works in both
 * directions: what is listed must match the schema, and a column whose step is not listed for its
 * table fails too. The remaining tests cover the inventory of tables, the column order, the
 * defaults, the marked columns and the SQL built from the definitions.
 */
#include "db/schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "db/vocabulary.h"

namespace kestrova {
namespace {

// The type words of the stored schema: BIT, smallInt, integer, varChar(n), text(n), DATETIME, Memo.
std::string typeWord(const ColumnDef& c) {
  switch (c.type) {
    case ColumnType::Bit: return "BIT";
    case ColumnType::SmallInt: return "smallInt";
    case ColumnType::Integer: return "integer";
    case ColumnType::VarChar: return "varChar(" + std::to_string(c.width) + ")";
    case ColumnType::Text: return "text(" + std::to_string(c.width) + ")";
    case ColumnType::DateTime: return "DATETIME";
    case ColumnType::Memo: return "Memo";
  }
  // Reached for a type the switch does not name; "?" then matches none of the expected texts, so a
  // new type shows up as a failure.
  return "?";
}

std::string columnWords(const ColumnDef& c) {
  std::string s = std::string(c.name) + " " + typeWord(c);
  // The constraint's name is part of the words, as in "Indexx integer CONSTRAINT IndexxIdx PRIMARY
  // KEY", so a renamed constraint fails the step test.
  if (c.primaryKey) s += " CONSTRAINT " + std::string(c.constraint) + " PRIMARY KEY";
  return s;
}

// Needs the column as well as the literal, because a number is written according to the column's
// type: 1 is True in a BIT column and 1 in a smallInt.
std::string literalWords(const ColumnDef& c, const Literal& v) {
  switch (v.kind) {
    case Literal::Kind::Null: return "Null";
    // The word stands in place of the value, so a failing comparison prints no secret.
    case Literal::Kind::Secret: return "secret";
    case Literal::Kind::Text: {
      // The quotes keep an empty text apart from a single space: Account is " " when the migration
      // writes it and "" in an added row.
      std::string s = "\"";
      s += v.text;
      s += '"';
      return s;
    }
    case Literal::Kind::Number:
      if (c.type == ColumnType::Bit) return v.number ? "True" : "False";
      return std::to_string(v.number);
  }
  return "?";
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  // The comma depends on out being empty, so an empty first part would lose its separator. The
  // parts built in these tests have at least one character; an empty text arrives as two quotes.
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// What a step adds to a table, in the words of the migration's step table.
std::string statementsOf(const TableDef& t, MigrationStep step) {
  std::vector<std::string> added;
  // Columns the step adds to a table after its creation, or to a table that was there before. They
  // are listed apart from those of the CREATE statement.
  for (const ColumnDef* c : t.columnsAddedBy(step)) added.push_back(columnWords(*c));
  if (t.created != step) return join(added);
  std::vector<std::string> created;
  // The first createColumns columns belong to the CREATE statement and the step's others follow
  // after " + ". Event_SMTP in step 7, 10 is created with TcpPort and IpAddress, and AccessListIp
  // is the first column added to it.
  for (int i = 0; i < t.createColumns; ++i) created.push_back(columnWords(t.columns[static_cast<std::size_t>(i)]));
  return "CREATE (" + join(created) + ")" + (added.empty() ? "" : " + " + join(added));
}

// What a step writes into a table: "none" for a table it creates without rows, "-" for a column left
// empty, "conv" for a computed column.
std::string writesOf(const TableDef& t, MigrationStep step) {
  // A one-row table is left out of this rule because its step also fills its single row, so the
  // values written there have to be listed.
  if (t.created == step && t.kind != TableKind::OneRow) return "none";
  std::vector<std::string> out;
  for (const auto& c : t.columns) {
    // Chosen by the step that writes and not by the step that adds. Step 8, 23 adds only CharSet
    // to Settings_Mail_SMTP, yet two values are expected, since it also writes a text into a
    // column from the base.
    if (c.writeStep != step) continue;
    if (c.write == StepWrite::Nothing) out.push_back("-");
    else if (c.write == StepWrite::Conversion) out.push_back("conv");
    else out.push_back(literalWords(c, c.value));
  }
  return join(out);
}

// One table in one step. A step that touches several tables has a row for each, and the pair of
// step and table is what the reverse check looks up.
struct StepCase {
  MigrationStep step;
  std::string_view table;
  std::string statements;
  std::string writes;
};

// Expected writes for a run of columns that are treated alike: the 11 trap variables 10 to 20 are
// left empty, which gives eleven "-".
std::string repeat(const std::string& s, int n) {
  std::vector<std::string> v(static_cast<std::size_t>(n), s);
  return join(v);
}

std::string memoColumns(int from, int to) {
  std::vector<std::string> v;
  // Both ends count, so 10 to 20 gives 20 - 10 + 1 = 11 columns. The numbers are not padded: a
  // range from below 10 would give Var9, while the schema's column is Var09.
  for (int i = from; i <= to; ++i) v.push_back("Var" + std::to_string(i) + " Memo");
  return join(v);
}

// Every statement and write of the migration's step table, step by step.
const StepCase kSteps[] = {
    {{5, 3}, "SuppGrp_SendMess", "CREATE (Name varChar(50), Message varChar(250), SendToAllGroups smallInt)", "none"},
    {{5, 6}, "Settings_Oper_Phone_MO", "MessagePrefix BIT, PrefixText varChar(100)", "False, \"\""},
    {{5, 7}, "Settings_General",
     "TestUse BIT, TestSendTime smallInt, TestSeverity varChar(25), TestSource varChar(100), TestMessage varChar(250), "
     "TestLastSent DATETIME",
     "False, 18, \"1 - Critical\", \"Kestrova\", \"Test Message\", \"2002-09-10\""},
    {{5, 11}, "SuppGrp_Perm", "PrioritySearch varChar(10), NodeNameSearch varChar(10), MessageSearch varChar(10)",
     "\"<=\", \"=\", \"=\""},
    {{5, 21}, "SuppGrp_Perm",
     "Correlation BIT, HoldTimer smallInt, PriorityUp varChar(25), PrioritySearchUp varChar(10), SendMessFirstDown BIT, "
     "RemindOnce BIT, RemindTimer smallInt, SendMessWhenUp BIT, EscalateWhenExp BIT, NewPriority varChar(25), "
     "NewNodeName varChar(250), NewMessage varChar(250), SkipDupEvent BIT, CriteriaDupEvent varChar(50)",
     "False, 10, \"5 - Normal\", \"=\", False, False, 30, False, False, \"1 - Critical\", \"Free Text...\", \"$M\", "
     "True, \"Whole String Equal\""},
    {{5, 21}, "Event_SysLog",
     "CREATE (Protocol1 varChar(10), IpAddress1 varChar(50), ListeningPort1 smallInt, Enabled1 BIT, Status1 "
     "varChar(100)) + Protocol2 varChar(10), IpAddress2 varChar(50), ListeningPort2 smallInt, Enabled2 BIT, Status2 "
     "varChar(100), FilterIpAddrSearch varChar(10), FilterIpAddress varChar(250), FilterPriSearch varChar(10), "
     "FilterPriority varChar(25), FilterFacSearch varChar(10), FilterFacility varChar(25), FilterMessSearch "
     "varChar(10), FilterMessage varChar(250), FilterCaseSensitive BIT, ModParse3164 BIT, ModRemoveDAT BIT, ModMaxLen "
     "smallInt, ModDefFacility varChar(25), ModDefPriority varChar(25), LogSourceAs varChar(25), LogMessageAs "
     "varChar(25)",
     "\"UDP\", \"0.0.0.0\", 514, False, \"Not Started\", \"TCP\", \"0.0.0.0\", 1468, False, \"Not Started\", \"=\", "
     "\"*\", \"<=\", \"4 - Warning\", \">=\", \"0 - Kernel\", \"=\", \"*\", False, True, True, 1024, \"23 - Local7\", "
     "\"7 - Debug\", \"Name (RFC 3164)\", \"Message\""},
    {{6, 1}, "SuppGrp_Perm", "SendMessWhenExp BIT", "True"},
    {{6, 2}, "LogFiles_Alarm", "SendStatusInt smallInt, SendType varChar(25)", "conv, conv"},
    {{6, 2}, "SuppGrp_Perm", "SendUpNotInQueue BIT", "False"},
    {{6, 3}, "Event_SysLog",
     "ForwardSysLogAsTrap BIT, TrapIpAddress varChar(50), TrapUdpPort smallInt, TrapCommunity varChar(50), TrapProtocol "
     "varChar(25)",
     "False, \"127.0.0.1\", 162, \"public\", \"SNMPv1 Trap\""},
    {{6, 3}, "Settings_General", "RemoteBackup BIT, PrimaryAddress varChar(25), BackupAddress varChar(25)",
     "False, \"0.0.0.0\", \"0.0.0.0\""},
    {{7, 2}, "Settings_SNMP_Agent",
     "PollMe BIT, PollMeTimeOut smallInt, PollMeSeverity varChar(25), PollMeSource varChar(100), PollMeMessage "
     "varChar(250)",
     "False, 300, \"1 - Critical\", \"NMS\", \"PollEngine Stopped\""},
    {{7, 3}, "Settings_Modem", "ModemCommDelays varChar(25)", "\"Normal\""},
    {{7, 10}, "Event_SMTP",
     "CREATE (TcpPort smallInt, IpAddress varChar(50)) + AccessListIp varChar(50), AccessListFrom varChar(100), Enabled "
     "BIT, Status varChar(100), SendingSystem varChar(50), PhoneMoOper varChar(50), UseEventFilter BIT",
     "25, \"0.0.0.0\", \"*\", \"*\", False, \"Not Started\", \"SMS Gateway - Subject\", \"Sweden - Telia\", False"},
    {{7, 20}, "Event_SMS",
     "CREATE (PMS varChar(10), SIL BIT) + WaitForReply BIT, WaitForReplyTime smallInt, Enabled BIT, Status "
     "varChar(100), ExecProg1 varChar(100), ExecProg2 varChar(100), ExecProg3 varChar(100), ExecProg4 varChar(100), "
     "ExecProg5 varChar(100)",
     "\"Phone\", True, True, 6, False, \"Not Started\", \"VexaPing.bat\", \"VexaRestartSvc.bat\", \"\", \"\", \"\""},
    {{7, 21}, "Event_SMS", "Protocol varChar(50)", "\"ETSI 07.05-PDU SCA\""},
    {{7, 21}, "Recv_Pager_Num", "MoCalling BIT", "False"},
    {{7, 21}, "Receiver_Test", "PagerNumMoCall BIT", "-"},
    {{7, 23}, "LogFiles_ReqAck",
     "CREATE (Indexx integer CONSTRAINT IndexxIdx PRIMARY KEY, DateAndTime DATETIME) + AlarmID smallInt, Receiver "
     "varChar(100), AckStatus smallInt, AckInfo varChar(200)",
     "none"},
    {{7, 23}, "SuppGrp_Perm", "ReqAck BIT, ReqAckWait smallInt, ReqAckMaxRem smallInt", "False, 15, 3"},
    {{7, 23}, "Settings_General", "LogIndexReqAck integer", "1"},
    {{8, 1}, "Event_CheckInterval", "OneMessOneEvent BIT, MaxMessages smallInt", "False, 10"},
    {{8, 2}, "Settings_General", "BufferAllMessOffDuty BIT", "False"},
    {{8, 10}, "LogFiles_WebLayout",
     "CREATE (EventEntriesFirst smallInt, AlarmEntriesFirst smallInt, ActionEntriesFirst smallInt) + EventEntriesLog "
     "smallInt, AlarmEntriesLog smallInt, ActionEntriesLog smallInt, FontName varChar(20), FontSize smallInt, TimeWidth "
     "smallInt, TimeFormat varChar(25), IdWidth smallInt, IdMaxChar smallInt, SourceWidth smallInt, SourceMaxChar "
     "smallInt, ReceiverWidth smallInt, ReceiverMaxChar smallInt, MessageWidth smallInt, MessageMaxChar smallInt, "
     "StatusWidth smallInt, StatusMaxChar smallInt",
     "1, 1, 1, 30, 20, 10, \"Arial\", 2, 60, \"DDD HH:MM\", 20, 3, 70, 10, 70, 10, 320, 50, 320, 100"},
    {{8, 10}, "LogFiles_WebServer",
     "CREATE (TransferLogFiles BIT, FtpServer varChar(50), FtpPort smallInt) + UserName varChar(50), Anonymous BIT, "
     "Password2 varChar(50), PassiveTransfer BIT, TransferMode varChar(10), TimeOut smallInt, Retries smallInt, "
     "RemoteDir varChar(50)",
     "False, \"0.0.0.0\", 21, \"anonymous\", True, \"kestrova@example.com\", True, \"Binary\", 10, 2, \"\""},
    {{8, 14}, "Event_SMTP",
     "UseHcodedSource BIT, HcodedSource varChar(100), UseHcodedPriority BIT, HcodedPriority varChar(25)",
     "False, \"\", False, \"1 - Critical\""},
    {{8, 15}, "Event_Status_SNMPc",
     "CREATE (Name varChar(50), Enabled BIT) + GroupSearch varChar(10), GroupName varChar(250), LabelSearch "
     "varChar(10), LabelName varChar(250), SubnetSearch varChar(10), SubnetName varChar(250), IconSearch varChar(10), "
     "IconName varChar(250), SeveritySearch varChar(10), SeverityLevel varChar(250), CaseSensitive BIT, DutyTimeMon "
     "integer, DutyTimeTue integer, DutyTimeWed integer, DutyTimeThu integer, DutyTimeFri integer, DutyTimeSat "
     "integer, DutyTimeSun integer, SendAsSeverity varChar(25), SendAsSource varChar(100)",
     "none"},
    {{8, 16}, "Settings_General", "NotifyDutyListOnOff BIT", "False"},
    {{8, 17}, "Event_SNMP_MibTrap", memoColumns(10, 20), repeat("-", 11)},
    {{8, 18}, "SuppGrp_Perm", "MessageUp varChar(25)", "\"Any String Valid\""},
    {{8, 20}, "Settings_Mail_SMTP", "UseAuth BIT, AuthMode varChar(25), Account varChar(25), Passw varChar(25)",
     "False, \"AUTH LOGIN\", \" \", \" \""},
    {{8, 22}, "SuppGrp_Perm", "ReqAckNoAck BIT, ReqAckRunProg varChar(250)", "False, \"\""},
    {{8, 23}, "Settings_Mail_SMTP", "CharSet varChar(25)",
     "\"Encoding scheme=MIME, CharSet=US-ASCII, ISO-8859-*, ISO-2022-JP\", \"ISO-8859-1\""},
};

TEST(SchemaTest, EveryMigrationStepAddsAndWritesWhatItsStepTableSays) {
  std::set<std::pair<MigrationStep, std::string_view>> expected;
  for (const auto& c : kSteps) {
    SCOPED_TRACE(describeStep(c.step) + " " + std::string(c.table));
    const TableDef* t = findTable(c.table);
    // Stops the test at a table name the schema does not know, as the next lines go through the
    // pointer.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(statementsOf(*t, c.step), c.statements);
    EXPECT_EQ(writesOf(*t, c.step), c.writes);
    // Collected for the reverse check below, which needs the complete list and so runs after this
    // loop.
    expected.insert({c.step, c.table});
  }
  // No step touches a table that the step table does not name.
  for (const auto& t : schemaTables())
    for (const auto& c : t.columns) {
      // Columns of the base were there before the first step, so the step table has nothing to say
      // of them.
      if (!c.step.isBase()) {
        EXPECT_TRUE(expected.count({c.step, t.name})) << t.name << "." << c.name << " " << describeStep(c.step);
      }
      // Checked apart from the column's own step, because a later step can write into a column
      // that is older than itself. Such a write would otherwise escape the check above.
      if (!c.writeStep.isBase()) {
        EXPECT_TRUE(expected.count({c.writeStep, t.name})) << t.name << "." << c.name;
      }
    }
}

// One line of the inventory. maxRows is 1 for a one-row table; the 0 of the log tables cannot mean
// a limit of no rows, as logs are there to be appended to.
struct TableCase {
  std::string_view name;
  TableKind kind;
  std::size_t columns;
  int maxRows;
  MigrationStep created;
};

// The inventory: 25 shipped tables and 8 that steps create, with the number of columns each has in a
// current database.
const TableCase kTablesExpected[] = {
    {"Settings_General", TableKind::OneRow, 24, 1, kBase},
    {"Settings_SNMP_Agent", TableKind::OneRow, 14, 1, kBase},
    {"Settings_Modem", TableKind::OneRow, 9, 1, kBase},
    {"Settings_Mail_SMTP", TableKind::Keyed, 15, 0, kBase},
    {"Settings_Oper_Phone_Dialup", TableKind::Keyed, 13, 0, kBase},
    {"Settings_Oper_Pager_Alfa", TableKind::Keyed, 12, 0, kBase},
    {"Settings_Oper_Phone_MO", TableKind::Keyed, 11, 0, kBase},
    {"Recv_Phone_Dialup", TableKind::Keyed, 12, 100, kBase},
    {"Recv_Phone_MO", TableKind::Keyed, 12, 100, kBase},
    {"Recv_Pager_Alfa", TableKind::Keyed, 12, 100, kBase},
    {"Recv_Pager_Num", TableKind::Keyed, 14, 100, kBase},
    {"Recv_Mail_SMTP", TableKind::Keyed, 13, 100, kBase},
    {"Recv_Popup_NETSEND", TableKind::Keyed, 10, 100, kBase},
    {"Receiver_Test", TableKind::List, 8, 0, kBase},
    {"SuppGrp_Perm", TableKind::Keyed, 48, 255, kBase},
    {"SuppGrp_Jour", TableKind::List, 5, 0, kBase},
    {"SuppGrp_SendMess", TableKind::List, 3, 0, {5, 3}},
    {"Event_CheckInterval", TableKind::OneRow, 15, 1, kBase},
    {"Event_CommPort", TableKind::OneRow, 6, 1, kBase},
    {"Event_SNMP_TrapServer", TableKind::OneRow, 6, 1, kBase},
    {"Event_SysLog", TableKind::OneRow, 31, 1, {5, 21}},
    {"Event_SMTP", TableKind::OneRow, 13, 1, {7, 10}},
    {"Event_SMS", TableKind::OneRow, 12, 1, {7, 20}},
    {"Event_SNMP_MibEnterprise", TableKind::List, 2, 0, kBase},
    {"Event_SNMP_MibTrap", TableKind::List, 30, 0, kBase},
    {"Event_Status_SNMPc", TableKind::Keyed, 22, 10, {8, 15}},
    {"LogFiles_Event", TableKind::Log, 6, 0, kBase},
    {"LogFiles_Alarm", TableKind::Log, 7, 0, kBase},
    {"LogFiles_ReqAck", TableKind::Log, 6, 0, {7, 23}},
    {"LogFiles_Action", TableKind::Log, 8, 0, kBase},
    {"LogFiles_Maintenance", TableKind::Log, 6, 0, kBase},
    {"LogFiles_WebLayout", TableKind::OneRow, 20, 1, {8, 10}},
    {"LogFiles_WebServer", TableKind::OneRow, 11, 1, {8, 10}},
};

TEST(SchemaTest, InventoryHasThe33TablesWithTheirKindsLimitsAndColumnCounts) {
  // Has to stop the test on a difference, because the loop uses one index for both lists. A table
  // added to the schema needs its line here as well.
  ASSERT_EQ(schemaTables().size(), std::size(kTablesExpected));
  for (std::size_t i = 0; i < std::size(kTablesExpected); ++i) {
    const auto& want = kTablesExpected[i];
    // Compared by position, so the order of the tables is part of what is expected, not just their
    // names.
    const auto& got = schemaTables()[i];
    SCOPED_TRACE(std::string(want.name));
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.columns.size(), want.columns);
    EXPECT_EQ(got.maxRows, want.maxRows);
    EXPECT_EQ(got.created, want.created);
    // Compares addresses: findTable must hand out the entry of the list itself and not a copy or a
    // namesake.
    EXPECT_EQ(findTable(want.name), &got);
    std::set<std::string_view> names;
    // insert reports false for a name already in the set, which is how a column defined twice is
    // found.
    for (const auto& c : got.columns) EXPECT_TRUE(names.insert(c.name).second) << "twice: " << c.name;
  }
  EXPECT_EQ(findTable("Event_SNMP"), nullptr);  // a navigation key, not a table
  // Table names are matched with their case, unlike in SQLite, where settings_general would find
  // the table.
  EXPECT_EQ(findTable("settings_general"), nullptr);
}

TEST(SchemaTest, ColumnOrderPutsShippedColumnsFirstAndAddedOnesInStepOrder) {
  for (const auto& t : schemaTables()) {
    SCOPED_TRACE(std::string(t.name));
    // Starting from the table's own step also rules out a column older than its table.
    MigrationStep last = t.created;
    for (const auto& c : t.columns) {
      // SQLite puts an added column at the end. Only if the definitions follow the order of the
      // steps does a migrated file have its columns at the same positions as a new one.
      EXPECT_GE(c.step, last) << c.name;
      EXPECT_GE(c.step, t.created) << c.name;
      // Keeps the highest step so far, so a column that falls back does not lower the bar for
      // those after it.
      last = std::max(last, c.step);
      if (c.isText()) {
        // The setters measure a text against this width, so it must be set even where the stored
        // schema gives none; such columns carry 255.
        EXPECT_GT(c.width, 0) << c.name;
      } else {
        EXPECT_EQ(c.width, 0) << c.name;
      }
    }
  }
}

struct ColumnCase {
  std::string_view table, column;
  std::string type;     // type word
  std::string value;    // value of a new database / the migration
  std::string adds;     // value of the adder
  std::string step;
};

// A choice of columns, among them three where the migration's value and the adder's differ:
// Account (" " and ""), MoCalling (False and True) and PagerNumMoCall (Null and False). Step 5, 7
// is written "5.<7", and the shipped state "base".
const ColumnCase kColumns[] = {
    {"Settings_General", "Version", "text(255)", "\"9.02\"", "\"9.02\"", "base"},
    {"Settings_General", "LogIndexEvent", "smallInt", "1", "1", "base"},
    {"Settings_General", "TestLastSent", "DATETIME", "\"2002-09-10\"", "\"2002-09-10\"", "5.<7"},
    {"Settings_SNMP_Agent", "UdpPort", "smallInt", "1616", "1616", "base"},
    {"Settings_SNMP_Agent", "SetComm", "text(50)", "secret", "secret", "base"},
    {"Settings_Mail_SMTP", "Account", "varChar(25)", "\" \"", "\"\"", "8.<20"},
    {"Settings_Mail_SMTP", "Information", "text(255)",
     "\"Encoding scheme=MIME, CharSet=US-ASCII, ISO-8859-*, ISO-2022-JP\"",
     "\"Encoding scheme=MIME, CharSet=US-ASCII, ISO-8859-*, ISO-2022-JP\"", "base"},
    {"Settings_Oper_Phone_Dialup", "ConfirmedDelivery", "BIT", "True", "True", "base"},
    {"Settings_Oper_Phone_MO", "ModemInitString", "text(255)", "\"AT&F&C0\"", "\"AT&F&C0\"", "base"},
    {"Recv_Pager_Num", "MoCalling", "BIT", "False", "True", "7.<21"},
    {"Recv_Pager_Num", "SendCode", "text(50)", "\",,,,111#\"", "\",,,,111#\"", "base"},
    {"Recv_Phone_MO", "DutyTimeFri", "integer", "262080", "262080", "base"},
    {"Recv_Phone_MO", "DutyTimeSat", "integer", "0", "0", "base"},
    {"Receiver_Test", "PagerNumMoCall", "BIT", "Null", "False", "7.<21"},
    {"SuppGrp_Perm", "NodeName", "text(250)", "\"*\"", "\"*\"", "base"},
    {"SuppGrp_Perm", "RecvType5", "text(255)", "\"None\"", "\"None\"", "base"},
    {"Event_Status_SNMPc", "DutyTimeWed", "integer", "131072", "131072", "8.<15"},
    {"Event_Status_SNMPc", "SeverityLevel", "varChar(250)", "\"4 - Minor\"", "\"4 - Minor\"", "8.<15"},
    {"Event_SNMP_MibTrap", "TrapDescription", "text(250)", "Null", "Null", "base"},
    {"LogFiles_Event", "EventSource", "text(25)", "Null", "Null", "base"},
    {"LogFiles_Alarm", "DateAndTime", "DATETIME", "Null", "Null", "base"},
    {"LogFiles_ReqAck", "AckInfo", "varChar(200)", "Null", "Null", "7.<23"},
};

TEST(SchemaTest, ColumnsCarryTheirTypesDefaultsAndSteps) {
  for (const auto& want : kColumns) {
    SCOPED_TRACE(std::string(want.table) + "." + std::string(want.column));
    const TableDef* t = findTable(want.table);
    ASSERT_NE(t, nullptr);
    const ColumnDef* c = t->column(want.column);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(typeWord(*c), want.type);
    EXPECT_EQ(literalWords(*c, c->value), want.value);
    // Tested beside the value above, as a column that mixed up its two defaults would still pass
    // on most rows, where they are equal.
    EXPECT_EQ(literalWords(*c, c->addDefault()), want.adds);
    EXPECT_EQ(describeStep(c->step), want.step);
  }
}

TEST(SchemaTest, PasswordColumnsAndThePrimaryKeyAreMarked) {
  std::vector<std::string> protectedColumns, keys;
  for (const auto& t : schemaTables())
    for (const auto& c : t.columns) {
      if (c.isProtected) protectedColumns.push_back(std::string(t.name) + "." + std::string(c.name));
      if (c.primaryKey) keys.push_back(std::string(t.name) + "." + std::string(c.name) + " " + std::string(c.constraint));
    }
  // The whole list is compared, in schema order, so a mark too many fails as well as a missing
  // one. A new password column has to be added here.
  EXPECT_EQ(join(protectedColumns),
            "Settings_Mail_SMTP.Passw, Settings_Oper_Phone_Dialup.LogonPassword, "
            "Settings_Oper_Pager_Alfa.LogonPassword, LogFiles_WebServer.Password2");
  EXPECT_EQ(join(keys), "LogFiles_ReqAck.Indexx IndexxIdx");
}

// The variables do not lie in one run. Var01 to Var09 stand at 6 to 14, four other columns follow
// at 15 to 18, and Var10 to Var20, added by a later step, stand at 19 to 29. Counting on from
// Var01 would put Var10 at 15, which is LogEvent.
TEST(SchemaTest, TrapVariablesStandAtTheirPositions) {
  const TableDef* t = findTable("Event_SNMP_MibTrap");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->columnIndex("TrapOid"), 0);
  EXPECT_EQ(t->columnIndex("Var01"), 6);
  EXPECT_EQ(t->columnIndex("Var09"), 14);
  EXPECT_EQ(t->columnIndex("LogEvent"), 15);
  EXPECT_EQ(t->columnIndex("Message"), 18);
  EXPECT_EQ(t->columnIndex("Var10"), 19);
  EXPECT_EQ(t->columnIndex("Var20"), 29);
  // A name without a column gives -1, which must be tested before it is used as a position.
  EXPECT_EQ(t->columnIndex("Var21"), -1);
}

TEST(SchemaTest, ValuesOfNewOneRowTablesLieWithinTheirAllowedValues) {
  // Follows both pointers without a test, so it may be called only with a table and column the
  // schema has.
  auto value = [](std::string_view table, std::string_view column) {
    return findTable(table)->column(column)->value;
  };
  // Takes any of the vocabulary's lists by its element type, so one lambda serves the date
  // formats, the debug modes and the severities.
  auto in = [](std::string_view v, auto list) { return std::find(list.begin(), list.end(), v) != list.end(); };
  EXPECT_TRUE(in(value("Settings_General", "UseDateFormat").text, kDateFormats));
  EXPECT_TRUE(in(value("Settings_General", "DebugMode").text, kDebugModes));
  EXPECT_TRUE(in(value("Settings_General", "TestSeverity").text, kSeverities));
  const auto days = value("Settings_General", "DelOldLogDays").number;
  // Allowed are the multiples of five from 5 to 30, that is 5, 10, 15, 20, 25 and 30.
  EXPECT_TRUE(days % 5 == 0 && days >= 5 && days <= 30);
  const auto hour = value("Settings_General", "BackupHour").number;
  EXPECT_TRUE(hour >= 0 && hour <= 23);
  // The allowed intervals follow no even step, so they are listed instead of tested by a formula.
  const std::array<std::int64_t, 11> intervals = {5, 10, 20, 30, 60, 120, 180, 300, 600, 900, 1800};
  EXPECT_TRUE(std::find(intervals.begin(), intervals.end(), value("Event_CheckInterval", "CheckInterval").number) !=
              intervals.end());
  const auto timeOut = value("Settings_Modem", "TimeOut").number;
  EXPECT_TRUE(timeOut == 30 || timeOut == 45 || timeOut == 60 || timeOut == 75 || timeOut == 90);
  EXPECT_GE(value("Event_CommPort", "CommPort").number, 1);
  EXPECT_LE(value("Event_CommPort", "CommPort").number, 16);
  EXPECT_EQ(value("Event_CommPort", "Status").text, kStatusNotStarted);
}

TEST(SchemaTest, SqlQuotesEveryIdentifierAndKeepsThePrimaryKeyApartFromTheRowid) {
  const TableDef* alarm = findTable("LogFiles_Alarm");
  // The 2 limits the statement to the first two of the table's seven columns. Index is a keyword
  // of SQL and would be a syntax error without its quotes; a DATETIME column is declared as TEXT.
  EXPECT_EQ(sqlCreateTable(*alarm, 2), "CREATE TABLE \"LogFiles_Alarm\" (\"Index\" INTEGER, \"DateAndTime\" TEXT)");
  EXPECT_EQ(sqlAddColumn(*alarm, *alarm->column("SendType")),
            "ALTER TABLE \"LogFiles_Alarm\" ADD COLUMN \"SendType\" TEXT");
  const TableDef* reqAck = findTable("LogFiles_ReqAck");
  // INT and not INTEGER: SQLite makes an INTEGER PRIMARY KEY the rowid itself, and the stored
  // order would then be the order of the keys and no longer that of addition. NOT NULL has to be
  // spelled out, because SQLite otherwise accepts Null in such a key.
  EXPECT_EQ(sqlColumnDefinition(reqAck->columns[0]),
            "\"Indexx\" INT NOT NULL CONSTRAINT \"IndexxIdx\" PRIMARY KEY");
  // A quote inside a name is doubled, so it does not end the identifier early: a"b becomes "a""b".
  EXPECT_EQ(quoteIdentifier("a\"b"), "\"a\"\"b\"");
}

}  // namespace
}  // namespace kestrova
