/*
 * Wraps libzip so that each failure comes back as an error whose text names the failing call, the
 * path and the reason. Writing hands one source file to an archive handle, and the data goes to
 * disk only when that handle is closed. Extraction checks the declared size, copies the entry in
 * blocks to a temporary file, and renames that file last. The archive handles are owned by a smart
 * pointer, so an early return drops them without committing changes.
 */
#include "platform/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/fd.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

struct Discard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Archive = std::unique_ptr<zip_t, Discard>;

struct CloseEntry {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

Error zipError(std::string_view call, const fs::path& archive, std::string_view reason) {
  return Error{kErrZip, std::string(call) + " " + archive.string() + ": " + std::string(reason)};
}

// A failed zip_open leaves no handle to ask, only a code. The text belongs to the zip_error_t, so
// it is copied into the Error before zip_error_fini.
Error openError(const fs::path& archive, int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  Error error = zipError("zip_open", archive, zip_error_strerror(&e));
  zip_error_fini(&e);
  return error;
}

Result<Archive> openArchive(const fs::path& archive, int flags) {
  int code = 0;
  zip_t* z = zip_open(archive.c_str(), flags, &code);
  if (z == nullptr) return openError(archive, code);
  return Archive(z);
}

Error sysError(std::string_view call, const fs::path& path, int err) {
  return Error{err, std::string(call) + " " + path.string() + ": " + std::strerror(err)};
}

// Reads the open entry into fd until its end, in the bounds' slices; libzip checks the CRC at the end
// of the data.
Result<void> copyEntry(zip_file_t* entry, int fd, const fs::path& archive, const fs::path& tmp,
                       const ExtractBounds& bounds) {
  std::string buffer(1 << 16, '\0');
  std::uint64_t total = 0, sliceEnd = bounds.sliceBytes;
  while (true) {
    const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
    if (n < 0) return zipError("zip_fread", archive, zip_file_strerror(entry));
    if (n == 0) return {};
    total += static_cast<std::uint64_t>(n);
    // Checked before the block is written, so the file never holds more than maxBytes.
    if (total > bounds.maxBytes)
      return Error{kErrZipBound, "zip_fread " + archive.string() + ": the entry yields more than " +
                                     std::to_string(bounds.maxBytes) + " bytes"};
    const char* p = buffer.data();
    std::size_t left = static_cast<std::size_t>(n);
    // write may take only part of the block; the loop goes on from the first byte not yet taken.
    while (left > 0) {
      const ssize_t w = ::write(fd, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return sysError("write", tmp, errno);
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
    // Blocks are at most 65536 bytes, so slices end on block boundaries: with sliceBytes 100000
    // and full blocks, the first pause comes at 131072 and the next is due from 231072. A
    // sliceBytes of 0 means no pauses.
    if (bounds.sliceBytes != 0 && total >= sliceEnd) {
      sliceEnd = total + bounds.sliceBytes;
      if (bounds.betweenSlices && !bounds.betweenSlices())
        return Error{kErrZipBound, "zip_fread " + archive.string() + ": extraction abandoned"};
    }
  }
}

}  // namespace

Result<void> zipOneFile(const fs::path& archive, const fs::path& file, std::string_view entryName) {
  // libzip gives its temporary file the mode of the file it replaces: an empty file of mode 0640 first,
  // so the archive (the whole database) is never readable by others, not even for a moment.
  {
    Fd placeholder(::open(archive.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640));
    if (!placeholder) return sysError("open", archive, errno);
    // The umask can narrow the mode given to open, and an existing file keeps its own, so it is
    // set explicitly.
    if (::fchmod(placeholder.get(), 0640) != 0) return sysError("fchmod", archive, errno);
  }
  Archive z = TRY(openArchive(archive, ZIP_CREATE | ZIP_TRUNCATE));
  // Offset 0 and length -1 take the whole file. It is read during zip_close, so it must stay in
  // place until then.
  zip_source_t* source = zip_source_file(z.get(), file.c_str(), 0, -1);
  if (source == nullptr) return zipError("zip_source_file", file, zip_strerror(z.get()));
  const std::string name(entryName);
  // On success the archive owns the source; only after a failure must it be freed here.
  if (zip_file_add(z.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
    zip_source_free(source);
    return zipError("zip_file_add", archive, zip_strerror(z.get()));
  }
  // zip_close writes a temporary file beside the archive and renames it over the old one.
  if (zip_close(z.get()) != 0) return zipError("zip_close", archive, zip_strerror(z.get()));
  (void)z.release();
  if (::chmod(archive.c_str(), 0640) != 0) return sysError("chmod", archive, errno);
  return {};
}

Result<std::vector<std::string>> zipEntryNames(const fs::path& archive) {
  Archive z = TRY(openArchive(archive, ZIP_RDONLY | ZIP_CHECKCONS));
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < count; ++i) {
    // Raw names are the stored bytes, unconverted; unzipEntry looks names up the same way.
    const char* name = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name == nullptr) return zipError("zip_get_name", archive, zip_strerror(z.get()));
    names.emplace_back(name);
  }
  return names;
}

Result<void> unzipEntry(const fs::path& archive, std::string_view entryName, const fs::path& target,
                        const ExtractBounds& bounds) {
  Archive z = TRY(openArchive(archive, ZIP_RDONLY | ZIP_CHECKCONS));
  const std::string name(entryName);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(z.get(), name.c_str(), ZIP_FL_ENC_RAW, &st) != 0) return zipError("zip_stat", archive, zip_strerror(z.get()));
  // Refuses early, before a temporary file exists; copyEntry still counts the real bytes.
  if ((st.valid & ZIP_STAT_SIZE) != 0 && st.size > bounds.maxBytes)
    return Error{kErrZipBound, "zip_stat " + archive.string() + ": the entry declares " + std::to_string(st.size) +
                                   " bytes, more than " + std::to_string(bounds.maxBytes)};
  std::unique_ptr<zip_file_t, CloseEntry> entry(zip_fopen(z.get(), name.c_str(), ZIP_FL_ENC_RAW));
  if (!entry) return zipError("zip_fopen", archive, zip_strerror(z.get()));

  // Same directory as the target, so the rename stays within one file system and replaces the
  // target in one step.
  std::string tmpl = target.string() + ".tmp-XXXXXX";
  Fd fd(::mkstemp(tmpl.data()));
  if (!fd) return sysError("mkstemp", target, errno);
  const fs::path tmp = tmpl;
  auto fail = [&](Error e) -> Result<void> {
    ::unlink(tmp.c_str());
    return e;
  };
  ::fchmod(fd.get(), 0640);
  if (auto copied = copyEntry(entry.get(), fd.get(), archive, tmp, bounds); !copied.ok()) return fail(copied.error());
  // Data reaches the disk before the name does, so a crash cannot leave the target name on
  // unwritten content.
  if (::fsync(fd.get()) != 0) return fail(sysError("fsync", tmp, errno));
  fd.reset();
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(sysError("rename", target, errno));
  return {};
}

}  // namespace kestrova
