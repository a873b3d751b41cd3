#include "server/maintenance/startup_clearing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/recordset.h"
#include "platform/folder_files.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

constexpr std::array<std::string_view, 20> kDebugDirFiles{
    "Event_List.txt",      "Filter_Process.txt", "Modem_Communication.txt", "Event_CommPort.txt",
    "Db_SNMP_Traps.txt",   "Event_LogFile.txt",  "Event_SnmpTrap.txt",      "Event_SyslogMess.txt",
    "Event_SmtpMail.txt",  "Event_SmsCmd.txt",   "BuffMess_List.txt",       "SendMailSMTP.txt",
    "BackupClient.txt",    "BackupServer.txt",   "Smtp_LogFile.txt",        "ReqAck.txt",
    "FtpPut.txt",          "Timer1.txt",         "Task.txt",                "slist.tmp",
};

// The regular files of the held folder whose name is `name` in any letter case.
Result<std::vector<std::string>> spellingsOf(const HeldFolder& folder, std::string_view name) {
  std::vector<std::string> found;
  const std::string wanted = foldCase(name);
  TRY(forEachEntry(folder, [&](const std::string& entry) {
    struct stat st{};
    if (foldCase(entry) == wanted && ::fstatat(folder.fd.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
      found.push_back(entry);
  }));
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
    // Only a folder, never through a link (platform/folder_files.h); the files deleted in it by name.
    const std::optional<HeldFolder> folder = TRY(existingFolderIn(s.AppPath, "Debug"));
    if (!folder) return {};
    for (const std::string_view name : kDebugDirFiles) {
      // The trace and the copy it rolled over to ("<file>.1").
      for (const std::string& spelling : {std::string(name), std::string(name) + ".1"}) {
        for (const std::string& file : TRY(spellingsOf(*folder, spelling))) {
          if (::unlinkat(folder->fd.get(), file.c_str(), 0) != 0 && errno != ENOENT)
            return sysError("delete " + (folder->path / file).string());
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
