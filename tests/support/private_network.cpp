/*
 * The constructor runs enter() once and keeps its result: empty when every step worked, otherwise
 * a text naming the step that failed. The helpers that return text follow the same convention, so
 * enter() stops at the first text that is not empty, and leaves the steps before it in place. The
 * namespaces come first because the loopback change and both mounts must act inside them, and
 * loopback is up before the resolver is pointed at it.
 */
#include "support/private_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace kestrova {
namespace {

std::string failed(std::string_view call) { return std::string(call) + ": " + std::strerror(errno); }

// The threads of this process.
int threadCount() {
  std::error_code ec;
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    (void)entry;
    ++n;
  }
  return n;
}

bool writeFile(const std::string& path, std::string_view text) {
  std::ofstream out(path);
  out << text;
  // Flushed before the state is read, so that an error from the write itself counts as a failure
  // and does not stay hidden in the buffer.
  out.flush();
  return static_cast<bool>(out);
}

// The user namespace's map: this user and group stay themselves.
std::string mapSelf(uid_t uid, gid_t gid) {
  // Without privilege outside the namespace, the kernel refuses gid_map until setgroups is denied,
  // so this write comes first.
  if (!writeFile("/proc/self/setgroups", "deny")) return "cannot write /proc/self/setgroups";
  if (!writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n"))
    return "cannot write /proc/self/uid_map";
  if (!writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
    return "cannot write /proc/self/gid_map";
  return {};
}

std::string loopbackUp() {
  const Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s) return failed("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(s.get(), SIOCGIFFLAGS, &request) != 0) return failed("SIOCGIFFLAGS lo");
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  if (::ioctl(s.get(), SIOCSIFFLAGS, &request) != 0) return failed("SIOCSIFFLAGS lo");
  return {};
}

}  // namespace

PrivateNetwork::PrivateNetwork() { why_ = enter(); }

std::string PrivateNetwork::enter() {
  if (dir_.path().empty()) return "no temporary folder";
  // unshare() moves only the calling thread into a new network namespace, and refuses
  // CLONE_NEWUSER to a process with several threads. A count of 0, from a folder that cannot be
  // read, is turned away too.
  if (threadCount() != 1) return "the test process runs other threads already, so it cannot enter namespaces of its own";
  // Read before unshare(): in a new user namespace without a map, both calls would return the
  // overflow ID.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const bool root = uid == 0;
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS | (root ? 0 : CLONE_NEWUSER)) != 0)
    return failed(root ? "unshare(CLONE_NEWNET | CLONE_NEWNS)" : "unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS)");
  if (!root)
    if (std::string why = mapSelf(uid, gid); !why.empty()) return why;
  // What is bound here stays here.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("mount --make-rprivate /");
  if (std::string why = loopbackUp(); !why.empty()) return why;

  // The bound socket takes the queries in, so the resolver meets silence and not the quick
  // port-unreachable error of a closed port.
  nameServer_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!nameServer_) return failed("socket");
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  ::inet_pton(AF_INET, kNameServer, &at.sin_addr);
  if (::bind(nameServer_.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0)
    return failed(std::string("bind ") + kNameServer + ":53");

  const std::string conf = dir_.file("resolv.conf");
  if (!writeFile(conf, std::string("nameserver ") + kNameServer + "\noptions timeout:30 attempts:5\n"))
    return "cannot write " + conf;
  if (::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return failed("mount --bind " + conf + " /etc/resolv.conf");
  return {};
}

}  // namespace kestrova
