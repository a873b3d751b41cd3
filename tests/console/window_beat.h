// The window's beat for the tests of the log views at scale: a timer every 50 ms on the window's thread
// and the gaps between two beats, each told apart as the window's own or the machine's. The kernel's
// accounts of the window's thread say how much of a gap it ran and how much it waited for a processor
// (/proc/thread-self/schedstat); a watcher thread samples every 2 ms what it was doing while it did
// neither (/proc/self/task/<tid>/stat and .../syscall): in a page fault (blocked outside any system
// call: the machine bringing a page of the program or its libraries back from a loaded disk) or in a
// system call (waiting on a lock, reading or writing a file or the database: the window's own).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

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

// The calling thread's time on a processor and its time waiting for one while it could run (the
// kernel's run delay of the thread), in ns; -1 where the kernel does not keep them.
struct ThreadTimes {
  std::int64_t onCpu{-1}, waiting{-1};
};
inline ThreadTimes threadTimes() {
  std::ifstream stat("/proc/thread-self/schedstat");
  long long onCpu = 0, waiting = -1;
  stat >> onCpu >> waiting;
  return stat ? ThreadTimes{onCpu, waiting} : ThreadTimes{};
}

// Samples a thread of this process every 2 ms while it is neither running nor ready to run: how often
// it was in a page fault, and how often in each system call (by number).
class BlockedSampler {
 public:
  static constexpr int kCalls = 512;
  struct Counts {
    int faults{};
    std::array<int, kCalls> calls{};
    int inCalls() const {
      int n = 0;
      for (int c : calls) n += c;
      return n;
    }
  };

  explicit BlockedSampler(long tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    stat_ = ::open((task + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    syscall_ = ::open((task + "/syscall").c_str(), O_RDONLY | O_CLOEXEC);
    if (stat_ >= 0 && syscall_ >= 0) watcher_ = std::thread([this] { watch(); });
  }
  BlockedSampler(const BlockedSampler&) = delete;
  BlockedSampler& operator=(const BlockedSampler&) = delete;
  ~BlockedSampler() {
    stop_ = true;
    if (watcher_.joinable()) watcher_.join();
    if (stat_ >= 0) ::close(stat_);
    if (syscall_ >= 0) ::close(syscall_);
  }
  bool sampling() const { return watcher_.joinable(); }
  // The samples since the last take.
  Counts take() {
    Counts out;
    out.faults = faults_.exchange(0);
    for (int i = 0; i < kCalls; ++i) out.calls[static_cast<std::size_t>(i)] = calls_[static_cast<std::size_t>(i)].exchange(0);
    return out;
  }

 private:
  void watch() {
    char buf[512];
    while (!stop_) {
      sample(buf, sizeof buf);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void sample(char* buf, std::size_t size) {
    const ssize_t n = ::pread(stat_, buf, size - 1, 0);
    if (n <= 0) return;
    buf[n] = '\0';
    const char* state = std::strrchr(buf, ')');
    if (state == nullptr || (state[2] != 'S' && state[2] != 'D')) return;
    const ssize_t m = ::pread(syscall_, buf, size - 1, 0);
    if (m <= 0) return;
    buf[m] = '\0';
    if (std::strncmp(buf, "running", 7) == 0) return;
    const long call = std::strtol(buf, nullptr, 10);
    if (call < 0) ++faults_;
    else if (call < kCalls) ++calls_[static_cast<std::size_t>(call)];
  }

  int stat_{-1}, syscall_{-1};
  std::atomic<bool> stop_{false};
  std::atomic<int> faults_{0};
  std::array<std::atomic<int>, kCalls> calls_{};
  std::thread watcher_;
};

// The name of a system call of this machine where the tests know it (x86-64), else its number.
inline QString callName(int call) {
#if defined(__x86_64__)
  switch (call) {
    case 0: return "read";
    case 1: return "write";
    case 3: return "close";
    case 7: return "poll";
    case 17: return "pread64";
    case 18: return "pwrite64";
    case 35: return "nanosleep";
    case 74: return "fsync";
    case 75: return "fdatasync";
    case 82: return "rename";
    case 87: return "unlink";
    case 202: return "futex";
    case 230: return "clock_nanosleep";
    case 232: return "epoll_wait";
    case 257: return "openat";
    case 271: return "ppoll";
    case 281: return "epoll_pwait";
    default: break;
  }
#endif
  return QString("system call %1").arg(call);
}

// The beat and the resident memory at each beat. A gap over 150 ms counts as the window's own when the
// window's thread was running or blocked on its own for over 150 ms of it: the gap less the thread's
// run delay (the time it could run but waited for a processor) and less the share of its blocked time
// that the samples found in page faults. A gap that is mostly run delay or page faults says that the
// machine ran the window late, not that the window held itself; such gaps are counted apart and never
// fail a test.
struct Beat {
  using Clock = std::chrono::steady_clock;
  struct Gap {
    Clock::duration length;
    std::chrono::nanoseconds onCpu, waiting;  // of the window's thread through the gap
    BlockedSampler::Counts blocked;           // the samples of its blocked time
    // The blocked time the samples give to page faults.
    std::chrono::nanoseconds faulting() const {
      const auto stopped = std::chrono::duration_cast<std::chrono::nanoseconds>(length) - onCpu - waiting;
      const int samples = blocked.faults + blocked.inCalls();
      if (samples == 0 || stopped.count() <= 0) return std::chrono::nanoseconds(0);
      return stopped * blocked.faults / samples;
    }
    bool own() const { return length - waiting - faulting() > std::chrono::milliseconds(150); }
  };
  QTimer timer;
  Clock::time_point last = Clock::now();
  ThreadTimes lastTimes = threadTimes();
  BlockedSampler sampler{static_cast<long>(::syscall(SYS_gettid))};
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
      if (now - last > std::chrono::milliseconds(150))
        lateGaps.push_back({now - last, std::chrono::nanoseconds(times.onCpu - lastTimes.onCpu),
                            std::chrono::nanoseconds(times.waiting - lastTimes.waiting), blocked});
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
      QStringList in;
      if (gap.blocked.faults > 0) in << QString("page faults %1").arg(gap.blocked.faults);
      for (int c = 0; c < BlockedSampler::kCalls; ++c)
        if (const int n = gap.blocked.calls[static_cast<std::size_t>(c)]; n > 0) in << QString("%1 %2").arg(callName(c)).arg(n);
      if (!in.isEmpty()) out += ", blocked (samples of 2 ms): " + in.join(", ");
    }
    return out;
  }
};

}  // namespace kestrova
