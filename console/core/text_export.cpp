#include "console/core/text_export.h"

#include <QFile>
#include <cerrno>
#include <cstring>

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

TextExportFile::TextExportFile(const QString& path) : path_(path), file_(std::make_unique<QSaveFile>(path)) {}

// Unbuffered: each write reaches the file at once (the exports write in large pieces), so a failure is
// that write's own and says its cause.
Result<void> TextExportFile::open() {
  if (file_->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return {};
  // No temporary file beside it: written in place where `path` itself may be written.
  file_ = std::make_unique<QSaveFile>(path_);
  file_->setDirectWriteFallback(true);
  if (!file_->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
    return makeError(kErrFileNotFound, toStdString(file_->errorString()));
  inPlace_ = true;
  return {};
}

Result<void> TextExportFile::write(const QByteArray& bytes) { return write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))); }

// A write the file took only part of (a disk that filled up on the way) goes on with the rest: the try
// that writes nothing fails with its cause ("No space left on device"), which the system's error names
// where the file's own text does not.
Result<void> TextExportFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    errno = 0;
    const qint64 written = file_->write(bytes.data(), static_cast<qint64>(bytes.size()));
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    const int cause = errno;
    const bool named = file_->error() != QFileDevice::NoError && file_->error() != QFileDevice::WriteError;
    return makeError(kErrDatabase, named || cause == 0 ? toStdString(file_->errorString()) : std::string(std::strerror(cause)));
  }
  return {};
}

void TextExportFile::discard() {
  if (!file_->isOpen()) return;
  file_->cancelWriting();
  (void)file_->commit();  // a cancelled save file removes its temporary file and leaves `path` as it was
  if (inPlace_) QFile::remove(path_);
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
