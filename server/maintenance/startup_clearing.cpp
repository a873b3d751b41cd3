#include "server/maintenance/startup_clearing.h"

#include <array>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "db/database.h"
#include "db/recordset.h"
#include "platform/text.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 20> kDebugDirFiles{
    "Event_List.txt",      "Filter_Process.txt", "Modem_Communication.txt", "Event_CommPort.txt",
    "Db_SNMP_Traps.txt",   "Event_LogFile.txt",  "Event_SnmpTrap.txt",      "Event_SyslogMess.txt",
    "Event_SmtpMail.txt",  "Event_SmsCmd.txt",   "BuffMess_List.txt",       "SendMailSMTP.txt",
    "BackupClient.txt",    "BackupServer.txt",   "Smtp_LogFile.txt",        "ReqAck.txt",
    "FtpPut.txt",          "Timer1.txt",         "Task.txt",                "slist.tmp",
};

Error fsError(const std::error_code& ec, std::string_view what, const fs::path& path) {
  return Error{ec.value(), std::string(what) + " " + path.string() + ": " + ec.message()};
}

// The plain files of the folder whose name is `name` in any letter case.
Result<std::vector<fs::path>> spellingsOf(const fs::path& folder, std::string_view name) {
  std::vector<fs::path> found;
  const std::string wanted = foldCase(name);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; it != end; it.increment(ec)) {
    if (ec) break;
    if (foldCase(it->path().filename().string()) != wanted) continue;
    std::error_code typeEc;
    if (it->symlink_status(typeEc).type() == fs::file_type::regular) found.push_back(it->path());
  }
  if (ec) return fsError(ec, "read", folder);
  return found;
}

Result<void> deleteEveryRow(Server& s, std::string_view table) {
  Db& db = TRY(serverDb(s));
  Recordset rows = TRY(Recordset::open(db, table, LockMode::Optimistic));
  while (!rows.eof()) {
    TRY(rows.deleteCurrent());
    rows.moveNext();
  }
  return {};
}

}  // namespace

std::span<const std::string_view> debugDirFiles() { return kDebugDirFiles; }

void ClearDebugDir(Server& s) {
  guarded(s, "ClearDebugDir", [&]() -> Result<void> {
    const fs::path folder = s.AppPath / "Debug";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return {};
    for (const std::string_view name : kDebugDirFiles) {
      // The trace and the copy it rolled over to ("<file>.1").
      for (const std::string& spelling : {std::string(name), std::string(name) + ".1"}) {
        for (const fs::path& file : TRY(spellingsOf(folder, spelling))) {
          if (!fs::remove(file, ec) && ec) return fsError(ec, "delete", file);
        }
      }
    }
    return {};
  });
}

void ClearTestMessageDb(Server& s) {
  guarded(s, "ClearTestMessageDb", [&] { return deleteEveryRow(s, "Receiver_Test"); });
}

void ClearInfoMessageDb(Server& s) {
  guarded(s, "ClearInfoMessageDb", [&] { return deleteEveryRow(s, "SuppGrp_SendMess"); });
}

}  // namespace kestrova
