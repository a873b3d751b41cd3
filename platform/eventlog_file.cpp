/*
 * Turns an event log entry into one dated line and passes it to a single write call, on a file
 * reopened for each entry or on a descriptor the caller keeps open.
 */
#include "platform/eventlog_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/fd.h"
#include "platform/syserror.h"

namespace kestrova {
namespace {

// One write per line, so lines of two processes never mix.
void writeLine(int fd, const std::string& line) { [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size()); }

}  // namespace

const Clock& machineClock() {
  // Built on the first call, so a sink constructed during static initialization gets a finished
  // clock.
  static const SystemClock clock;
  return clock;
}

std::string eventLogCopyLine(const LocalTime& at, EventType type, EventId id, std::string_view text) {
  std::string line = formatDateTime(at);
  line += ' ';
  line += type == EventType::Error ? "E " : type == EventType::Warning ? "W " : "I ";
  line += eventLogLine(id, text);
  line += '\n';
  return line;
}

void FileEventLog::write(EventType type, EventId id, std::string_view text) {
  // Opening per entry makes a file removed meanwhile anew; O_APPEND puts each line at the current
  // end.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) return;
  writeLine(fd, eventLogCopyLine(localNow(*clock_), type, id, text));
  ::close(fd);
}

Result<void> FileEventLog::check() const {
  // Same flags and mode as write(), so both meet the same refusals.
  const Fd fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640));
  if (!fd) return sysError("open " + path_);
  return {};
}

void DescriptorEventLog::write(EventType type, EventId id, std::string_view text) {
  writeLine(fd_, eventLogCopyLine(localNow(*clock_), type, id, text));
}

}  // namespace kestrova
