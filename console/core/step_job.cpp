#include "console/core/step_job.h"

#include <QFutureWatcher>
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

QFuture<void> startOffThread(std::function<void()> work) { return QtConcurrent::run(std::move(work)); }

}  // namespace kestrova
