#include "console/mib/mib_files.h"

#include <fcntl.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <filesystem>
#include <string>
#include <system_error>

#include "console/core/qtext.h"
#include "platform/folder_files.h"
#include "platform/queuefile.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// The files as built into the program (console/mib/mibfiles).
const QString kResourceRoot = QStringLiteral(":/mibfiles");
// The copy is made beside the folder, under this name, and renamed into place.
const std::string kFreshName = std::string(kMibFolderName) + ".new";

Error fileError(const QString& what, const QFileDevice& file) {
  return Error{static_cast<long>(file.error()), toStdString(what + QStringLiteral(": ") + file.errorString())};
}

// Copies the files into the fresh folder of `home`: every folder and file made in it by name, never
// through a link (platform/folder_files.h), and as the program folder owner's.
Result<void> copyResources(const fs::path& home) {
  QDirIterator it(kResourceRoot, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString source = it.next();
    const fs::path relative(toStdString(source.mid(kResourceRoot.size() + 1)));
    const std::string below = relative.has_parent_path() ? "/" + relative.parent_path().string() : std::string();
    const HeldFolder folder = TRY(openFolderIn(home, kFreshName + below));
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return fileError(source, in);
    const QByteArray bytes = in.readAll();
    const std::string name = relative.filename().string();
    const Fd out = TRY(createInFolder(folder, name, O_WRONLY | O_CLOEXEC, 0644));
    TRY(writeAll(out.get(), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                 (folder.path / name).string()));
  }
  return {};
}

// Removes what lies at `entry`: a folder with all it holds, anything else (a link too) as itself,
// never what a link names.
void removeQuietly(const fs::path& entry) {
  std::error_code ec;
  fs::remove_all(entry, ec);
}

}  // namespace

QString mibFolder(const QString& programFolder) { return QDir(programFolder).filePath(kMibFolderName); }

Result<bool> installMibFiles(const QString& programFolder) {
  const fs::path home(toStdString(programFolder));
  // What lies there is taken only as a folder: a link, or anything else, is refused and named.
  if (TRY(existingFolderIn(home, kMibFolderName))) return false;
  const fs::path fresh = home / kFreshName, target = home / kMibFolderName;
  removeQuietly(fresh);
  if (auto copied = copyResources(home); !copied.ok()) {
    removeQuietly(fresh);
    return copied.error();
  }
  // A folder is never renamed over anything but an empty folder: not over a link put there meanwhile.
  std::error_code ec;
  fs::rename(fresh, target, ec);
  if (ec) {
    removeQuietly(fresh);
    return Error{ec.value(), "rename " + fresh.string() + " to " + target.string() + ": " + ec.message()};
  }
  return true;
}

}  // namespace kestrova
