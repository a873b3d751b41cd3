// What held a thread (of this process or another) while a test waited on it: the kernel's accounts of
// its time running and waiting for a processor (/proc/<pid>/task/<tid>/schedstat), and a watcher that
// samples every 2 ms what it was doing while it did neither (.../stat and .../syscall): in a page fault
// (blocked outside any system call: the machine bringing a page of the program or its libraries back
// from a loaded disk) or in a system call (waiting on a lock, reading, writing or syncing a file or the
// database: the thread's own). The window's beat of the console tests and the agents' watch stand on it.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace kestrova {

// The calling thread's id.
inline long currentThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

// A thread's time on a processor and its time waiting for one while it could run (the kernel's run
// delay of the thread), in ns; -1 where the kernel does not keep them (or the thread is gone).
struct ThreadTimes {
  std::int64_t onCpu{-1}, waiting{-1};
  bool known() const { return waiting >= 0; }
};
inline ThreadTimes threadTimes(long pid, long tid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
  long long onCpu = 0, waiting = -1;
  stat >> onCpu >> waiting;
  return stat ? ThreadTimes{onCpu, waiting} : ThreadTimes{};
}
// The calling thread's.
inline ThreadTimes threadTimes() { return threadTimes(::getpid(), currentThreadId()); }

// Samples a thread every 2 ms while it is neither running nor ready to run: how often it was in a page
// fault, and how often in each system call (by number). A stopped thread (SIGSTOP) is not sampled.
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

  BlockedSampler(long pid, long tid) {
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    stat_ = ::open((task + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    syscall_ = ::open((task + "/syscall").c_str(), O_RDONLY | O_CLOEXEC);
    if (stat_ >= 0 && syscall_ >= 0) watcher_ = std::thread([this] { watch(); });
  }
  // A thread of this process.
  explicit BlockedSampler(long tid) : BlockedSampler(::getpid(), tid) {}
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
    for (std::size_t i = 0; i < kCalls; ++i) out.calls[i] = calls_[i].exchange(0);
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

// A stretch of a thread's time: its length, the thread's time on a processor and waiting for one, and
// what the samples of the rest found it blocked in.
struct HeldStretch {
  std::chrono::nanoseconds length{}, onCpu{}, waiting{};
  BlockedSampler::Counts blocked;

  // The blocked time that the samples give to page faults.
  std::chrono::nanoseconds faulting() const {
    const auto stopped = length - onCpu - waiting;
    const int samples = blocked.faults + blocked.inCalls();
    if (samples == 0 || stopped.count() <= 0) return std::chrono::nanoseconds(0);
    return stopped * blocked.faults / samples;
  }
  // The time the machine held the thread: waiting for a processor, or in page faults.
  std::chrono::nanoseconds machines() const { return waiting + faulting(); }
};

// The name of a system call of this machine where the tests know it (x86-64), else "system call <n>".
inline std::string callName(int call) {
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
  return "system call " + std::to_string(call);
}

// What the samples found, "page faults 12, fsync 300" (empty when nothing).
inline std::string blockedText(const BlockedSampler::Counts& blocked) {
  std::string out;
  const auto add = [&](const std::string& what, int n) { out += (out.empty() ? "" : ", ") + what + " " + std::to_string(n); };
  if (blocked.faults > 0) add("page faults", blocked.faults);
  for (int c = 0; c < BlockedSampler::kCalls; ++c)
    if (const int n = blocked.calls[static_cast<std::size_t>(c)]; n > 0) add(callName(c), n);
  return out;
}

}  // namespace kestrova
