#include "console/core/text_export.h"

#include "console/core/qtext.h"
#include "db/errors.h"

namespace kestrova {

std::optional<TextSeparator> textExportSeparator(const QString& path) {
  const QString ending = path.right(3);
  if (ending.compare(u"txt", Qt::CaseInsensitive) == 0) return TextSeparator::Tab;
  if (ending.compare(u"csv", Qt::CaseInsensitive) == 0) return TextSeparator::Comma;
  return std::nullopt;
}

QByteArray tabLine(const QStringList& fields) { return (fields.join(u'\t') + QStringLiteral("\r\n")).toUtf8(); }

TextExportFile::TextExportFile(const QString& path) : file_(std::make_unique<QSaveFile>(path)) {
  file_->setDirectWriteFallback(true);
}

Result<void> TextExportFile::open() {
  if (!file_->open(QIODevice::WriteOnly)) return makeError(kErrFileNotFound, toStdString(file_->errorString()));
  return {};
}

Result<void> TextExportFile::write(const QByteArray& bytes) {
  if (file_->write(bytes) != bytes.size()) return makeError(kErrDatabase, toStdString(file_->errorString()));
  return {};
}

Result<void> TextExportFile::commit() {
  if (!file_->commit()) return makeError(kErrDatabase, toStdString(file_->errorString()));
  return {};
}

Result<void> writeTextExport(const QString& path, const QByteArray& bytes) {
  TextExportFile file(path);
  TRY(file.open());
  TRY(file.write(bytes));
  return file.commit();
}

}  // namespace kestrova
