// The rows of a log view for its grid: a table model over a LogQuery that knows how many rows pass the
// filter and holds only a window of them, read a page at a time by key as the grid asks for them: on
// from the row before or after the window, from either end, or from the key of a page's first row
// once it is known. Those reads are seeks along the sort key's index and run on the window's thread
// within a budget of the database's steps; a read that needs more (a filter whose rows lie far apart),
// and a jump into the middle (the scroll bar dragged), whose first row the database finds by counting
// along the index, run off the thread: the rows show when they are there, the latest place asked for
// wins. A new filter runs its count and first page off the thread too, the rows of the last run shown
// meanwhile; a new sort orders the rows of the last run. Rows far from the grid are dropped and read
// again when it comes back; nothing of the table is copied beyond the window.
#pragma once

#include <QAbstractTableModel>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "console/core/step_job.h"
#include "console/logs/log_query.h"

namespace kestrova {

class LogTableModel final : public QAbstractTableModel {
  Q_OBJECT
 public:
  static constexpr int kPageRows = 200;
  // The rows the model keeps at most: ten pages.
  static constexpr int kWindowRows = 10 * kPageRows;
  // The database's steps, in thousands, a read on the window's thread may take: a page read by key
  // takes a few dozen; one that would take more goes on off the thread.
  static constexpr long kReadStepBudget = 2000;

  // Which rows a run off the window's thread shows: the table's rows counted afresh (a refill by the
  // filters), or those of the last run (a sort orders the rows the grid has).
  enum class Rows { Fresh, Same };

  LogTableModel(Db& db, const LogViewDef& view, QObject* parent = nullptr);
  ~LogTableModel() override;

  const LogViewDef& view() const { return view_; }

  // Runs the query anew on the window's thread (a load): the table's count and newest rowid (`known`
  // when the caller has just read them), which bound the rows to those counted, the count of the rows
  // passing a filter, and the first page. On failure the model holds no rows and the error is
  // returned. The first run also gives the grid its column titles. A run off the thread ends unheard.
  Result<void> run(const LogFilter& filter, const LogSort& sort, const QString& dateFormat,
                   std::optional<LogCounts> known = std::nullopt);
  // Runs the query anew off the window's thread; the model shows the rows of the last run until the
  // new ones are there, then runEnded. A run started meanwhile takes the place of this one.
  void start(const LogFilter& filter, const LogSort& sort, const QString& dateFormat, Rows rows);
  // The rows of the last run in another order: the first page read at once where that is a seek
  // (within the budget), else as start() with the same rows.
  Result<void> sortRows(const LogSort& sort);
  // A run off the thread is under way.
  bool running() const { return runRead_ != nullptr; }
  // Ends the run under way unheard; the model keeps the rows it shows.
  void abandon();
  // Down to the header row: no rows until the next run.
  void clear();
  // The header's sort mark (-1 for none).
  void setMarkedColumn(int column);
  int markedColumn() const { return marked_; }
  // Rows passing the filter of the last run (fewer once reading found rows deleted since).
  std::int64_t matchingRows() const { return rowCount_; }
  // The text of a cell: empty outside the rows, and while its page is being read off the thread (it
  // is read when the window does not hold it).
  QString cell(int row, int column) const;
  // Whether the window holds the row now.
  bool holds(int row) const;
  // The rows held now, how many reads have given rows since the last run, and the database's steps (in
  // thousands) of the last read on the window's thread.
  int residentRows() const { return static_cast<int>(window_.size()); }
  int pageReads() const { return pageReads_; }
  long lastReadSteps() const { return steps_.last; }
  // A page is being read off the thread for the grid.
  bool readingPage() const { return pageRead_ != nullptr; }
  // What the last run asked for, for a query of its own (the exports): filter, sort, date format and
  // the newest rowid counted.
  const LogFilter& filter() const { return filter_; }
  using QAbstractTableModel::sort;  // the views' own sorting is sortRows()
  const LogSort& sort() const { return sort_; }
  const QString& dateFormat() const { return dateFormat_; }
  std::optional<std::int64_t> rowidBound() const { return rowidBound_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // Looks among the rows held only: a letter typed into the grid jumps among the rows at hand, and
  // nothing that searches reads the log.
  QModelIndexList match(const QModelIndex& start, int role, const QVariant& value, int hits,
                        Qt::MatchFlags flags) const override;

 signals:
  // A page could not be read while the grid scrolled; no further pages are read until the next run.
  void fetchFailed(const QString& description);
  // A run off the thread has ended: its rows shown, or (`ok` false) none, after `description`.
  void runEnded(bool ok, const QString& description);

 private:
  // The steps of the reads on the window's thread, counted by the database's progress calls.
  struct Steps {
    long now{};
    long last{};
    bool spent{};
  };
  class Budget;

  const LogGridRow* rowAt(int row) const;
  void fetch(int row);
  Result<bool> load(int row);
  Result<bool> extendForward(int row);
  Result<bool> extendBackward(int row);
  Result<bool> jump(int row);
  void requestPage(int row);
  StepJob<> awaitPage();
  StepJob<> awaitRun(int seq);
  void endRun();
  void takePage();
  void install(std::optional<LogRows> rows, const LogFilter& filter, const LogSort& sort, const QString& dateFormat);
  void retire(std::unique_ptr<LogRowsRead> read);
  void stopReads();
  void trim(bool keepEnd);
  void rememberPageStart(int first, const LogGridRow& row);
  // Rows [first, first + count) were found not to be there (deleted since the count): removed from the
  // model once the grid is no longer painting.
  void dropRowsLater(int first, int count);
  void applyDrops();
  void failLater(const QString& description);

  Db& db_;
  const LogViewDef& view_;
  std::unique_ptr<LogQuery> query_;
  LogFilter filter_{};
  LogSort sort_{kLoadSort};
  QString dateFormat_;
  LogCounts counts_;                      // the table's rows the last run counted
  std::optional<std::int64_t> rowidBound_;
  int rowCount_{};
  // The window: rows [first_, first_ + window_.size()) of the order, read by key.
  std::deque<LogGridRow> window_;
  int first_{};
  std::map<int, LogRowKey> pageStarts_;    // where pages reached by a jump begin (a few)
  std::vector<std::pair<int, int>> drops_;  // (first, count) waiting for applyDrops
  int run_{};                               // counts runs, so drops of an older run are forgotten
  int pageReads_{};
  bool failed_{};
  int marked_{-1};
  bool titled_{};
  bool functions_{};  // the SQL functions are registered on the connection
  Steps steps_;
  // Off the thread: the run under way, the page being read (from place pendingFirst_), and reads
  // stopped but not yet ended, which nobody waits for until the model goes.
  std::unique_ptr<LogRowsRead> runRead_;
  LogRowsOrder runOrder_;  // what the run under way reads
  StepJob<> runJob_;
  int runSeq_{};  // counts the runs started and abandoned, so the end of an abandoned one is not heard
  std::unique_ptr<LogRowsRead> pageRead_;
  StepJob<> pageJob_;
  int pendingFirst_{};
  std::vector<std::unique_ptr<LogRowsRead>> retired_;
};

}  // namespace kestrova
