#include "platform/eventlog_file.h"

#include <fcntl.h>
#include <unistd.h>

namespace kestrova {

void FileEventLog::write(EventType type, EventId id, std::string_view text) {
  std::string line;
  line += type == EventType::Error ? "E " : type == EventType::Warning ? "W " : "I ";
  line += eventLogLine(id, text);
  line += '\n';
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) return;
  // One write per line, so lines of two processes never mix.
  [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace kestrova
