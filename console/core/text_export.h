// Export files of the console's lists and logs: the separator a chosen file name asks for, and the
// file written line by line (UTF-8, every line ended by CR LF) that replaces a file of the same name
// only once it is complete, so a failed or cancelled export never leaves half a file behind. A file is
// opened on one thread and may be written and committed on another, one at a time.
#pragma once

#include <QByteArray>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/result.h"

namespace kestrova {

enum class TextSeparator { Tab, Comma };
// The separator a chosen file name asks for by its last three characters, any case: "txt" a TAB,
// "csv" a comma (no dot needs to stand before them); nothing for another ending.
std::optional<TextSeparator> textExportSeparator(const QString& path);

// The fields joined by TAB and ended by CR LF, as they are: no quoting, no TAB after the last field.
QByteArray tabLine(const QStringList& fields);

// An export file being written. Nothing reaches `path` until commit() succeeds; a folder in which no
// new file can be made but whose `path` may be rewritten gets the file written in place.
class TextExportFile {
 public:
  explicit TextExportFile(const QString& path);
  Result<void> open();
  Result<void> write(const QByteArray& bytes);
  Result<void> write(std::string_view bytes);
  // Puts the written file in place of `path`.
  Result<void> commit();
  // Drops what was written: no file is left at `path` (a file written in place is removed).
  void discard();

 private:
  QString path_;
  std::unique_ptr<QSaveFile> file_;
  bool inPlace_{};
};

// Writes a whole export at once.
Result<void> writeTextExport(const QString& path, const QByteArray& bytes);

}  // namespace kestrova
