#include "shared/drop_file_line.h"

namespace kestrova {

std::string dropFileLockPath(const std::filesystem::path& home) {
  return (home / (std::string(kDropFileName) + ".lock")).string();
}

QueueFile dropFile(const std::filesystem::path& home) {
  return QueueFile((home / std::string(kDropFileName)).string(), dropFileLockPath(home));
}

std::string dropFileText(const DropFileLine& line) {
  std::string text = sanitizeField(line.dateAndTime);
  text += '\t';
  text += sanitizeField(line.priority);
  text += '\t';
  text += sanitizeField(line.nodeName);
  text += '\t';
  text += sanitizeField(line.message, LineBreaks::Arrows);
  return text;
}

Result<void> appendToDropFile(const std::filesystem::path& home, const DropFileLine& line) {
  return dropFile(home).appendLines({dropFileText(line)});
}

}  // namespace kestrova
