#include "console/groups/group_edit.h"

#include <QDir>
#include <QRegularExpression>
#include <cerrno>
#include <filesystem>
#include <optional>

#include "console/core/binding.h"
#include "console/core/qtext.h"
#include "db/recordset.h"
#include "platform/clock.h"
#include "platform/queuefile.h"

namespace kestrova {
namespace {

constexpr std::int64_t kBitTrue = -1;
constexpr std::int64_t kBitFalse = 0;
constexpr std::int64_t kWorkingDayHours = 262080;  // hours 6 to 17
constexpr const char* kEmptySlot = "None";
constexpr int kHoldQueueTabs = 6;
constexpr int kReqAckTabs = 4;

Value text(const QString& s) { return Value{toStdString(s)}; }
Value text(const char* s) { return Value{std::string(s)}; }
Value number(std::int64_t n) { return Value{n}; }

QueueFile queueFile(const QString& folder, const QString& fileName) {
  return QueueFile(toStdString(QDir(folder).filePath(fileName)));
}

// How the console reads the two files: never through a link or from a named pipe (the window would wait
// on it), a regular file of any user (the console may run as another user than the server), within the
// bounds the server reads them in. What is in their place instead is an error the operator sees; the
// server sets it aside when it meets it.
constexpr QueueReadBound kQueueBound{FileOwner::Anyone, kStateFileMaxBytes, kStateFileMaxLineBytes};

// What lies in the place of a queue file, in the words the server reports it with when it meets it (and
// sets it aside): the console's refusal names the same cause.
Error notTheServersFile(const QueueFile& file, const std::string& what) {
  return Error{EINVAL, std::filesystem::path(file.path()).filename().string() + " is " + what +
                           ", not a file this server wrote"};
}

// The text before the first TAB; nothing for a line without one.
std::optional<std::string_view> firstField(std::string_view line) {
  const auto tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  return line.substr(0, tab);
}

// The position after the n-th TAB; npos when the line has fewer.
std::size_t afterTab(std::string_view line, int n) {
  std::size_t pos = 0;
  for (int i = 0; i < n; ++i) {
    const auto tab = line.find('\t', pos);
    if (tab == std::string_view::npos) return std::string_view::npos;
    pos = tab + 1;
  }
  return pos;
}

// The lines of `group` with at least `tabs` TABs, each split at its TABs.
Result<std::vector<std::pair<Fields, std::string>>> groupLines(const QString& folder, const QString& fileName,
                                                               const QString& group, int tabs) {
  const QueueFile file = queueFile(folder, fileName);
  const QueueLines read = TRY(file.readLinesWithin(kQueueBound));
  if (!read.refused.empty()) return notTheServersFile(file, read.refused);
  const std::vector<std::string>& lines = read.lines;
  const std::string name = toStdString(group);
  std::vector<std::pair<Fields, std::string>> out;
  for (const std::string& line : lines) {
    const std::size_t rest = afterTab(line, tabs);
    if (rest == std::string_view::npos || firstField(line) != std::string_view(name)) continue;
    out.emplace_back(splitFields(line), line.substr(rest));
  }
  return out;
}

QString fromFile(std::string_view bytes) { return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())); }

}  // namespace

// ---- Add and Remove ----

bool hasControlCharacter(const QString& name) {
  for (const QChar ch : name) {
    const QChar::Category category = ch.category();
    if (category == QChar::Other_Control || category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
      return true;
  }
  return false;
}

std::vector<std::pair<std::string_view, Value>> newGroupRow(const QString& name) {
  std::vector<std::pair<std::string_view, Value>> row{
      {"Name", text(name)},
      {"ReqAck", number(kBitFalse)},
      {"ReqAckWait", number(15)},
      {"ReqAckMaxRem", number(3)},
      {"ReqAckNoAck", number(kBitFalse)},
      {"ReqAckRunProg", text("")},
      {"PrioritySearch", text("<=")},
      {"Priority", text("1 - Critical")},
      {"NodeNameSearch", text("=")},
      {"NodeName", text("*")},
      {"MessageSearch", text("=")},
      {"Message", text("*")},
  };
  for (std::string_view slot : {"RecvName1", "RecvType1", "RecvName2", "RecvType2", "RecvName3", "RecvType3", "RecvName4",
                                "RecvType4", "RecvName5", "RecvType5"})
    row.emplace_back(slot, text(kEmptySlot));
  for (std::string_view day : {"DutyTimeMon", "DutyTimeTue", "DutyTimeWed", "DutyTimeThu", "DutyTimeFri"})
    row.emplace_back(day, number(kWorkingDayHours));
  const std::pair<std::string_view, Value> rest[] = {
      {"DutyTimeSat", number(0)},
      {"DutyTimeSun", number(0)},
      {"Enabled", number(kBitTrue)},
      {"CaseSensitive", number(kBitFalse)},
      {"Correlation", number(kBitFalse)},
      {"HoldTimer", number(10)},
      {"PriorityUp", text("5 - Normal")},
      {"PrioritySearchUp", text("=")},
      {"MessageUp", text("Any String Valid")},
      {"SendMessFirstDown", number(kBitFalse)},
      {"RemindOnce", number(kBitFalse)},
      {"RemindTimer", number(30)},
      {"SendMessWhenUp", number(kBitFalse)},
      {"SendMessWhenExp", number(kBitTrue)},
      {"EscalateWhenExp", number(kBitFalse)},
      {"SendUpNotInQueue", number(kBitFalse)},
      {"NewPriority", text("1 - Critical")},
      {"NewNodeName", text("Free Text...")},
      {"NewMessage", text("$M")},
      {"SkipDupEvent", number(kBitTrue)},
      {"CriteriaDupEvent", text("Whole String Equal")},
  };
  for (const auto& column : rest) row.push_back(column);
  return row;
}

Result<void> deleteGroupRows(Db& db, BoundTable& groups, const QString& name) {
  Transaction tx = TRY(Transaction::begin(db));
  TRY(groups.deleteCurrent());
  Recordset duty = TRY(Recordset::open(db, "SuppGrp_Jour", LockMode::Optimistic));
  const std::string wanted = toStdString(name);
  for (; !duty.eof(); duty.moveNext()) {
    const Value group = TRY(duty.value("SupportGroup"));
    const auto* s = std::get_if<std::string>(&group);
    if (s != nullptr && *s == wanted) TRY(duty.deleteCurrent());
  }
  return tx.commit();
}

// ---- The queue files ----

Result<void> RemoveSuppGrpQueueLines(const QString& folder, const QString& fileName, const QString& group) {
  const std::string name = toStdString(group);
  QueueFile file = queueFile(folder, fileName);
  Result<void> updated =
      file.update(
          [&name](std::vector<std::string> lines) {
            std::vector<std::string> kept;
            for (std::string& line : lines) {
              const auto first = firstField(line);
              if (first && *first != name) kept.push_back(std::move(line));
            }
            return kept;
          },
          WhenEmpty::KeepFile, WhenMissing::Skip, kQueueBound);
  if (updated.ok()) return updated;
  // The queue layer refuses what lies in the file's place in its own words: said as the server says it.
  if (const auto read = file.readLinesWithin(kQueueBound); read.ok() && !read->refused.empty())
    return notTheServersFile(file, read->refused);
  return updated;
}

QString timeOfDayText(const QString& field) {
  const QString trimmed = field.trimmed();
  if (const auto t = parseDateTime(toStdString(trimmed)))
    return QStringLiteral("%1:%2:%3")
        .arg(t->hour, 2, 10, QChar(u'0'))
        .arg(t->minute, 2, 10, QChar(u'0'))
        .arg(t->second, 2, 10, QChar(u'0'));
  // The desktop's own forms: a time of day with or without seconds, in 24 hours or with AM and PM.
  static const QRegularExpression time(QStringLiteral(R"((?<!\d)(\d{1,2}):(\d{2})(?::(\d{2}))?(?:\s*([AaPp])\.?[Mm]\.?)?)"));
  if (const QRegularExpressionMatch m = time.match(trimmed); m.hasMatch()) {
    int hour = m.captured(1).toInt();
    const int minute = m.captured(2).toInt(), second = m.captured(3).toInt();
    const QString half = m.captured(4).toUpper();
    if (!half.isEmpty() && hour >= 1 && hour <= 12) hour = hour % 12 + (half == u"P" ? 12 : 0);
    if (hour <= 23 && minute <= 59 && second <= 59)
      return QStringLiteral("%1:%2:%3")
          .arg(hour, 2, 10, QChar(u'0'))
          .arg(minute, 2, 10, QChar(u'0'))
          .arg(second, 2, 10, QChar(u'0'));
  }
  // A date alone is midnight.
  static const QRegularExpression date(QStringLiteral(R"(^\d{1,4}[-/.]\d{1,2}[-/.]\d{1,4}$)"));
  if (date.match(trimmed).hasMatch()) return QStringLiteral("00:00:00");
  return field;
}

Result<QList<QueueRow>> holdQueueRows(const QString& folder, const QString& group) {
  const auto lines = TRY(groupLines(folder, QString::fromLatin1(kHoldQueueName), group, kHoldQueueTabs));
  QList<QueueRow> rows;
  for (const auto& [f, rest] : lines)
    rows.append({timeOfDayText(fromFile(f[1])), fromFile(f[3]), fromFile(f[4]), fromFile(f[5])});
  return rows;
}

Result<QList<QueueRow>> reqAckRows(const QString& folder, const QString& group) {
  const auto lines = TRY(groupLines(folder, QString::fromLatin1(kReqAckName), group, kReqAckTabs));
  QList<QueueRow> rows;
  for (const auto& [f, rest] : lines)
    rows.append({fromFile(f[1]), timeOfDayText(fromFile(f[2])), fromFile(f[3]), fromFile(rest)});
  return rows;
}

}  // namespace kestrova
