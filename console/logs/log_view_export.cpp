#include "console/logs/log_view_export.h"

#include <QProgressDialog>
#include <algorithm>

#include "console/core/console.h"
#include "console/core/qtext.h"
#include "console/core/text_export.h"
#include "console/logs/log_tools.h"

namespace kestrova {
namespace {

// How often the progress of a running export is shown, and how long an export runs before its
// progress box shows.
constexpr int kProgressMs = 100;
constexpr int kBoxAfterMs = 300;

QString exportFailure(const QString& path, const std::string& description) {
  return QStringLiteral("The log could not be exported to\n%1\n\n%2").arg(path, toQString(description));
}

}  // namespace

LogViewExport::LogViewExport(Console& c, const LogViewDef& view, QWidget& owner) : c_(c), view_(view), owner_(owner) {
  tick_.setInterval(kProgressMs);
  QObject::connect(&tick_, &QTimer::timeout, [this] { showProgress(); });
}

// The rows' work is told to stop and waited for by its job.
LogViewExport::~LogViewExport() {
  if (export_ != nullptr) export_->cancel();
  job_.reset();
}

// The save dialog with the view's file name; empty when cancelled or refused (after its message).
QString LogViewExport::chooseFile() {
  const LogToolTexts& texts = logToolTexts(view_.kind);
  const QString path = c_.dialogs.saveFileName(QStringLiteral("Save As"), QString::fromLatin1(texts.offeredFile),
                                               QString::fromLatin1(kExportFilter));
  if (path.isEmpty()) return {};
  if (textExportSeparator(path) != TextSeparator::Tab) {
    c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle, QString::fromLatin1(kOnlyTxt));
    return {};
  }
  return path;
}

// The file is made and the rows written on the export's own thread (a target that cannot be written is
// reported before a row is read). A failed export is reported: one that ends silently must have
// written its file.
void LogViewExport::start(LogExportOrder order) {
  if (running()) return;
  const QString path = chooseFile();
  if (path.isEmpty()) return;
  export_ = std::make_unique<LogExport>(path, view_);
  rows_ = order.rows;
  path_ = path;
  job_ = writeRows(std::move(order));
  job_.start();
  if (progress == nullptr) {
    progress = new QProgressDialog(&owner_);
    progress->setObjectName(QStringLiteral("exportProgress"));
    progress->setWindowTitle(QString::fromLatin1(kConsoleTitle));
    progress->setWindowModality(Qt::NonModal);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(kBoxAfterMs);
    QObject::connect(progress, &QProgressDialog::canceled, [this] { cancel(); });
  }
  progress->reset();
  progress->setLabelText(QStringLiteral("Exporting to %1 ...").arg(path));
  progress->setRange(0, 0);
  progress->setValue(0);
  tick_.start();
}

// The rows, written on the pool while the window stays free; the end as the export's result says.
StepJob<> LogViewExport::writeRows(LogExportOrder order) {
  auto rows = [running = export_.get(), database = c_.db.file(), order = std::move(order), time = c_.stepTime] {
    return running->run(database, order, time);
  };
  const Result<void> done = co_await offThread(std::move(rows));
  ended(done);
}

void LogViewExport::cancel() {
  if (export_ != nullptr) export_->cancel();
}

// The rows written of the rows to write, once they are counted.
void LogViewExport::showProgress() {
  if (export_ == nullptr) return;
  const std::int64_t total = export_->total(), done = export_->written();
  if (total <= 0) return;
  // The bar counts in thousandths, so a total beyond the range of an int still fits.
  progress->setRange(0, 1000);
  progress->setLabelText(QStringLiteral("%1 of %2 rows written").arg(done).arg(total));
  progress->setValue(static_cast<int>(std::min<std::int64_t>(1000, done * 1000 / total)));
}

// The export without its job and its progress box.
void LogViewExport::drop() {
  tick_.stop();
  export_.reset();
  if (progress != nullptr) {
    progress->reset();
    progress->hide();
  }
}

// The end of an export: a cancelled one ends silently, a failed one is reported.
void LogViewExport::ended(const Result<void>& done) {
  const bool cancelled = export_->cancelled();
  drop();
  if (cancelled) return;
  if (!done.ok()) {
    c_.dialogs.message(DialogService::Icon::Critical, kConsoleTitle, exportFailure(path_, done.error().description));
    return;
  }
  if (written) written(rows_);
}

}  // namespace kestrova
