// Stop_Queue.log on the disk: its name, the bounds of what a stop writes and a take reads (which reads it
// as the server's own file, platform/own_file.h), and its synced write.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/own_file.h"
#include "platform/result.h"

namespace kestrova {

// The file, in the program folder. The start does not clear it: a folder that is never started again
// keeps it.
inline constexpr std::string_view kStopQueueFile = "Stop_Queue.log";
// Its path in a program folder.
inline std::filesystem::path stopQueuePath(const std::filesystem::path& appPath) {
  return appPath / std::string(kStopQueueFile);
}

// The bounds of what a stop writes and a take reads. One line: an event of a syslog frame (64 KiB), a
// trap message (8192 characters) or a drop-file line, escaped, stays far below it. The file: a stop
// writes at most the three logs' waiting rows (3 x 3000, each under 2 KiB), the deliveries it kept (a
// send list of 100 rows a round, the 50 buffered messages, the test messages), the trap and syslog
// buffers (300 events each), the serial panels' records and the queue files' lines (send requests, drop
// file), which it takes only while they fit; what an earlier stop left untaken comes on top.
inline constexpr std::size_t kStopQueueMaxLineBytes = std::size_t{1} << 20;  // 1 MiB
inline constexpr std::size_t kStopQueueMaxBytes = std::size_t{64} << 20;     // 64 MiB

// Writes `text` to `file`: to "<file>.tmp" made anew (an entry of that name, a link too, is removed
// first, never written through), synced, renamed over the file, and the folder synced, with mode 0600.
// A kill or a power loss leaves the old file or the new one, never a part (a kill between the sync and
// the rename leaves the new one whole as "<file>.tmp"). `beforeRename` runs between the two (the fault
// tests end the stop there as a kill would).
Result<void> writeSynced(const std::filesystem::path& file, std::string_view text,
                         const std::function<void()>& beforeRename = {});
// "<file>.tmp", where writeSynced writes first.
inline std::filesystem::path syncedTempPath(const std::filesystem::path& file) { return file.string() + ".tmp"; }

}  // namespace kestrova
