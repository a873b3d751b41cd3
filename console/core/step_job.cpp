#include "console/core/step_job.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace kestrova::detail {

StepJobPromiseBase::StepJobPromiseBase() = default;

StepJobPromiseBase::~StepJobPromiseBase() = default;

void StepJobPromiseBase::resumeAfter(std::chrono::milliseconds delay, std::coroutine_handle<> self) {
  self_ = self;
  if (!timer_) {
    timer_ = std::make_unique<QTimer>();
    timer_->setSingleShot(true);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { self_.resume(); });
  }
  timer_->start(delay);
}

void StepJobPromiseBase::resumeWhenDone(const QFuture<void>& work, std::coroutine_handle<> self) {
  self_ = self;
  if (!watcher_) {
    watcher_ = std::make_unique<QFutureWatcher<void>>();
    QObject::connect(watcher_.get(), &QFutureWatcherBase::finished, [this] { self_.resume(); });
  }
  watcher_->setFuture(work);
}

}  // namespace kestrova::detail

namespace kestrova {
namespace {

// The threads of the console's work off the window's thread. Not the shared pool, whose size is the
// number of cores: an export that paces itself for a minute and two statistics reads would hold every
// thread of a small machine, and the service dialog's next step would wait for them. Here each piece
// of work has a thread at once.
struct WorkThreads final : QThreadPool {
  WorkThreads() { setMaxThreadCount(64); }
};
QThreadPool& workThreads() {
  static WorkThreads pool;
  return pool;
}

}  // namespace

QFuture<void> startOffThread(std::function<void()> work) { return QtConcurrent::run(&workThreads(), std::move(work)); }

}  // namespace kestrova
