// A file read as the server's own: opened without following a link and without blocking, taken only when
// it is a regular file within bounds (and, for the server's own files, of its own user and written by no
// one else); anything else is left unread and named.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/result.h"

namespace kestrova {

// A file read as the server's own, or what it is instead.
struct OwnFileText {
  bool exists{};        // false: nothing of that name
  std::string text;     // the whole file, when taken
  std::string refused;  // what it is when it is not taken ("a named pipe", ...); empty when taken
};

// Whose files readOwnFile takes: the server's own only, or those of any user (queue files that other
// programs write).
enum class FileOwner { Server, Anyone };

// Opens `file` without following a link and without blocking (O_NOFOLLOW | O_NONBLOCK) and takes it only
// when it is a regular file of at most `maxBytes` with no line longer than `maxLine` bytes, and (with
// FileOwner::Server) owned by the server's own user and writable by neither group nor others: then its
// whole text. Anything else is not read (a folder, a named pipe, a link, a device, a socket, a file of
// another user or that others may write, one too large) and `refused` says what it is. An error only
// when a file that is taken cannot be read. Waits for the disk: run it beside the server's loop.
Result<OwnFileText> readOwnFile(const std::filesystem::path& file, std::size_t maxBytes, std::size_t maxLine,
                                FileOwner owner = FileOwner::Server);

}  // namespace kestrova
