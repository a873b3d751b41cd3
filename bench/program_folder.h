// The program folder of the console benchmarks: made by KestrovaDb create (beside the benchmark
// program) and filled by fixed SQL statements.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"

namespace kestrova {

// The folder, or nullptr with `error` set.
inline std::unique_ptr<QTemporaryDir> filledProgramFolder(const std::vector<std::string>& statements, std::string& error) {
  auto dir = std::make_unique<QTemporaryDir>();
  QProcess create;
  create.start(QCoreApplication::applicationDirPath() + "/KestrovaDb", {"create", dir->path()});
  if (!create.waitForFinished(60000) || create.exitStatus() != QProcess::NormalExit || create.exitCode() != 0) {
    error = "KestrovaDb create failed";
    return nullptr;
  }
  auto db = Db::openFile((dir->path() + "/Kestrova.mdb").toStdString());
  if (!db.ok()) {
    error = db.error().description;
    return nullptr;
  }
  for (const std::string& statement : statements) {
    if (auto done = db->exec(statement); !done.ok()) {
      error = done.error().description;
      return nullptr;
    }
  }
  return dir;
}

}  // namespace kestrova
