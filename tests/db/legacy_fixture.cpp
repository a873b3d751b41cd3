/*
 * Builds databases as an older schema version would have left them and gives tests the means to
 * compare a file before and after a change. makeLegacyDatabase() creates the tables and columns
 * that existed at a given version and fills them with recognisable rows, all in one transaction.
 * snapshotOf() reads a file into memory, rowsLost() compares two such snapshots, and describe()
 * and schemaOf() turn contents and structure into text. addLogRows() and overwritePages() work on
 * an existing file, one to make it grow and the other to damage it. The send status cases are
 * shared: both fill() and addLogRows() take their alarm rows from them.
 */
#include "legacy_fixture.h"

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <utility>

#include "db/recordset.h"

namespace kestrova::testing {

// Neighbouring entries show which rule wins. "MODEM: Time Out" stays 3 and PhoneMO, while "SMTP:
// Error Time Out" is 3 but PhoneDA, so the number and the type are settled separately. fill()
// numbers its alarm rows by position in this list, so an entry added in the middle shifts the
// Index of those after it.
const std::vector<SendStatusCase> kSendStatusCases = {
    {"operator failure", "OPERATOR: No answer", 3, "PhoneMO"},
    {"COM failure", "COM: Port 2 busy", 3, "PhoneMO"},
    {"modem failure", "MODEM: NO CARRIER", 3, "PhoneMO"},
    {"modem failure with Time Out stays PhoneMO", "MODEM: Time Out", 3, "PhoneMO"},
    {"general error", "ERROR: 3021 no current record", 3, "PhoneMO"},
    {"mail error", "SMTP: Error 550 mailbox unavailable", 3, "MailSMTP"},
    {"net send error", "NET SEND: Error 2273", 3, "PopupNetSend"},
    {"pager error", "PAGER NUM: Error no dial tone", 3, "PagerNum"},
    {"time out without a failure prefix", "Sent, Time Out waiting for confirmation", 2, "PhoneDA"},
    {"mail error with Time Out", "SMTP: Error Time Out", 3, "PhoneDA"},
    {"mail sent", "SMTP: Message sent successfully.", 1, "MailSMTP"},
    {"MailServer anywhere", "Delivered to MailServer2", 1, "MailSMTP"},
    {"net send delivered", "NET SEND: Message sent", 1, "PopupNetSend"},
    {"pager sent", "PAGER NUM: Sent", 1, "PagerNum"},
    {"prefix compared case-sensitively", "modem: no carrier", 1, "PhoneMO"},
    {"prefix without its blank", "MODEM:NO CARRIER", 1, "PhoneMO"},
    {"none of the markers", "Message delivered", 1, "PhoneMO"},
    {"empty", "", 1, "PhoneMO"},
    {"Null", std::nullopt, 1, "PhoneMO"},
};

namespace {

using Row = std::vector<std::pair<std::string_view, Value>>;

// A value unlike the column's default, so that a step that wrongly runs again shows.
Value fixtureValue(const ColumnDef& c, int row) {
  // A default that is not a number counts as 0, so such columns still get a value that depends on
  // the row.
  const std::int64_t base = c.value.kind == Literal::Kind::Number ? c.value.number : 0;
  switch (c.type) {
    case ColumnType::Bit:
      // The opposite of the default: a flag that is 0 by default becomes -1, any other becomes 0.
      return Value{std::int64_t{base == 0 ? -1 : 0}};
    case ColumnType::SmallInt:
    case ColumnType::Integer:
      // A default of 25 gives 32 in row 0 and 33 in row 1, so the value differs both from the
      // default and between rows.
      return Value{std::int64_t{base + 7 + row}};
    case ColumnType::DateTime:
      return Value{std::string("2001-02-0") + std::to_string(row + 1) + " 10:11:12"};
    case ColumnType::Memo:
      return Value{"memo " + std::string(c.name) + " " + std::to_string(row)};
    case ColumnType::VarChar:
    case ColumnType::Text: {
      std::string s = "f";
      s += std::to_string(row);
      s += c.name;
      // The row number stands before the column name so that it survives the cut: with a width of
      // 3, row 1 of "Version" becomes "f1V".
      if (s.size() > static_cast<std::size_t>(c.width)) s.resize(static_cast<std::size_t>(c.width));
      return Value{s};
    }
  }
  return Value{};
}

// Sees the schema as it was at one version: a table or column counts only if the step that brought
// it had been applied by then. createTables() has to run before insert(). The database is held by
// reference and must outlive the builder.
class Builder {
 public:
  Builder(Db& db, int major, int minor) : db_(db), major_(major), minor_(minor) {}

  bool exists(const TableDef& t) const { return stepApplied(t.created, major_, minor_); }
  // The count also serves as a cut-off, since insert() takes the first n columns. That works only
  // while later columns stand at the end of a table's list; one placed in the middle would push an
  // older column out.
  int columnCount(const TableDef& t) const {
    int n = 0;
    for (const auto& c : t.columns)
      if (stepApplied(c.step, major_, minor_)) ++n;
    return n;
  }

  Result<void> createTables() {
    for (const TableDef& t : schemaTables())
      if (exists(t)) TRY(db_.exec(sqlCreateTable(t, columnCount(t))));
    return {};
  }

  // One row holding fixture values in every column the file has, then `overrides` where those columns
  // exist. Written as stored, so passwords stay clear.
  Result<void> insert(std::string_view table, int row, const Row& overrides = {}) {
    // The name must be one of the schema's, because the pointer is followed without a test.
    const TableDef& t = *findTable(table);
    // A table newer than this version counts as success, so fill() can list its rows once for all
    // versions.
    if (!exists(t)) return {};
    const int n = columnCount(t);
    std::string names, marks;
    std::vector<Value> binds;
    for (int i = 0; i < n; ++i) {
      const ColumnDef& c = t.columns[static_cast<std::size_t>(i)];
      Value v = fixtureValue(c, row);
      // The search runs from the file's columns to the overrides, so an override for a column that
      // this version lacks, or a misspelt one, is passed over without an error.
      for (const auto& [name, value] : overrides)
        if (name == c.name) v = value;
      if (i) {
        names += ", ";
        marks += ", ";
      }
      names += quoteIdentifier(c.name);
      marks += "?";
      binds.push_back(std::move(v));
    }
    // Names are quoted because some, such as "Index", are SQL keywords.
    auto stmt = TRY(db_.prepare("INSERT INTO " + quoteIdentifier(t.name) + " (" + names + ") VALUES (" + marks + ")"));
    // SQLite numbers its parameters from 1, the vector from 0.
    for (std::size_t i = 0; i < binds.size(); ++i) TRY(stmt.bind(static_cast<int>(i + 1), binds[i]));
    return stmt.run();
  }

 private:
  Db& db_;
  int major_, minor_;
};

Value text(std::string_view s) { return Value{std::string(s)}; }
Value number(std::int64_t n) { return Value{n}; }

// The numbers decide which tables and columns exist, while versionText is only stored in
// Settings_General. The two are independent, so a file can carry a version text that does not
// match its structure.
Result<void> fill(Db& db, int major, int minor, std::string_view versionText) {
  Builder b(db, major, minor);
  TRY(b.createTables());
  // The two tables left out here are one-row tables as well, but they get their row just below,
  // with overrides. Without the exception they would end up with two.
  for (const TableDef& t : schemaTables())
    if (t.kind == TableKind::OneRow && t.name != "Settings_General" && t.name != "LogFiles_WebServer")
      TRY(b.insert(t.name, 0));
  TRY(b.insert("Settings_General", 0, {{"Version", text(versionText)}}));
  TRY(b.insert("LogFiles_WebServer", 0, {{"Password2", text(kLegacyFtpPassword)}}));

  TRY(b.insert("Settings_Mail_SMTP", 0, {{"Name", text("Main")}, {"Passw", text(kLegacyMailPassword)}}));
  TRY(b.insert("Settings_Mail_SMTP", 1, {{"Name", text("Spare")}, {"Passw", text("")}}));
  TRY(b.insert("Settings_Oper_Phone_Dialup", 0,
               {{"Name", text("Telia DA")}, {"LogonPassword", text(kLegacyOperatorPassword)}}));
  TRY(b.insert("Settings_Oper_Pager_Alfa", 0, {{"Name", text("Pager Co")}, {"LogonPassword", text("")}}));
  TRY(b.insert("Settings_Oper_Phone_MO", 0, {{"Name", text("Sweden - Telia")}}));
  TRY(b.insert("Settings_Oper_Phone_MO", 1, {{"Name", text("Norway - Telenor")}}));

  TRY(b.insert("Recv_Phone_Dialup", 0, {{"Name", text("Anna")}}));
  TRY(b.insert("Recv_Phone_MO", 0, {{"Name", text("Bertil")}}));
  TRY(b.insert("Recv_Pager_Alfa", 0, {{"Name", text("Cecilia")}}));
  TRY(b.insert("Recv_Pager_Num", 0, {{"Name", text("David")}}));
  TRY(b.insert("Recv_Pager_Num", 1, {{"Name", text("Eva")}}));
  TRY(b.insert("Recv_Mail_SMTP", 0, {{"Name", text("Filip")}}));
  TRY(b.insert("Recv_Popup_NETSEND", 0, {{"Name", text("Gustav")}}));
  TRY(b.insert("Receiver_Test", 0, {{"Name", text("Bertil")}, {"Type", text("PhoneMO")}}));

  // The rows refer to each other by name: Bertil is a receiver in Recv_Phone_MO, and Network is
  // the group that SuppGrp_Jour and SuppGrp_SendMess point to. A name changed in one place has to
  // be changed in the others.
  TRY(b.insert("SuppGrp_Perm", 0, {{"Name", text("Network")}, {"RecvName1", text("Bertil")}}));
  TRY(b.insert("SuppGrp_Perm", 1, {{"Name", text("Servers")}}));
  TRY(b.insert("SuppGrp_Jour", 0, {{"Date", text("2004-05-06")}, {"SupportGroup", text("Network")}}));
  TRY(b.insert("SuppGrp_SendMess", 0, {{"Name", text("Network")}}));
  TRY(b.insert("Event_SNMP_MibEnterprise", 0));
  TRY(b.insert("Event_SNMP_MibTrap", 0));
  TRY(b.insert("Event_Status_SNMPc", 0, {{"Name", text("Core")}}));

  TRY(b.insert("LogFiles_Event", 0, {{"Index", number(1)}}));
  TRY(b.insert("LogFiles_Event", 1, {{"Index", number(2)}}));
  int index = 0;
  // One alarm for each case, with Index counted from 1: "operator failure" is 1 and the Null
  // status, last in the list, is 19.
  for (const auto& c : kSendStatusCases) {
    TRY(b.insert("LogFiles_Alarm", index,
                 {{"Index", number(index + 1)}, {"SendStatus", c.sendStatus ? text(*c.sendStatus) : Value{}}}));
    ++index;
  }
  // The number does not fit in 32 bits, so it has to travel as a 64-bit value.
  TRY(b.insert("LogFiles_ReqAck", 0, {{"Indexx", number(20040506001)}}));
  TRY(b.insert("LogFiles_Action", 0));
  TRY(b.insert("LogFiles_Maintenance", 0));
  return {};
}

}  // namespace

// The commit is reached only after every table and row has gone in; any earlier error returns
// before it.
Result<void> makeLegacyDatabase(const std::filesystem::path& folder, int major, int minor, std::string_view versionText) {
  auto db = TRY(createDatabaseFile(folder / kDatabaseFileName));
  auto tx = TRY(Transaction::begin(db));
  TRY(fill(db, major, minor, versionText));
  return tx.commit();
}

// Walks the schema's tables, so a table the schema does not know is not in the result. Column
// names come from the file itself, which lets a snapshot of an old version hold just the columns
// it had.
Result<Snapshot> snapshotOf(const std::filesystem::path& file) {
  auto db = TRY(Db::openFile(file));
  Snapshot out;
  for (const TableDef& t : schemaTables()) {
    auto rs = Recordset::open(db, t.name);
    if (!rs.ok()) {
      // An older file rightly lacks the newer tables, so this one error is skipped; any other ends
      // the snapshot.
      if (rs.error().number == kErrTableNotFound) continue;
      return rs.error();
    }
    TableSnapshot snap;
    for (int i = 0; i < rs->fieldCount(); ++i) snap.columns.emplace_back(rs->fieldName(i));
    for (; !rs->eof(); rs->moveNext()) {
      std::vector<Value> row;
      for (int i = 0; i < rs->fieldCount(); ++i) row.push_back(TRY(rs->value(i)));
      snap.rows.push_back(std::move(row));
    }
    out.emplace(std::string(t.name), std::move(snap));
  }
  return out;
}

// Texts are put in quotes so that the text "7" and the number 7, or the text "Null" and a real
// Null, look different. A row reads like: | 7 | "Main" | Null.
std::string describe(const Snapshot& snapshot) {
  std::string out;
  for (const auto& [name, t] : snapshot) {
    out += name + " (";
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      if (i) out += ", ";
      out += t.columns[i];
    }
    out += ")\n";
    for (const auto& row : t.rows) {
      out += " ";
      for (const auto& v : row) {
        out += " | ";
        if (const auto* n = std::get_if<std::int64_t>(&v)) out += std::to_string(*n);
        else if (const auto* s = std::get_if<std::string>(&v)) out += "\"" + *s + "\"";
        else out += "Null";
      }
      out += "\n";
    }
  }
  return out;
}

// Returns whether the COMMIT succeeded. The numbering starts at the same value on every call, so a
// second call repeats the Index values of the first.
bool addLogRows(const std::filesystem::path& file, int rows) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  // One transaction around all rows; otherwise SQLite would commit after each insert, which is
  // very slow for many rows.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* event = nullptr;
  sqlite3_stmt* alarm = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO \"LogFiles_Event\" (\"Index\", \"DateAndTime\", \"Priority\", \"NodeName\", "
                     "\"Message\", \"EventSource\") VALUES (?, ?, ?, ?, ?, ?)", -1, &event, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO \"LogFiles_Alarm\" (\"Index\", \"DateAndTime\", \"Receiver\", \"Message\", "
                     "\"SendStatus\") VALUES (?, ?, ?, ?, ?)", -1, &alarm, nullptr);
  // 12288 characters, three times the page size that overwritePages() counts in. Row 0 and every
  // hundredth row after it get this text; the others get a short one with letters outside ASCII.
  const std::string longText(12 * 1024, 'x');
  for (int i = 0; i < rows; ++i) {
    const std::string message = i % 100 == 0 ? longText
                                             : "Lüfter ausgefallen på nod Ærø-" + std::to_string(i) + " (Łódź, Ñuñoa)";
    // The remainder keeps the day to one digit: row 8 falls on the 09th and row 9 is back on the
    // 01st.
    const std::string when = "2004-05-0" + std::to_string(1 + i % 9) + " 12:00:00";
    sqlite3_bind_int64(event, 1, 20040501000 + i);
    sqlite3_bind_text(event, 2, when.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(event, 3, "2 - Major", -1, SQLITE_STATIC);
    // A reset statement keeps its bindings, so Null has to be bound explicitly or the row would
    // repeat the previous node name. The other names are temporary strings gone before the step,
    // hence SQLITE_TRANSIENT, which makes SQLite take a copy.
    if (i % 7 == 0) sqlite3_bind_null(event, 4);
    else sqlite3_bind_text(event, 4, ("rtr-" + std::to_string(i % 50)).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(event, 5, message.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(event, 6, "SNMP Trap", -1, SQLITE_STATIC);
    sqlite3_step(event);
    // Without the reset SQLite would refuse the next row's bindings.
    sqlite3_reset(event);
    // Goes round the list of cases, so row 19 starts again with the first.
    const auto& status = kSendStatusCases[static_cast<std::size_t>(i) % kSendStatusCases.size()].sendStatus;
    sqlite3_bind_int64(alarm, 1, 20040501000 + i);
    sqlite3_bind_text(alarm, 2, when.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(alarm, 3, "Åsa Öberg", -1, SQLITE_STATIC);
    // The cut counts bytes, but only the long text of plain x's reaches 250, so no letter of
    // several bytes is split.
    sqlite3_bind_text(alarm, 4, message.substr(0, 250).c_str(), -1, SQLITE_TRANSIENT);
    if (status) sqlite3_bind_text(alarm, 5, std::string(*status).c_str(), -1, SQLITE_TRANSIENT);
    else sqlite3_bind_null(alarm, 5);
    sqlite3_step(alarm);
    sqlite3_reset(alarm);
  }
  // Both statements must be finalized before sqlite3_close, which refuses to close a connection
  // that still has some.
  sqlite3_finalize(event);
  sqlite3_finalize(alarm);
  const bool committed = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return committed;
}

// The start is rounded down to a whole page: in a file of 100 pages a fraction of 0.5 starts at
// page 50, byte 204800. The fraction has to lie between 0 and 1, since a start beyond the end
// would make the remaining size wrap around.
void overwritePages(const std::filesystem::path& file, double fraction, int count) {
  constexpr std::size_t kPage = 4096;
  // Opened for reading as well because output mode alone would empty the file.
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  const auto size = std::filesystem::file_size(file);
  const auto first = static_cast<std::size_t>(static_cast<double>(size / kPage) * fraction) * kPage;
  std::string noise(kPage * static_cast<std::size_t>(count), '\0');
  // The pattern is computed, not random, so a file is damaged in the same way on every run.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  f.seekp(static_cast<std::streamoff>(first));
  // The write stops at the old end of the file, so the damage never makes it longer.
  f.write(noise.data(), static_cast<std::streamsize>(std::min<std::size_t>(noise.size(), size - first)));
}

// Sorted because a directory iterator promises no order, and callers can then compare the list as
// a whole.
std::vector<std::string> filesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An empty result means that nothing was lost. The version is that of the older file. Tables and
// columns found only in the later snapshot are not reported, but a different number of rows is,
// whether there are fewer or more.
std::string rowsLost(const Snapshot& before, const Snapshot& after, int major, int minor) {
  std::string lost;
  for (const auto& [name, old] : before) {
    const auto now = after.find(name);
    if (now == after.end()) {
      lost += name + ": the table is gone\n";
      continue;
    }
    if (now->second.rows.size() != old.rows.size()) {
      lost += name + ": " + std::to_string(old.rows.size()) + " rows before, " +
              std::to_string(now->second.rows.size()) + " after\n";
      // Values are compared row by row below, which needs equal counts to stay within both lists.
      continue;
    }
    const TableDef* table = findTable(name);
    for (std::size_t c = 0; c < old.columns.size(); ++c) {
      const ColumnDef* def = table ? table->column(old.columns[c]) : nullptr;
      // Left out are Version and the columns whose writeStep the old version had not yet reached.
      // A column the schema does not know has no such step and is always compared.
      if (old.columns[c] == "Version" || (def && !stepApplied(def->writeStep, major, minor))) continue;
      const auto& columns = now->second.columns;
      // Looked up by name, because the column may stand at another position in the later snapshot.
      const auto at = std::find(columns.begin(), columns.end(), old.columns[c]);
      if (at == columns.end()) {
        lost += name + "." + old.columns[c] + ": the column is gone\n";
        continue;
      }
      const auto i = static_cast<std::size_t>(at - columns.begin());
      // Rows are paired by position, so both snapshots must list them in the same order. The
      // report counts them from 1.
      for (std::size_t r = 0; r < old.rows.size(); ++r)
        if (old.rows[r][c] != now->second.rows[r][i]) lost += name + "." + old.columns[c] + " of row " + std::to_string(r + 1) + " changed\n";
    }
  }
  return lost;
}

// The text is meant for comparing two files. It is built from names, types, defaults and keys, not
// from the stored CREATE statements, so tables written differently but with the same columns come
// out alike.
std::string schemaOf(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);  // a read-only last connection leaves -wal and -shm behind
  std::string out;
  // A failing statement adds its message to the text, so the trouble shows up as a difference
  // instead of passing in silence.
  auto query = [&](const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      out += "error: " + std::string(sqlite3_errmsg(db)) + "\n";
      return;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const auto* t = sqlite3_column_text(s, i);
        if (i) out += "|";
        out += t ? reinterpret_cast<const char*>(t) : "<null>";
      }
      out += "\n";
    }
    sqlite3_finalize(s);
  };
  std::vector<std::string> tables;
  {
    sqlite3_stmt* s = nullptr;
    // Ordered by name, so that the order in which the tables were created does not matter.
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
  }
  query("SELECT type, name, tbl_name FROM sqlite_master WHERE type != 'table' ORDER BY name");
  for (const auto& t : tables) {
    out += "table " + t + "\n";
    // "notnull" is quoted because SQLite also knows it as an operator.
    query("SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + t + "') ORDER BY cid");
  }
  sqlite3_close(db);
  return out;
}

}  // namespace kestrova::testing
