// Lines the server's loop made for a state file (Hold_Queue.log, ReqAck.log) whose lock another program
// held: kept in memory in their order, per file, and written ahead of newer lines of the same file once
// the lock is free (at a later append, at each check); a stop or a switch-on sets them aside with the
// file. (Lines for the queue files the checks take go to copies of the server's own instead: counted
// here for the check's report.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/loop.h"

namespace kestrova {

// At most this much waits in memory, over all files; what a full store is given is dropped and counted.
inline constexpr std::size_t kPendingLinesMax = 100000;
inline constexpr std::size_t kPendingBytesMax = std::size_t{64} << 20;  // 64 MiB

struct PendingFile {
  std::string path, lockPath;
  std::deque<std::string> lines;  // whole lines, without their end
  std::size_t bytes{};
};

struct PendingLines {
  std::vector<PendingFile> files;  // in the order each first kept a line
  std::size_t lines{}, bytes{};    // over all files
  std::set<std::string> busySaid;  // locks said to be held by another program, until the loop takes them
  // Alarms acknowledged while another program held ReqAck.log's lock: their entries are removed, and no
  // reminder of theirs is sent, at the next processing of the file.
  std::set<std::int16_t> acknowledgedAlarms;
  // Lines for a queue file that went to copies of the server's own since the last check, by file: how
  // many, and the copies they went to (said once a check).
  struct Copied {
    std::string lock;  // the name of the file's lock
    std::uint64_t lines{};
    std::set<std::uint64_t> copies;
  };
  std::map<std::string, Copied> copied;
  // Runs while a reading waits for a queue file whose lock another program holds: tries the lock, and
  // takes the file once it is free.
  OwnedTimer followedFiles;
};

}  // namespace kestrova
