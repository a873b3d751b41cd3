// A page whose first touch blocks the touching thread in a page fault until another thread fills it
// (userfaultfd, for faults of the process's own code), as a page of a library does that the machine
// reads back from a loaded disk.
#pragma once

#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace kestrova {

class FaultingPage {
 public:
  FaultingPage() {
    fd_ = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC | UFFD_USER_MODE_ONLY));
    if (fd_ < 0) return;
    uffdio_api api{};
    api.api = UFFD_API;
    page_ = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    uffdio_register reg{};
    reg.range = {reinterpret_cast<std::uintptr_t>(page_), kSize};
    reg.mode = UFFDIO_REGISTER_MODE_MISSING;
    ok_ = page_ != MAP_FAILED && ::ioctl(fd_, UFFDIO_API, &api) == 0 && ::ioctl(fd_, UFFDIO_REGISTER, &reg) == 0;
  }
  FaultingPage(const FaultingPage&) = delete;
  FaultingPage& operator=(const FaultingPage&) = delete;
  ~FaultingPage() {
    if (filler_.joinable()) filler_.join();
    if (page_ != nullptr && page_ != MAP_FAILED) ::munmap(page_, kSize);
    if (fd_ >= 0) ::close(fd_);
  }
  // False where the kernel refuses userfaultfd (its sysctl, a sandbox): no fault can be held.
  bool ok() const { return ok_; }
  // Touches the page on the calling thread, which stays in the fault until another thread fills the
  // page `after` from now.
  void touchFilledAfter(std::chrono::milliseconds after) {
    filler_ = std::thread([this, after] {
      std::this_thread::sleep_for(after);
      uffdio_zeropage zero{};
      zero.range = {reinterpret_cast<std::uintptr_t>(page_), kSize};
      (void)::ioctl(fd_, UFFDIO_ZEROPAGE, &zero);
    });
    (void)*static_cast<volatile char*>(page_);
  }

 private:
  const std::size_t kSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  int fd_{-1};
  void* page_{};
  bool ok_{};
  std::thread filler_;
};

}  // namespace kestrova
