// What the tests of ended jobs share: a pause started now, waited out on the event loop. A wake-up of
// a job that was due before it has come by the time it ends, so a step that did not come by then
// never comes.
#pragma once

#include <QTest>
#include <chrono>

#include "console/core/step_job.h"
#include "support/qt_wait.h"

namespace kestrova {

// Runs a job that pauses for `pause` and waits for its end; false when it did not end in time.
inline bool waitOutALaterPause(std::chrono::milliseconds pause) {
  bool ended = false;
  auto later = [](std::chrono::milliseconds d, bool& flag) -> StepJob<> {
    co_await pauseFor(d);
    flag = true;
  };
  StepJob<> job = later(pause, ended);
  job.start();
  return QTest::qWaitFor([&] { return ended; }, kWaitMs);
}

}  // namespace kestrova
