// The renames of a queue's entries (platform/queue_take.h) done for real but for those a test makes
// fail: the records of its copies (a copy renamed to record how far it is read) from the Nth on, up to
// the Mth, with a given error; the take of the file itself is never failed. Every rename is recorded.
#pragma once

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/queue_take.h"

namespace kestrova {

class FailingQueueRenames final : public QueueRenames {
 public:
  int failFrom{0};        // the first record that fails, 1-based; 0 none
  int failTo{INT_MAX};    // the last one that fails
  int error{ENOSPC};
  int records{0};         // the records asked for so far
  std::vector<std::string> calls;  // "from -> to", each asked

  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    calls.push_back(from.filename().string() + " -> " + to.filename().string());
    const bool record = from.filename().string().find(".taken-") != std::string::npos;
    if (record) {
      ++records;
      if (failFrom > 0 && records >= failFrom && records <= failTo)
        return Error{error, "rename " + from.filename().string() + " to " + to.filename().string() + ": " +
                                std::strerror(error)};
    }
    return systemQueueRenames().rename(from, to);
  }
};

}  // namespace kestrova
