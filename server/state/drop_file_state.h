// The drop file's state held by the server between the reading step of a check and its settling: the
// taken copies read, the lines that wait for room in the event list, and the size of each copy at the
// last check (outside writers that held Event.log open go on writing into its taken copy).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestrova {

// One taken copy read by the current check.
struct DropFileRead {
  std::string spelling;   // the name of the drop file it was taken from ("Event.log", "EVENT.LOG")
  std::string copy;       // its file name when read
  std::uint64_t seq{};    // its number among the copies
  std::uint64_t readTo{}; // the bytes up to here are read (whole lines)
  std::uint64_t size{};   // its size when read
  bool remove{};          // it did not grow for a whole check and is read to its end
};

struct DropFileTakes {
  std::vector<DropFileRead> reads;                          // this check's, settled after the event log
  std::map<std::string, std::vector<std::string>> unread;   // by spelling: lines that wait for room
  std::map<std::uint64_t, std::uint64_t> sizeSeen;          // copy number -> its size at the last settling
};

}  // namespace kestrova
