#include "server/app/stop_queue_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/fd.h"
#include "platform/folder_files.h"
#include "platform/queuefile.h"
#include "platform/syserror.h"

namespace kestrova {

Result<void> writeSynced(const std::filesystem::path& file, std::string_view text,
                         const std::function<void()>& beforeRename) {
  const std::string temp = syncedTempPath(file).string();
  // What a temporary file of an earlier stop, or anyone else, left there goes first: the new one is made
  // anew and written through no link.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    if (errno != EISDIR) return sysError("unlink " + temp);
    std::error_code ec;
    std::filesystem::remove_all(temp, ec);  // a folder of that name; what stays makes the open below fail
  }
  Fd fd = TRY(createInFolder(temp, O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
  Result<void> written = writeAll(fd.get(), text, temp);
  if (written && ::fsync(fd.get()) != 0) written = sysError("fsync " + temp);
  fd.reset();
  if (written && beforeRename) beforeRename();
  if (written && ::rename(temp.c_str(), file.c_str()) != 0) written = sysError("rename " + temp);
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  const Fd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder || ::fsync(folder.get()) != 0) return sysError("fsync " + file.parent_path().string());
  return {};
}

}  // namespace kestrova
