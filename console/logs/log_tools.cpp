#include "console/logs/log_tools.h"

#include <optional>
#include <string>

#include "console/core/console.h"
#include "console/core/edit_state.h"
#include "console/core/qtext.h"
#include "console/core/stepper.h"
#include "console/core/text_export.h"
#include "db/errors.h"
#include "db/schema.h"

namespace kestrova {
namespace {

// The table columns of the export of all entries, in the order of its fields; the second is the time.
struct AllEntryColumns {
  std::array<const char*, kLogColumns> names;
};
const AllEntryColumns& allEntryColumns(LogKind kind) {
  static const AllEntryColumns kEvent{{"Index", "DateAndTime", "Priority", "NodeName", "Message", "EventSource"}};
  static const AllEntryColumns kAlarm{{"Index", "DateAndTime", "Receiver", "Message", "SendStatus", "SendStatusInt"}};
  static const AllEntryColumns kAction{{"Indexx", "DateAndTime", "AlarmID", "Receiver", "AckStatus", "AckInfo"}};
  switch (kind) {
    case LogKind::Event: return kEvent;
    case LogKind::Alarm: return kAlarm;
    case LogKind::Action: return kAction;
  }
  return kEvent;
}

QString valueText(const Value& v) {
  if (const auto* n = std::get_if<std::int64_t>(&v)) return QString::number(*n);
  if (const auto* t = std::get_if<std::string>(&v)) return toQString(*t);
  return {};
}

}  // namespace

const LogToolTexts& logToolTexts(LogKind kind) {
  static const LogToolTexts kEvent{"Event.txt", "LogIndexEvent", "Are you sure you want to clear the Event Log?",
                                   "Error when clearing the Event Log.", "Module: frmLogFilesEvent2_cmdClearLog_Click",
                                   {"Index", "Time", "Severity", "Source", "Message", "Event Source"}};
  static const LogToolTexts kAlarm{"Alarm.txt", "LogIndexAlarm", "Are you sure you want to clear the Alarm Log?",
                                   "Error when clearing the Alarm Log.", "Module: frmLogFilesAlarm2_cmdClearLog_Click",
                                   {"Index", "Time", "Receiver", "Message", "Send Status Text", "Send Status Code"}};
  static const LogToolTexts kAction{"ReqAck.txt", "LogIndexReqAck", "Are you sure you want to clear the Action Log?",
                                    "Error when clearing the Acknowledge Log.", "Module: frmLogFilesAction2_cmdClearLog_Click",
                                    {"Index", "Time", "Alarm ID", "Receiver", "Status", "Information"}};
  switch (kind) {
    case LogKind::Event: return kEvent;
    case LogKind::Alarm: return kAlarm;
    case LogKind::Action: return kAction;
  }
  return kEvent;
}

Result<std::vector<QByteArray>> readAllEntryLines(Db& db, const LogViewDef& view, const QString& dateFormat) {
  const AllEntryColumns& cols = allEntryColumns(view.kind);
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < cols.names.size(); ++i) sql += (i > 0 ? ", " : "") + quoteIdentifier(cols.names[i]);
  sql += " FROM " + quoteIdentifier(view.table);
  Stmt stmt = TRY(db.prepare(sql));
  const std::string format = toStdString(dateFormat);
  std::vector<QByteArray> lines;
  while (TRY(stmt.step())) {
    QStringList fields;
    for (int i = 0; i < kLogColumns; ++i) {
      const Value v = stmt.column(i);
      if (i == 1) {
        const auto* t = std::get_if<std::string>(&v);
        fields << (t != nullptr ? toQString(logTimeText(*t, format)) : valueText(v));
      } else {
        fields << valueText(v);
      }
    }
    QString line = fields.join(u'\t');
    line.replace(u'\r', u' ').replace(u'\n', u' ');
    lines.push_back((line + QStringLiteral("\r\n")).toUtf8());
  }
  return lines;
}

QByteArray filteredEntryLine(const LogGridRow& row) {
  QStringList fields{row.cells[kLogColumns - 1]};
  for (int i = 0; i < kLogColumns - 1; ++i) fields << row.cells[static_cast<std::size_t>(i)];
  return tabLine(fields);
}

Result<void> clearLog(Db& db, const LogViewDef& view) {
  Transaction tx = TRY(Transaction::begin(db));
  TRY(db.exec("DELETE FROM " + quoteIdentifier(view.table)));
  Stmt reset = TRY(db.prepare("UPDATE Settings_General SET " + quoteIdentifier(logToolTexts(view.kind).dayCounter) +
                              " = 1 WHERE rowid = (SELECT MIN(rowid) FROM Settings_General)"));
  TRY(reset.run());
  if (db.changes() != 1) return makeError(kErrDatabase, "Settings_General holds no row");
  return tx.commit();
}

void runPacedExport(Console& c, Stepper& stepper, const QString& path, const QStringList& header,
                    std::vector<QByteArray> lines, std::chrono::milliseconds closingWait,
                    std::function<void(const Result<void>&)> done) {
  struct Run {
    TextExportFile file;
    std::vector<QByteArray> lines;
    std::size_t next{};
    bool closed{};
  };
  auto run = std::make_shared<Run>(Run{TextExportFile(path), std::move(lines)});
  const auto fail = [done](const Result<void>& r) {
    done(r);
    return std::optional<std::chrono::milliseconds>{};
  };
  if (auto opened = run->file.open(); !opened.ok()) {
    done(opened);
    return;
  }
  if (auto written = run->file.write(tabLine(header)); !written.ok()) {
    done(written);
    return;
  }
  stepper.start([&c, run, closingWait, done, fail]() -> std::optional<std::chrono::milliseconds> {
    if (run->closed) {
      done(Result<void>{});
      return std::nullopt;
    }
    int inRun = 0;
    while (run->next < run->lines.size() && inRun < kExportRun) {
      if (auto w = run->file.write(run->lines[run->next]); !w.ok()) return fail(w);
      ++run->next;
      ++inRun;
    }
    if (inRun == kExportRun) return realDelay(c, kExportPause);
    if (auto committed = run->file.commit(); !committed.ok()) return fail(committed);
    run->closed = true;
    if (closingWait.count() > 0) return realDelay(c, closingWait);
    done(Result<void>{});
    return std::nullopt;
  });
}

}  // namespace kestrova
