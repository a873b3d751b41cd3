#include "console/groups/duty_journal.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "console/core/qtext.h"
#include "db/database.h"
#include "db/journal_text.h"
#include "db/recordset.h"

namespace kestrova {
namespace {

constexpr const char* kTable = "SuppGrp_Jour";

std::chrono::year_month_day civil(QDate day) {
  return std::chrono::year_month_day{std::chrono::year{day.year()}, std::chrono::month{static_cast<unsigned>(day.month())},
                                     std::chrono::day{static_cast<unsigned>(day.day())}};
}

QString text(Recordset& rs, std::string_view column, Result<void>& failed) {
  auto t = rs.text(column);
  if (!t.ok()) {
    failed = t.error();
    return {};
  }
  return toQString(*t);
}

// The time text of a stored Time: "HH:MM" when it reads as a time, else as stored.
QString listTime(const QString& stored) {
  const auto t = journalTime(toStdString(stored));
  return t ? toQString(journalTimeText(t->hour, t->minute)) : stored;
}

QString quoted(const QString& field, QChar separator) {
  if (!field.contains(separator) && !field.contains(u'"') && !field.contains(u'\r') && !field.contains(u'\n'))
    return field;
  QString out = field;
  out.replace(u'"', QStringLiteral("\"\""));
  return u'"' + out + u'"';
}

}  // namespace

std::int32_t jourSortKey(std::optional<QDate> day, std::optional<int> hour) {
  if (!day || !day->isValid()) return std::numeric_limits<std::int32_t>::min();
  const auto days = std::chrono::sys_days(civil(*day)).time_since_epoch().count();
  return static_cast<std::int32_t>(days * 24 + (hour ? *hour : 0));
}

std::optional<QDate> readJourDate(const QString& text, const QString& dateFormat) {
  const auto d = journalDate(toStdString(text), toStdString(dateFormat));
  if (!d) return std::nullopt;
  return QDate(static_cast<int>(d->year()), static_cast<int>(static_cast<unsigned>(d->month())),
               static_cast<int>(static_cast<unsigned>(d->day())));
}

QString jourDateText(QDate day, const QString& dateFormat) {
  return toQString(journalDateText(civil(day), toStdString(dateFormat)));
}

std::optional<int> readJourHour(const QString& text) { return journalHour(toStdString(text)); }

Result<std::vector<JourEntry>> loadJourEntries(Db& db, const QString& group, const QString& dateFormat) {
  auto rs = TRY(Recordset::open(db, kTable, LockMode::ReadOnly));
  std::vector<JourEntry> out;
  Result<void> failed;
  for (rs.moveFirst(); !rs.eof() && static_cast<int>(out.size()) < kJourEntryMax; rs.moveNext()) {
    if (text(rs, "SupportGroup", failed) != group) continue;
    const QString storedDate = text(rs, "Date", failed), storedTime = text(rs, "Time", failed);
    const auto day = readJourDate(storedDate, dateFormat);
    const auto hour = readJourHour(storedTime);
    out.push_back({day ? jourDateText(*day, dateFormat) : storedDate, listTime(storedTime), text(rs, "RecvName1", failed),
                   text(rs, "RecvType1", failed), jourSortKey(day, hour)});
    if (!failed.ok()) return failed.error();
  }
  if (!failed.ok()) return failed.error();
  return out;
}

// ---- Adding ----

SeriesCheck checkSeries(bool repeat, const QString& countText, const QString& intervalText) {
  SeriesCheck out;
  if (!repeat) {
    out.count = 1;
    out.interval = 0;
    return out;
  }
  bool ok = false;
  const int count = countText.trimmed().toInt(&ok);
  if (!ok || count < kJourRepeatMin || count > kJourRepeatMax) {
    out.refusal = QStringLiteral("The number of entries must be a whole number from %1 to %2.")
                      .arg(kJourRepeatMin)
                      .arg(kJourRepeatMax);
    return out;
  }
  const int interval = intervalText.trimmed().toInt(&ok);
  if (!ok || interval < kJourIntervalMin || interval > kJourIntervalMax) {
    out.refusal = QStringLiteral("The interval must be a whole number of days from %1 to %2.")
                      .arg(kJourIntervalMin)
                      .arg(kJourIntervalMax);
    return out;
  }
  out.count = count;
  out.interval = interval;
  return out;
}

QString clampRepeatText(const QString& text) {
  bool ok = false;
  const double n = text.trimmed().toDouble(&ok);
  if (!ok) return text;
  if (n < kJourRepeatMin) return QString::number(kJourRepeatMin);
  if (n > kJourRepeatMax) return QString::number(kJourRepeatMax);
  return text;
}

Result<int> addJourEntries(Db& db, const JourSeries& series, const std::vector<JourEntry>& loaded,
                           const QString& dateFormat) {
  auto tx = TRY(Transaction::begin(db));
  int written = 0;
  for (int i = 0; i < series.count; ++i) {
    const QDate day = series.firstDay.addDays(static_cast<qint64>(i) * series.intervalDays);
    const QString date = jourDateText(day, dateFormat);
    const bool clash = std::any_of(loaded.begin(), loaded.end(),
                                   [&](const JourEntry& e) { return e.date == date && e.time == series.time; });
    if (clash) continue;
    TRY(appendRow(db, kTable,
                  {{"Date", Value{toStdString(date)}},
                   {"Time", Value{toStdString(series.time)}},
                   {"SupportGroup", Value{toStdString(series.group)}},
                   {"RecvName1", Value{toStdString(series.name)}},
                   {"RecvType1", Value{toStdString(series.type)}}}));
    ++written;
  }
  TRY(tx.commit());
  return written;
}

// ---- Editing and deleting ----

Result<bool> editJourEntry(Db& db, const DutyEntry& entry, QDate day, const QString& time, const QString& name,
                           const QString& type, const QString& dateFormat) {
  auto rs = TRY(Recordset::open(db, kTable, LockMode::Optimistic));
  for (rs.moveFirst(); !rs.eof(); rs.moveNext()) {
    bool anyNull = false;
    for (const char* column : {"Date", "Time", "SupportGroup", "RecvName1", "RecvType1"})
      anyNull = anyNull || TRY(rs.isNull(column));
    if (anyNull) continue;
    if (readJourDate(toQString(TRY(rs.text("Date"))), dateFormat) != entry.date) continue;
    if (readJourHour(toQString(TRY(rs.text("Time")))) != entry.hour) continue;
    if (toQString(TRY(rs.text("SupportGroup"))) != entry.group || toQString(TRY(rs.text("RecvName1"))) != entry.receiverName ||
        toQString(TRY(rs.text("RecvType1"))) != entry.receiverType)
      continue;
    TRY(rs.setText("Date", toStdString(jourDateText(day, dateFormat))));
    TRY(rs.setText("Time", toStdString(time)));
    TRY(rs.setText("SupportGroup", toStdString(entry.group)));
    TRY(rs.setText("RecvName1", toStdString(name)));
    TRY(rs.setText("RecvType1", toStdString(type)));
    TRY(rs.update());
    return true;
  }
  return false;
}

// Deletes, in one transaction, every row `match` accepts.
template <typename Match>
Result<int> deleteRows(Db& db, Match match) {
  auto tx = TRY(Transaction::begin(db));
  auto rs = TRY(Recordset::open(db, kTable, LockMode::Optimistic));
  int deleted = 0;
  for (rs.moveFirst(); !rs.eof(); rs.moveNext()) {
    if (!TRY(match(rs))) continue;
    TRY(rs.deleteCurrent());
    ++deleted;
  }
  TRY(tx.commit());
  return deleted;
}

Result<int> deleteJourEntry(Db& db, const QString& group, const JourEntry& entry, const QString& dateFormat) {
  const auto day = readJourDate(entry.date, dateFormat);
  return deleteRows(db, [&](Recordset& rs) -> Result<bool> {
    if (toQString(TRY(rs.text("SupportGroup"))) != group || toQString(TRY(rs.text("RecvName1"))) != entry.name)
      return false;
    const QString storedDate = toQString(TRY(rs.text("Date")));
    const bool sameDay = day ? readJourDate(storedDate, dateFormat) == day : storedDate == entry.date;
    return sameDay && listTime(toQString(TRY(rs.text("Time")))) == entry.time;
  });
}

Result<int> deleteJourReceiver(Db& db, const QString& name) {
  return deleteRows(db, [&](Recordset& rs) -> Result<bool> { return toQString(TRY(rs.text("RecvName1"))) == name; });
}

Result<int> deleteAllJour(Db& db) {
  return deleteRows(db, [](Recordset&) -> Result<bool> { return true; });
}

// ---- Copy and export ----

QString jourClipText(const std::vector<JourEntry>& rows) {
  QStringList lines;
  for (const JourEntry& e : rows)
    lines << QStringList{e.date, e.time, e.name, e.type, QString::number(e.sortKey)}.join(u'\t');
  return lines.join(u'\r');
}

std::optional<JourSeparator> jourExportSeparator(const QString& path) { return textExportSeparator(path); }

QByteArray jourExportText(const std::vector<JourEntry>& rows, JourSeparator separator) {
  const QChar sep = separator == JourSeparator::Tab ? QChar(u'\t') : QChar(u',');
  const auto line = [&](const QStringList& fields) {
    QStringList out;
    for (const QString& f : fields) out << quoted(f, sep);
    return out.join(sep) + QStringLiteral("\r\n");
  };
  QString all = line({QStringLiteral("Date"), QStringLiteral("Time"), QStringLiteral("Receiver No 1"), QStringLiteral("Type")});
  for (const JourEntry& e : rows) all += line({e.date, e.time, e.name, e.type});
  return all.toUtf8();
}

Result<void> writeJourExport(const QString& path, const std::vector<JourEntry>& rows, JourSeparator separator) {
  return writeTextExport(path, jourExportText(rows, separator));
}

// ---- The list ----

int JourListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int JourListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kJourColumns; }

QString JourListModel::cell(int r, int column) const {
  const JourEntry* e = row(r);
  if (e == nullptr) return {};
  switch (column) {
    case 0: return e->date;
    case 1: return e->time;
    case 2: return e->name;
    case 3: return e->type;
    case kJourKeyColumn: return QString::number(e->sortKey);
  }
  return {};
}

QVariant JourListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  return cell(index.row(), index.column());
}

QVariant JourListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Vertical) return section + 1;
  static const char* const kHeaders[kJourColumns] = {"Date", "Time", "Receiver No 1", "Type", " "};
  return section >= 0 && section < kJourColumns ? QString::fromLatin1(kHeaders[section]) : QVariant();
}

const JourEntry* JourListModel::row(int r) const {
  return r >= 0 && r < static_cast<int>(rows_.size()) ? &rows_[static_cast<std::size_t>(r)] : nullptr;
}

void JourListModel::setEntries(std::vector<JourEntry> entries) {
  beginResetModel();
  rows_ = std::move(entries);
  std::stable_sort(rows_.begin(), rows_.end(), [](const JourEntry& a, const JourEntry& b) { return a.sortKey < b.sortKey; });
  endResetModel();
}

void JourListModel::sortByColumn(int column) {
  if (column < 0 || column >= kJourColumns) return;
  emit layoutAboutToBeChanged();
  if (column == 0 || column == kJourKeyColumn) {
    std::stable_sort(rows_.begin(), rows_.end(), [](const JourEntry& a, const JourEntry& b) { return a.sortKey < b.sortKey; });
  } else {
    std::vector<std::pair<QString, JourEntry>> keyed;
    for (int r = 0; r < static_cast<int>(rows_.size()); ++r) keyed.emplace_back(cell(r, column), rows_[static_cast<std::size_t>(r)]);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      return a.first.compare(b.first, Qt::CaseInsensitive) < 0;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) rows_[i] = std::move(keyed[i].second);
  }
  emit layoutChanged();
}

}  // namespace kestrova
