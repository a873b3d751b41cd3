// The two exports of a log view as its window runs them: the save dialog with the view's file name and
// the txt rule, the rows written by LogExport (log_export.h) on a thread of the pool while the window
// stays free, a progress box (shown once an export lasts beyond a moment) whose Cancel ends the export
// and leaves no file, and the end: a failed export reported, a cancelled one silent. The log view owns
// one and says what to export.
#pragma once

#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

#include "console/core/step_job.h"
#include "console/logs/log_export.h"
#include "console/logs/log_views.h"

class QProgressDialog;
class QWidget;

namespace kestrova {

class Console;

class LogViewExport {
 public:
  // The exports of `view`, their progress box a child of `owner`.
  LogViewExport(Console& c, const LogViewDef& view, QWidget& owner);
  LogViewExport(const LogViewExport&) = delete;
  LogViewExport& operator=(const LogViewExport&) = delete;
  // A running export is cancelled (its file dropped) and waited for.
  ~LogViewExport();

  // Asks for the file, then writes the rows `order` names off the window's thread; nothing while an
  // export runs, or when the dialog is cancelled or its name refused (after its message).
  void start(LogExportOrder order);
  bool running() const { return export_ != nullptr; }
  // Ends a running export at its next row (its file dropped); running() until it has.
  void cancel();
  // The export running now (nullptr for none).
  const LogExport* current() const { return export_.get(); }

  // Called on the window's thread when an export has written its whole file.
  std::function<void(ExportRows)> written;

  // The progress of a running export (rows written of the rows to write) and its Cancel button.
  QProgressDialog* progress{};

 private:
  QString chooseFile();
  StepJob<> writeRows(LogExportOrder order);
  void ended(const Result<void>& done);
  void showProgress();
  void drop();

  Console& c_;
  const LogViewDef& view_;
  QWidget& owner_;
  std::unique_ptr<LogExport> export_;
  StepJob<> job_;  // the export's rows, written on the pool; ends before export_ goes
  ExportRows rows_{ExportRows::All};
  QString path_;
  QTimer tick_;  // shows the progress of a running export
};

}  // namespace kestrova
