// The duty journal's logic without widgets: the entries of one support group as the duty list shows
// them (SuppGrp_Jour walked in stored order, at most 1000, each with its sort key), the model of the
// list, the single or series add with its checks, the rewrite of one entry, the three deletes, and the
// texts of the copy and the export. Dates are written in the console's date format and read back by
// the rule the server's duty-journal step reads them with (db/journal_text.h).
#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QDate>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "console/core/text_export.h"
#include "platform/result.h"

namespace kestrova {

class Db;

inline constexpr int kJourEntryMax = 1000;  // entries loaded for one group
inline constexpr int kJourRepeatMin = 1, kJourRepeatMax = 26;
inline constexpr int kJourIntervalMin = 1, kJourIntervalMax = 99;
inline constexpr int kJourColumns = 5;  // date, time, receiver, type, the hidden sort key
inline constexpr int kJourKeyColumn = 4;

// One entry as the list shows it.
struct JourEntry {
  QString date;  // the stored day in the date format in force; the stored text when it reads as no day
  QString time;  // "HH:MM"; the stored text when it reads as no time
  QString name, type;
  std::int32_t sortKey{};
};

// The entry the entry editor rewrites: its day and hour as read from the list, its group and receiver.
struct DutyEntry {
  QDate date;
  int hour{};
  QString group, receiverName, receiverType;
};

// Orders by day, then hour: a larger key is a later day or hour. A text that reads as no day or hour
// sorts first.
std::int32_t jourSortKey(std::optional<QDate> day, std::optional<int> hour);

// A stored Date read as a day under the date format (the server's rule).
std::optional<QDate> readJourDate(const QString& text, const QString& dateFormat);
// A day written as a Date in the date format.
QString jourDateText(QDate day, const QString& dateFormat);
// The hour of a list's or a row's time text.
std::optional<int> readJourHour(const QString& text);

// The group's entries (SupportGroup equal to `group` exactly), in stored order, at most 1000.
Result<std::vector<JourEntry>> loadJourEntries(Db& db, const QString& group, const QString& dateFormat);

// ---- Adding ----

// What the add writes: `count` entries from `firstDay`, `intervalDays` apart, at `time`.
struct JourSeries {
  QDate firstDay;
  QString time;  // "00:00" .. "23:00"
  int count{1};
  int intervalDays{};
  QString group, name, type;
};
// The repeat count and the interval as typed; nothing and the warning text when one is not a number
// in its range. The interval is checked only for a series.
struct SeriesCheck {
  std::optional<int> count, interval;
  QString refusal;  // empty when both are usable
};
SeriesCheck checkSeries(bool repeat, const QString& countText, const QString& intervalText);
// The count box when it loses the focus: below 1 becomes "1", above 26 "26"; other texts stay.
QString clampRepeatText(const QString& text);
// Appends the series in one transaction, skipping each day whose date and time text an entry of
// `loaded` already has. The number of rows written.
Result<int> addJourEntries(Db& db, const JourSeries& series, const std::vector<JourEntry>& loaded,
                           const QString& dateFormat);

// ---- Editing and deleting ----

// Rewrites the first row equal to the entry (Date read as a day, Time as an hour, group, receiver name
// and type word exactly) with the new day, time and receiver, the Date in the date format. False when
// no row matches (nothing written).
Result<bool> editJourEntry(Db& db, const DutyEntry& entry, QDate day, const QString& time, const QString& name,
                           const QString& type, const QString& dateFormat);
// Delete Selected Entry: every row of the group whose Date reads as the entry's day (the text itself
// when the list's date reads as no day), whose Time as "HH:MM" is the time text and whose receiver name
// is the entry's. The number deleted.
Result<int> deleteJourEntry(Db& db, const QString& group, const JourEntry& entry, const QString& dateFormat);
// Delete Selected Receiver: every row of the receiver name, in every group.
Result<int> deleteJourReceiver(Db& db, const QString& name);
// Delete All Entries.
Result<int> deleteAllJour(Db& db);

// ---- Copy and export ----

// The cells of the rows (all five columns) joined by TAB, the rows by CR.
QString jourClipText(const std::vector<JourEntry>& rows);
// The separator a chosen file name asks for by its last three characters ("txt", "csv", any case).
using JourSeparator = TextSeparator;
std::optional<JourSeparator> jourExportSeparator(const QString& path);
// The export file: the header and one line per row (columns 0 to 3), CR LF, UTF-8; a field holding the
// separator, a quote, CR or LF is quoted with its quotes doubled.
QByteArray jourExportText(const std::vector<JourEntry>& rows, JourSeparator separator);
// Writes it to `path`, replacing a file of that name; the error names what failed.
Result<void> writeJourExport(const QString& path, const std::vector<JourEntry>& rows, JourSeparator separator);

// ---- The list ----

// The duty list grdJourList: a header of "Date", "Time", "Receiver No 1", "Type" and a blank, one row
// per entry in screen order.
class JourListModel final : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // The entries in load order, then sorted by their key.
  void setEntries(std::vector<JourEntry> entries);
  // A header click: "Date" (and the key) by the sort key, the others by their text ignoring letter
  // case; always ascending, stable.
  void sortByColumn(int column);
  const std::vector<JourEntry>& rows() const { return rows_; }
  const JourEntry* row(int r) const;
  QString cell(int r, int column) const;

 private:
  std::vector<JourEntry> rows_;
};

}  // namespace kestrova
