#include "db/migrate.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/vocabulary.h"
#include "db/log_indexes.h"
#include "db/protect.h"
#include "db/recordset.h"

namespace kestrova {
namespace {

constexpr UpgradeStep step(int number, int major, int bound, std::array<std::string_view, 3> tables,
                           std::string_view version = {}, int majorAfter = -1, int minorAfter = -1) {
  UpgradeStep s;
  s.number = number;
  s.when = {major, bound};
  s.tables = tables;
  s.version = version;
  s.majorAfter = majorAfter;
  s.minorAfter = minorAfter;
  s.protectsPasswords = version == kSchemaVersion;
  return s;
}

// The cascade. The waits between the statements that the file server of the older releases needed are
// left out: SQLite runs each statement to its end before the call returns.
constexpr UpgradeStep kSteps[] = {
    step(1, 5, 3, {"SuppGrp_SendMess"}),
    step(2, 5, 6, {"Settings_Oper_Phone_MO"}),
    step(3, 5, 7, {"Settings_General"}, "5.07"),
    step(4, 5, 11, {"SuppGrp_Perm"}),
    step(5, 5, 21, {"SuppGrp_Perm", "Event_SysLog"}, {}, 6, 0),
    step(6, 6, 1, {"SuppGrp_Perm"}),
    step(7, 6, 2, {"LogFiles_Alarm", "SuppGrp_Perm"}),
    step(8, 6, 3, {"Event_SysLog", "Settings_General"}, "7.00", 7, 0),
    step(9, 7, 2, {"Settings_SNMP_Agent"}),
    step(10, 7, 3, {"Settings_Modem"}),
    step(11, 7, 10, {"Event_SMTP"}),
    step(12, 7, 20, {"Event_SMS"}),
    step(13, 7, 21, {"Event_SMS", "Recv_Pager_Num", "Receiver_Test"}, "7.21", 7, 21),
    step(14, 7, 23, {"LogFiles_ReqAck", "SuppGrp_Perm", "Settings_General"}, "8.00", 8, 0),
    step(15, 8, 1, {"Event_CheckInterval"}, {}, 8, 1),
    step(16, 8, 2, {"Settings_General"}, "8.02", 8, 2),
    step(17, 8, 10, {"LogFiles_WebLayout", "LogFiles_WebServer"}),
    step(18, 8, 14, {"Event_SMTP"}, {}, 8, 14),
    step(19, 8, 15, {"Event_Status_SNMPc"}, "8.15", 8, 15),
    step(20, 8, 16, {"Settings_General"}, "8.16", 8, 16),
    step(21, 8, 17, {"Event_SNMP_MibTrap"}, "8.17", 8, 17),
    step(22, 8, 18, {"SuppGrp_Perm"}, "8.18", 8, 18),
    step(23, 8, 19, {}, "8.19", 8, 19),
    step(24, 8, 20, {"Settings_Mail_SMTP"}, "8.20", 8, 20),
    step(25, 8, 21, {}, "8.21", 8, 21),
    step(26, 8, 22, {"SuppGrp_Perm"}, "8.22", 8, 22),
    step(27, 8, 23, {"Settings_Mail_SMTP"}, "8.23", 8, 23),
    step(28, 8, 29, {}, "9.00", 9, 0),
    step(29, 9, 2, {}, kSchemaVersion),
};

constexpr std::string_view kGeneral = "Settings_General";

Error badVersion(std::string_view version) {
  return typeMismatch("the stored version \"" + std::string(version) + "\" is not a digit, a point and two digits.");
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A password column whose written value is not empty is stored protected, which takes the key.
bool needsKey(const ColumnDef& c) {
  if (!c.isProtected) return false;
  return c.value.kind == Literal::Kind::Secret || (c.value.kind == Literal::Kind::Text && !c.value.text.empty());
}

// ---- Send status of old alarm-log rows ----------------------------------------------------------------

struct SendStatusValues {
  int sendStatusInt;
  std::string_view sendType;
};

SendStatusValues convertSendStatus(std::string_view s) {
  auto begins = [&](std::string_view p) { return s.starts_with(p); };
  const bool timeOut = s.find("Time Out") != std::string_view::npos;
  const bool modemSide = begins("OPERATOR: ") || begins("COM: ") || begins("MODEM: ");
  int status = 1;
  if (modemSide || begins("ERROR: ") || begins("SMTP: Error") || begins("NET SEND: Error") ||
      begins("PAGER NUM: Error"))
    status = 3;
  else if (timeOut)
    status = 2;
  std::string_view type = "PhoneMO";
  if (modemSide)
    type = "PhoneMO";
  else if (timeOut)
    type = "PhoneDA";
  else if (begins("PAGER NUM: "))
    type = "PagerNum";
  else if (s.find("MailServer") != std::string_view::npos || begins("SMTP: "))
    type = "MailSMTP";
  else if (begins("NET SEND: "))
    type = "PopupNetSend";
  return {status, type};
}

// ---- One run of the cascade ----------------------------------------------------------------------------

class Cascade {
 public:
  Cascade(Db& db, const UpgradeHooks& hooks) : db_(db), hooks_(hooks) {}

  // Runs the statements and writes of one step inside the caller's transaction.
  Result<void> run(const UpgradeStep& s) {
    step_ = &s;
    bool versionWritten = false;
    for (std::string_view name : s.tables) {
      if (name.empty()) break;
      const TableDef* table = findTable(name);
      if (!table) return makeError(kErrTableNotFound, "The step table names an unknown table " + std::string(name));
      TRY(changeTable(*table, versionWritten));
    }
    if (!s.version.empty() && !versionWritten) {
      auto rs = TRY(Recordset::openFirstRow(db_, kGeneral, LockMode::Optimistic));
      TRY(rs.setText("Version", s.version));
      TRY(save(rs, kGeneral));
    }
    if (s.protectsPasswords) TRY(protectClearPasswords());
    return {};
  }

 private:
  Result<void> work(std::string_view what) {
    if (hooks_.beforeWork) return hooks_.beforeWork(step_->number, what);
    return {};
  }

  Result<void> exec(const std::string& sql) {
    TRY(work(sql));
    return db_.exec(sql);
  }

  Result<void> save(Recordset& rs, std::string_view table) {
    TRY(work("save a row of " + std::string(table)));
    return rs.update();
  }

  // The statements of one table, then its writes.
  Result<void> changeTable(const TableDef& table, bool& versionWritten) {
    const MigrationStep when = step_->when;
    const bool created = table.created == when;
    if (created) TRY(exec(sqlCreateTable(table, table.createColumns)));
    for (const ColumnDef* c : table.columnsAddedBy(when)) TRY(exec(sqlAddColumn(table, *c)));

    std::vector<const ColumnDef*> defaults;
    bool conversion = false;
    for (const ColumnDef& c : table.columns) {
      if (c.writeStep != when) continue;
      if (c.write == StepWrite::Default) defaults.push_back(&c);
      if (c.write == StepWrite::Conversion) conversion = true;
    }

    if (created) {
      // A new one-row table gets its row; the other new tables stay empty.
      if (table.kind != TableKind::OneRow) return {};
      for (const ColumnDef* c : defaults)
        if (needsKey(*c)) TRY(ensureKey());
      auto rs = TRY(Recordset::open(db_, table.name, LockMode::Optimistic));
      TRY(rs.addNew());
      for (const ColumnDef* c : defaults) TRY(setDefault(rs, *c));
      return save(rs, table.name);
    }
    if (conversion) TRY(convertAlarmRows(table));

    // The version goes into the same save as the step's own defaults of Settings_General.
    const bool withVersion = table.name == kGeneral && !step_->version.empty();
    if (defaults.empty() && !withVersion) return {};
    if (table.kind == TableKind::OneRow) {
      auto rs = TRY(Recordset::openFirstRow(db_, table.name, LockMode::Optimistic));
      for (const ColumnDef* c : defaults) TRY(setDefault(rs, *c));
      if (withVersion) TRY(rs.setText("Version", step_->version));
      versionWritten = versionWritten || withVersion;
      return save(rs, table.name);
    }
    auto rs = TRY(Recordset::open(db_, table.name, LockMode::Optimistic));
    for (; !rs.eof(); rs.moveNext()) {
      for (const ColumnDef* c : defaults) TRY(setDefault(rs, *c));
      TRY(save(rs, table.name));
    }
    return {};
  }

  Result<void> setDefault(Recordset& rs, const ColumnDef& c) {
    if (needsKey(c)) TRY(ensureKey());
    return rs.setValue(c.name, literalValue(c.value));
  }

  Result<void> convertAlarmRows(const TableDef& table) {
    auto rs = TRY(Recordset::open(db_, table.name, LockMode::Optimistic));
    for (; !rs.eof(); rs.moveNext()) {
      const std::string status = TRY(rs.text("SendStatus"));
      const SendStatusValues v = convertSendStatus(status);
      TRY(rs.setInteger("SendStatusInt", v.sendStatusInt));
      TRY(rs.setText("SendType", v.sendType));
      TRY(save(rs, table.name));
    }
    return {};
  }

  // The key of the installation; made when the database has none yet. A database that already holds
  // protected values never gets a new key: those values need the key they were stored with.
  Result<void> ensureKey() {
    if (keyReady_) return {};
    auto loaded = db_.key();
    if (loaded.ok()) {
      keyReady_ = true;
      return {};
    }
    const auto keyFile = db_.folder() / kKeyFileName;
    std::error_code ec;
    if (loaded.error().number != kErrKeyMissing || std::filesystem::exists(keyFile, ec)) return loaded.error();
    if (TRY(holdsProtectedValues())) return loaded.error();
    db_.setKey(TRY(SecretKey::create(keyFile)));
    keyReady_ = true;
    return {};
  }

  Result<bool> holdsProtectedValues() {
    for (const TableDef& table : schemaTables())
      for (const ColumnDef& c : table.columns) {
        if (!c.isProtected) continue;
        auto stmt = db_.prepare("SELECT count(*) FROM " + quoteIdentifier(table.name) + " WHERE substr(" +
                                quoteIdentifier(c.name) + ", 1, ?) = ?");
        if (!stmt.ok()) {
          const long n = stmt.error().number;
          if (n == kErrTableNotFound || n == kErrItemNotFound) continue;  // not in this file yet
          return stmt.error();
        }
        TRY(stmt->bind(1, Value{static_cast<std::int64_t>(kProtectedMarker.size())}));
        TRY(stmt->bind(2, Value{std::string(kProtectedMarker)}));
        TRY(stmt->step());
        if (std::get<std::int64_t>(stmt->column(0)) > 0) return true;
      }
    return false;
  }

  // Password columns of the older releases hold their values in clear; the current schema stores them
  // protected. The value is protected as it stands, never cut.
  Result<void> protectClearPasswords() {
    for (const TableDef& table : schemaTables())
      for (const ColumnDef& c : table.columns) {
        if (!c.isProtected) continue;
        const std::string t = quoteIdentifier(table.name), col = quoteIdentifier(c.name);
        std::vector<std::pair<std::int64_t, std::string>> clear;
        {
          auto stmt = TRY(db_.prepare("SELECT rowid, " + col + " FROM " + t));
          while (TRY(stmt.step())) {
            const Value v = stmt.column(1);
            const auto* s = std::get_if<std::string>(&v);
            if (s && !s->empty() && !isProtectedValue(*s))
              clear.emplace_back(std::get<std::int64_t>(stmt.column(0)), *s);
          }
        }
        if (clear.empty()) continue;
        TRY(ensureKey());
        const SecretKey* key = TRY(db_.key());
        auto update = TRY(db_.prepare("UPDATE " + t + " SET " + col + " = ? WHERE rowid = ?"));
        for (const auto& [rowid, text] : clear) {
          TRY(work("protect a password of " + std::string(table.name)));
          TRY(update.bind(1, Value{protectValue(*key, text)}));
          TRY(update.bind(2, Value{rowid}));
          TRY(update.run());
          TRY(update.reset());
        }
      }
    return {};
  }

  Db& db_;
  const UpgradeHooks& hooks_;
  const UpgradeStep* step_{};
  bool keyReady_{};
};

// The copy is made from a file in WAL mode and keeps that mode in its header: a program that merely reads
// it (a restore, sqlite3 by hand) would leave a -wal and a -shm file beside it. In the rollback mode a
// reader leaves nothing. Should the switch fail (a full disk), the copy is as good, only read less
// tidily.
void withoutWriteAheadLog(const std::filesystem::path& copy) {
  auto db = Db::openFile(copy);
  if (db.ok()) (void)db->exec("PRAGMA journal_mode=DELETE");
}

// The size of a file; 0 when there is none.
std::uintmax_t fileBytesOrNone(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
  return ec ? 0 : bytes;
}

// <folder>/Kestrova.mdb.pre-<major>.<minor>, or with ".1", ".2", ... when that name is taken: an earlier
// copy is never replaced.
Result<std::filesystem::path> copyAside(Db& db, StoredVersion version) {
  char tag[32];
  std::snprintf(tag, sizeof tag, "%s%d.%02d", kCopyAsidePrefix.data(), version.major, version.minor);
  const std::filesystem::path base = db.file().string() + tag;
  std::filesystem::path target = base;
  std::error_code ec;
  for (int n = 1; std::filesystem::exists(target, ec) || ec; ++n) {
    if (n > 999) return makeError(kErrDatabase, "No free name for the copy " + base.string());
    target = base.string() + "." + std::to_string(n);
  }
  TRY(copyDatabaseTo(db, target));
  withoutWriteAheadLog(target);
  return target;
}

}  // namespace

Result<StoredVersion> parseStoredVersion(std::string_view version) {
  if (version.size() < 3) return badVersion(version);
  const char first = version.front(), tens = version[version.size() - 2], ones = version.back();
  if (!isDigit(first) || !isDigit(tens) || !isDigit(ones)) return badVersion(version);
  return StoredVersion{first - '0', (tens - '0') * 10 + (ones - '0')};
}

bool isStoredVersionForm(std::string_view version) {
  return version.size() == 4 && isDigit(version[0]) && version[1] == '.' && isDigit(version[2]) && isDigit(version[3]);
}

bool upgradable(std::string_view version) {
  const auto parsed = parseStoredVersion(version);
  return isStoredVersionForm(version) && parsed.ok() && upgradeNeeded(*parsed);
}

Result<std::string> readStoredVersion(const std::filesystem::path& folder) {
  auto db = TRY(Db::openAsIs(folder));
  auto rs = TRY(Recordset::openFirstRow(db, kGeneral));
  return rs.text("Version");
}

Result<std::int32_t> readMigrationMark(const std::filesystem::path& folder) {
  auto db = TRY(Db::openAsIs(folder));
  auto stmt = TRY(db.prepare("PRAGMA user_version"));
  if (!TRY(stmt.step())) return makeError(kErrDatabase, "No user version in " + db.file().string());
  const Value v = stmt.column(0);
  return static_cast<std::int32_t>(std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : 0);
}

std::span<const UpgradeStep> upgradeSteps() { return kSteps; }

bool upgradeNeeded(StoredVersion version) {
  for (const UpgradeStep& s : kSteps)
    if (stepRuns(s, version)) return true;
  return false;
}

std::string upgradableVersions() {
  std::vector<std::string> ranges;
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    const MigrationStep when = kSteps[i].when;
    if (i + 1 < std::size(kSteps) && kSteps[i + 1].when.major == when.major) continue;  // the last bound of its major
    char range[32];
    std::snprintf(range, sizeof range, "%d.00 to %d.%02d", when.major, when.major, when.bound - 1);
    ranges.emplace_back(range);
  }
  std::string text;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) text += i + 1 == ranges.size() ? " and " : ", ";
    text += ranges[i];
  }
  return text;
}

Result<void> requireCurrentVersion(Db& db) {
  std::string version;
  {
    auto rs = TRY(Recordset::openFirstRow(db, kGeneral));
    version = TRY(rs.text("Version"));
  }
  if (version == kSchemaVersion) return {};
  const std::string current(kSchemaVersion);
  std::string text = "The database " + db.file().string() + " has the stored version " + version + "; ";
  if (upgradable(version))
    text += "this program needs " + current + ": upgrade it with KestrovaUpg, or stop the server and run KestrovaDb migrate " +
            db.folder().string() + ".";
  else
    text += "this program (" + current + ") can neither use nor upgrade it. KestrovaUpg and KestrovaDb migrate upgrade "
            "the stored versions " + upgradableVersions() + ".";
  return makeError(kErrDatabase, text);
}

Result<void> UpgradeDatabase(UpgradeContext& upg, const UpgradeHooks& hooks) {
  StoredVersion at = TRY(parseStoredVersion(upg.DatabaseVersion));
  // A current database (a fix release) gets only the log indexes it lacks or has on earlier keys, so
  // the server's first start need not make them.
  if (upg.DatabaseVersion == kSchemaVersion) {
    TRY(completeLogIndexes(upg.folder));
    return {};
  }
  if (!upgradeNeeded(at)) return {};
  {
    // Nothing is written to the file until it is known sound and its copy is made: it is looked at, and
    // copied, in the journal mode it has. A damaged file is neither copied (the copy would be as damaged)
    // nor changed, and a copy that finds no room leaves it byte for byte.
    auto asIs = TRY(Db::openAsIs(upg.folder));
    TRY(quickCheck(asIs));
    removeUnfinishedCopies(upg.folder, std::string(kDatabaseFileName) + std::string(kCopyAsidePrefix));
    std::error_code ec;
    if (upg.backupFile.empty() || !std::filesystem::is_regular_file(upg.backupFile, ec)) {
      upg.backupFile = TRY(copyAside(asIs, at));
      if (hooks.copiedAside) TRY(hooks.copiedAside(upg.backupFile));
    }
  }
  auto db = TRY(Db::open(upg.folder));
  Cascade cascade(db, hooks);
  // A transaction runs from one version write to the next: a step that writes no version could not be
  // told apart once committed, and a later run would repeat its statements.
  std::optional<Transaction> tx;
  bool marked = false;
  for (const UpgradeStep& s : kSteps) {
    if (!stepRuns(s, at)) continue;
    if (!tx) tx.emplace(TRY(Transaction::begin(db)));
    if (!marked && upg.runMark != 0) TRY(db.exec("PRAGMA user_version = " + std::to_string(upg.runMark)));
    marked = true;
    TRY(cascade.run(s));
    if (s.majorAfter >= 0) at = {s.majorAfter, s.minorAfter};
    if (s.version.empty()) continue;
    if (s.version == kSchemaVersion) TRY(db.exec("PRAGMA user_version = 0"));
    TRY(tx->commit());
    tx.reset();
    upg.DatabaseVersion = std::string(s.version);
    if (hooks.versionWritten) hooks.versionWritten(s.version);
  }
  if (tx) TRY(tx->commit());
  TRY(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  TRY(makeMissingLogIndexes(db));
  return {};
}

Result<std::uintmax_t> migrationSpaceNeeded(const std::filesystem::path& folder, bool copyKept) {
  auto db = TRY(Db::openAsIs(folder));
  const std::uintmax_t indexes = TRY(logIndexSpaceNeeded(db));
  const std::string version = TRY(readStoredVersion(folder));
  if (version == kSchemaVersion) return indexes;
  const std::string file = db.file().string();
  const std::uintmax_t bytes = fileBytesOrNone(file) + fileBytesOrNone(file + "-wal");
  return (copyKept ? 0 : bytes) + 2 * bytes + indexes;
}

}  // namespace kestrova
