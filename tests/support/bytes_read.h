// The bytes this process has read so far, to show how much of a file a piece of work read.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace kestrova {

// The bytes read through read() and its kin so far (rchar of /proc/self/io); 0 where it cannot be read.
inline std::uint64_t bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    std::uint64_t value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  return 0;
}

}  // namespace kestrova
