#include "console/mib/mib_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "console/core/qtext.h"
#include "platform/folder_files.h"
#include "platform/queuefile.h"
#include "platform/syserror.h"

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

// The folder `name` of `parent`, made by this program's user when missing (the MIB files keep the user
// who ran the console, who compiles them later), and entered as openFolderIn enters it: never through a
// link (platform/folder_files.h).
Result<HeldFolder> folderOfTheRunner(const HeldFolder& parent, const std::string& name) {
  if (::mkdirat(parent.fd.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
    return sysError("mkdir " + (parent.path / name).string());
  return openFolderIn(parent, name);
}

// Copies the files into the fresh folder of `home`: every folder and file made in it by name, relative
// to the folder it lies in, never through a link.
Result<void> copyResources(const fs::path& home) {
  const HeldFolder programFolder = TRY(openFolderIn(home, ""));
  const HeldFolder top = TRY(folderOfTheRunner(programFolder, kFreshName));
  QDirIterator it(kResourceRoot, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString source = it.next();
    const fs::path relative(toStdString(source.mid(kResourceRoot.size() + 1)));
    std::optional<HeldFolder> below;
    for (const fs::path& part : relative.parent_path())
      below = TRY(folderOfTheRunner(below ? *below : top, part.string()));
    const HeldFolder& folder = below ? *below : top;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return fileError(source, in);
    const QByteArray bytes = in.readAll();
    const std::string path = (folder.path / relative.filename()).string();
    const Fd out(::openat(folder.fd.get(), relative.filename().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out) return sysError("open " + path);
    TRY(writeAll(out.get(), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), path));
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
