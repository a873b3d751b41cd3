#include "console/mib/mib_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "console/core/qtext.h"

namespace kestrova {
namespace {

// The files as built into the program (console/mib/mibfiles).
const QString kResourceRoot = QStringLiteral(":/mibfiles");

Error fileError(const QString& what, const QFileDevice& file) {
  return Error{static_cast<long>(file.error()), toStdString(what + QStringLiteral(": ") + file.errorString())};
}

Result<void> copyResources(const QString& target) {
  QDirIterator it(kResourceRoot, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString source = it.next();
    const QString relative = source.mid(kResourceRoot.size() + 1);
    const QString path = QDir(target).filePath(relative);
    if (!QDir().mkpath(QFileInfo(path).path())) return Error{0, toStdString("mkdir " + QFileInfo(path).path())};
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return fileError(source, in);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fileError(path, out);
    if (out.write(in.readAll()) < 0 || !out.flush()) return fileError(path, out);
  }
  return {};
}

}  // namespace

QString mibFolder(const QString& programFolder) { return QDir(programFolder).filePath(kMibFolderName); }

Result<bool> installMibFiles(const QString& programFolder) {
  const QString target = mibFolder(programFolder);
  if (QFileInfo::exists(target)) return false;
  const QString fresh = target + QStringLiteral(".new");
  QDir(fresh).removeRecursively();
  if (auto copied = copyResources(fresh); !copied.ok()) {
    QDir(fresh).removeRecursively();
    return copied.error();
  }
  if (!QDir().rename(fresh, target)) {
    QDir(fresh).removeRecursively();
    return Error{0, toStdString("rename " + fresh + " to " + target)};
  }
  return true;
}

}  // namespace kestrova
