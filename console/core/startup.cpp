#include "console/core/startup.h"

#include <QDir>
#include <filesystem>

#include "console/core/qtext.h"
#include "db/general_settings.h"
#include "db/recordset.h"
#include "platform/service.h"

namespace kestrova {

QString startUpErrorText(const QString& file, const Error& error) {
  QString text = QString(kDatabaseErrorText) + QStringLiteral("\n\n");
  if (!file.isEmpty()) text += file + QStringLiteral("\n");
  return text + QStringLiteral("[%1] ").arg(error.number) + toQString(error.description);
}

QString databaseFile(const Console& c) { return QDir(c.shell.AppPath).filePath(toQString(kDatabaseFileName)); }

QString consoleLockFile(const Console& c) { return QDir(c.shell.AppPath).filePath(kConsoleLockFileName); }

Result<void> requireDatabaseFile(const Console& c) {
  const std::string file = toStdString(databaseFile(c));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    return makeError(kErrFileNotFound, "Could not find file '" + file + "'.");
  return {};
}

Result<bool> lockConsoleInstance(Console& c) {
  Fd lock = TRY(lockInstance(toStdString(consoleLockFile(c)), InstanceLock::File));
  if (!lock) return false;
  c.instanceLock = std::move(lock);
  return true;
}

Result<GeneralAtStart> openDatabase(Console& c) {
  c.shell.ConnectionString = databaseFile(c);
  c.db = TRY(Db::open(toStdString(c.shell.AppPath)));
  const GeneralRow general = TRY(readGeneralSettings(c.db));
  c.shell.DateFormat = toQString(general.UseDateFormat);
  c.shell.ProgramVersion = toQString(general.Version);
  return GeneralAtStart{general.ToolTipText, general.StartupMessage};
}

Result<LinkSettings> readAgentSettings(Console& c) {
  auto agent = TRY(Recordset::openFirstRow(c.db, "Settings_SNMP_Agent"));
  LinkSettings settings;
  settings.AgentAddress = toQString(TRY(agent.text("IpAddress")));
  settings.AgentPort = TRY(readPort(agent, "UdpPort"));
  settings.GetCommunity = toQString(TRY(agent.text("GetComm")));
  settings.SetCommunity = toQString(TRY(agent.text("SetComm")));
  return settings;
}

Result<void> clearStartupMessage(Db& db) {
  auto general = TRY(Recordset::openFirstRow(db, "Settings_General", LockMode::Optimistic));
  TRY(general.setBoolean("StartupMessage", false));
  return general.update();
}

}  // namespace kestrova
