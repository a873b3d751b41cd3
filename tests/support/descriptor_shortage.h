// A shortage of file descriptors in the test's own process while the object lives: the soft limit of
// descriptors becomes one above the highest in use, and every free number below it is taken, so the
// next open of any thread fails with EMFILE, as at a server that has run out of them. What was open
// stays usable; the limit and the numbers come back at its end.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kestrova {

class DescriptorShortage {
 public:
  DescriptorShortage() {
    if (::getrlimit(RLIMIT_NOFILE, &old_) != 0) return;
    int highest = -1;
    {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        try {
          highest = std::max(highest, std::stoi(entry.path().filename().string()));
        } catch (const std::exception&) {
        }
      }
    }
    rlimit fewer = old_;
    fewer.rlim_cur = static_cast<rlim_t>(highest + 1);
    if (highest < 0 || ::setrlimit(RLIMIT_NOFILE, &fewer) != 0) return;
    limited_ = true;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
  }
  ~DescriptorShortage() { end(); }
  DescriptorShortage(const DescriptorShortage&) = delete;
  DescriptorShortage& operator=(const DescriptorShortage&) = delete;

  // Whether the shortage holds (the limit could be set).
  bool ready() const { return limited_; }
  // Ends it early.
  void end() {
    for (const int fd : taken_) ::close(fd);
    taken_.clear();
    if (limited_) ::setrlimit(RLIMIT_NOFILE, &old_);
    limited_ = false;
  }

 private:
  rlimit old_{};
  bool limited_ = false;
  std::vector<int> taken_;
};

}  // namespace kestrova
