// The window's beat for the tests of the log views at scale: a timer every 50 ms on the window's thread
// and the gaps between two beats, each told apart as the window's own or the machine's by what held the
// window's thread through the gap (support/blocked_sampler.h): running, waiting for a processor, in a
// page fault (the machine's) or in a system call of its own (the window's).
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "support/blocked_sampler.h"

namespace kestrova {

// Resident memory of this process in MB.
inline double residentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Seconds of processor time of the calling thread.
inline double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The beat and the resident memory at each beat. A gap over 150 ms counts as the window's own when the
// window's thread was running or blocked on its own for over 150 ms of it: the gap less the thread's
// run delay (the time it could run but waited for a processor) and less the share of its blocked time
// that the samples found in page faults. A gap that is mostly run delay or page faults says that the
// machine ran the window late, not that the window held itself; such gaps are counted apart and never
// fail a test.
struct Beat {
  using Clock = std::chrono::steady_clock;
  // A late gap: the window's thread through it.
  struct Gap : HeldStretch {
    bool own() const { return length - machines() > std::chrono::milliseconds(150); }
  };
  QTimer timer;
  Clock::time_point last = Clock::now();
  ThreadTimes lastTimes = threadTimes();
  BlockedSampler sampler{currentThreadId()};
  std::vector<Gap> lateGaps;  // over 150 ms
  Clock::duration longest{};
  double highestMb{};

  Beat() {
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const Clock::time_point now = Clock::now();
      const ThreadTimes times = threadTimes();
      const BlockedSampler::Counts blocked = sampler.take();
      longest = std::max(longest, now - last);
      if (now - last > std::chrono::milliseconds(150)) {
        Gap gap;
        gap.length = now - last;
        gap.onCpu = std::chrono::nanoseconds(times.onCpu - lastTimes.onCpu);
        gap.waiting = std::chrono::nanoseconds(times.waiting - lastTimes.waiting);
        gap.blocked = blocked;
        lateGaps.push_back(gap);
      }
      last = now;
      lastTimes = times;
      highestMb = std::max(highestMb, residentMb());
    });
    timer.start();
  }
  // The kernel keeps the run delay of each thread and shows what a blocked thread waits in (they are
  // what tell the window's gaps apart).
  bool measurable() const { return lastTimes.waiting >= 0 && sampler.sampling(); }
  // Late gaps that were the window's own, and those that were the machine's. Ends the beat.
  std::pair<int, int> misses() {
    timer.stop();
    int own = 0, machines = 0;
    for (const Gap& gap : lateGaps) ++(gap.own() ? own : machines);
    return {own, machines};
  }
  qint64 longestMs() const { return std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(); }
  // The counts, and each late gap: its length, the thread's time on a processor and waiting for one,
  // and what the samples of the rest found it blocked in.
  QString report(const char* what) {
    const auto [own, machines] = misses();
    QString out = QString("%1: gaps of the 50 ms beat over 150 ms: %2 the window's, %3 the machine's (longest %4 ms)")
                      .arg(what).arg(own).arg(machines).arg(longestMs());
    const auto ms = [](auto d) { return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); };
    for (const Gap& gap : lateGaps) {
      out += QString("; %1 %2 ms: %3 ms running, %4 ms waiting")
                 .arg(gap.own() ? "the window's" : "the machine's")
                 .arg(ms(gap.length)).arg(ms(gap.onCpu)).arg(ms(gap.waiting));
      if (const std::string in = blockedText(gap.blocked); !in.empty())
        out += ", blocked (samples of 2 ms): " + QString::fromStdString(in);
    }
    return out;
  }
};

}  // namespace kestrova
