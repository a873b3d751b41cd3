/*
 * Reads and edits the list of MIB files kept in names.txt and decides which names may be turned
 * into a path for opening. An edit checks the STANDARD.MIB rules first, then reads the whole list,
 * builds the new one in memory and replaces the file with a single rename. Nothing is remembered
 * between calls, so each edit works from what the file on disk holds at that moment.
 */
#include "console/mib/mib_compile_list.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "console/core/qtext.h"
#include "console/mib/mib_prepare.h"
#include "platform/text.h"

namespace kestrova {
namespace {

bool sameName(const QString& a, const QString& b) { return a.toUpper() == b.toUpper(); }

bool isStandard(const QString& name) { return sameName(name, QString::fromLatin1(kStandardMib)); }

QString namesPath(const QString& mibFolder) { return QDir(mibFolder).filePath(QString::fromLatin1("names.txt")); }

// names.tmp written, flushed and renamed over names.txt.
Result<void> rewrite(const QString& mibFolder, const QStringList& lines) {
  const QString tmp = QDir(mibFolder).filePath(QString::fromLatin1(kNamesTmpFileName));
  QFile out(tmp);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return Error{1, "names.tmp could not be written: " + toStdString(out.errorString())};
  QByteArray bytes;
  for (const QString& line : lines) bytes += line.toUtf8() + "\r\n";
  // The byte count catches a short write, flush hands Qt's buffer to the descriptor, and fsync
  // then forces the data to disk before the rename, so that a crash does not leave names.txt with
  // content that never arrived.
  const bool written = out.write(bytes) == bytes.size() && out.flush() && ::fsync(out.handle()) == 0;
  out.close();
  if (!written) {
    QFile::remove(tmp);
    return Error{1, "names.tmp could not be written."};
  }
  if (std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(namesPath(mibFolder)).constData()) != 0) {
    // Saved first, because removing names.tmp may change errno.
    const int e = errno;
    QFile::remove(tmp);
    return Error{e, std::string("names.tmp could not take the name names.txt: ") + std::strerror(e)};
  }
  return {};
}

}  // namespace

Result<QStringList> readCompileList(const QString& mibFolder) {
  const QString path = namesPath(mibFolder);
  if (!QFile::exists(path)) return QStringList{};
  const std::string bytes = TRY(readFileBytes(toStdString(path)));
  QStringList lines;
  for (const std::string& line : splitMibLines(bytes)) lines << toQString(decodeOutside(line));
  return lines;
}

QStringList mibFilesOf(const QString& mibFolder) {
  // Name filters match without regard to case unless told otherwise.
  return QDir(mibFolder).entryList({QStringLiteral("*.mib")}, QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
}

Result<CompileListOutcome> EditCompileList(const QString& mibFolder, CompileListEdit edit, const QString& selected,
                                           const QString& above, const QString& chosen) {
  using Kind = CompileListOutcome::Kind;
  const bool exists = QFile::exists(namesPath(mibFolder));
  // Refusals are settled before the list is read, so their message appears even when names.txt is
  // missing or unreadable.
  switch (edit) {
    case CompileListEdit::Remove:
      if (isStandard(selected)) return CompileListOutcome{Kind::Refused, {}, kStandardNotRemovedText};
      break;
    case CompileListEdit::Down:
      if (isStandard(selected)) return CompileListOutcome{Kind::Refused, {}, kStandardFirstText};
      break;
    case CompileListEdit::Up:
      if (isStandard(above)) return CompileListOutcome{Kind::Refused, {}, kStandardFirstText};
      break;
    case CompileListEdit::Add:
      break;
  }
  QStringList lines = TRY(readCompileList(mibFolder));
  QStringList out;
  QString select;
  switch (edit) {
    case CompileListEdit::Add: {
      if (chosen.isEmpty()) return CompileListOutcome{};
      for (const QString& line : lines)
        if (sameName(line, chosen)) return CompileListOutcome{};
      out = lines;
      // Appends unless the selected line is found: with A, B, C listed and A selected, at becomes
      // 1 and the result is A, chosen, B, C.
      qsizetype at = out.size();
      if (exists && !selected.isEmpty())
        for (qsizetype i = 0; i < lines.size(); ++i)
          if (sameName(lines[i], selected)) {
            at = i + 1;
            break;
          }
      out.insert(at, chosen);
      select = chosen;
      break;
    }
    case CompileListEdit::Remove:
      if (!exists) return CompileListOutcome{Kind::Written, {}, {}};
      for (const QString& line : lines)
        if (!sameName(line, selected)) out << line;
      break;
    case CompileListEdit::Down:
      if (!exists) return CompileListOutcome{Kind::Written, selected, {}};
      out = lines;
      // The last line has nothing below it and stays put. Without the break the moved entry would
      // be met again at i + 1 and slide on to the end.
      for (qsizetype i = 0; i + 1 < out.size(); ++i)
        if (sameName(out[i], selected)) {
          out.swapItemsAt(i, i + 1);
          break;
        }
      select = selected;
      break;
    case CompileListEdit::Up:
      if (!exists) return CompileListOutcome{Kind::Written, selected, {}};
      // Every line is kept, however long the list.
      for (qsizetype i = 0; i < lines.size(); ++i) {
        // Writes the pair in swapped order and skips its second line: A, B, C with C selected
        // gives A, then C, B.
        if (i + 1 < lines.size() && sameName(lines[i + 1], selected)) {
          out << lines[i + 1] << lines[i];
          ++i;
        } else {
          out << lines[i];
        }
      }
      select = selected;
      break;
  }
  TRY(rewrite(mibFolder, out));
  return CompileListOutcome{Kind::Written, select, {}};
}

std::optional<QString> mibFileToOpen(const QString& mibFolder, const QString& name) {
  // A name with "/" could lead out of the folder, an empty one would yield the folder itself, and
  // a zero character would end the path early in C calls.
  if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.startsWith(u'-') ||
      name.contains(QChar(0)))
    return std::nullopt;
  return QDir(mibFolder).filePath(name);
}

QString notOpenedText(const QString& name) {
  return QString::fromLatin1(name.startsWith(u'-') ? kDashNameText : kNotAFileNameText).arg(name);
}

}  // namespace kestrova
