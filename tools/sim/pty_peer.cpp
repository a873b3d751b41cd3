/*
 * Sets up a raw pseudo-terminal pair and plays a queue of steps on its master side without
 * blocking. Each pump() turns due steps into chunks in out_, reads what arrived into received_,
 * advances again, then offers the front chunk to the terminal. An expect step holds back the steps
 * behind it until its bytes appear in received_ from matched_ on.
 */
#include "tools/sim/pty_peer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace kestrova::sim {
namespace {

Error sysError(const std::string& call) { return Error{errno, call + ": " + std::strerror(errno)}; }

}  // namespace

Result<PtyPair> openPtyPair() {
  PtyPair p;
  p.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!p.master) return sysError("posix_openpt");
  if (::grantpt(p.master.get()) != 0) return sysError("grantpt");
  if (::unlockpt(p.master.get()) != 0) return sysError("unlockpt");
  char name[128] = {};
  if (::ptsname_r(p.master.get(), name, sizeof name) != 0) return sysError("ptsname_r");
  p.slavePath = name;
  // With no slave descriptor open, a master read on Linux fails with EIO, which readAvailable()
  // would return as an error.
  p.slaveKeeper.reset(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!p.slaveKeeper) return sysError("open " + p.slavePath);
  // Raw mode keeps the line discipline from echoing, turning CR into LF or holding input back
  // until a line ends.
  termios t{};
  if (::tcgetattr(p.slaveKeeper.get(), &t) != 0) return sysError("tcgetattr " + p.slavePath);
  ::cfmakeraw(&t);
  if (::tcsetattr(p.slaveKeeper.get(), TCSANOW, &t) != 0) return sysError("tcsetattr " + p.slavePath);
  return p;
}

Result<std::string> readAvailable(const PtyPair& pty) {
  std::string got;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(pty.master.get(), buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return got;
    return sysError("read " + pty.slavePath);
  }
}

Result<void> writeSome(const PtyPair& pty, std::string& bytes) {
  const ssize_t n = ::write(pty.master.get(), bytes.data(), bytes.size());
  if (n < 0) {
    // A full terminal or an interrupting signal counts as success with `bytes` untouched, so the
    // caller looks at what is left in it.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {};
    return sysError("write " + pty.slavePath);
  }
  bytes.erase(0, static_cast<size_t>(n));
  return {};
}

Result<PtyPeer> PtyPeer::open() {
  PtyPeer p;
  p.pty_ = TRY(openPtyPair());
  return p;
}

void PtyPeer::play(const Script& script) {
  steps_.insert(steps_.end(), script.begin(), script.end());
}

void PtyPeer::expect(std::string bytes, std::vector<std::string> replyChunks) {
  steps_.push_back(Step{Step::Kind::Expect, std::move(bytes), std::move(replyChunks)});
}

void PtyPeer::send(std::vector<std::string> chunks) { steps_.push_back(Step{Step::Kind::Send, {}, std::move(chunks)}); }

void PtyPeer::clearReceived() {
  received_.clear();
  // An offset into received_: a stale one would start the next search past newly arrived bytes.
  matched_ = 0;
}

Result<void> PtyPeer::readAll() {
  const std::string got = TRY(readAvailable(pty_));
  received_ += got;
  // Queued before pump() advances the script again, so the echo goes out ahead of the reply to the
  // same bytes.
  if (echo_ && !got.empty()) out_.push_back(got);
  return {};
}

void PtyPeer::advance() {
  while (!steps_.empty()) {
    Step& step = steps_.front();
    if (step.kind == Step::Kind::Echo) echo_ = step.echo;
    if (step.kind == Step::Kind::Expect) {
      // With "AT\rAT\r" received, two expects of "AT\r" match at 0 and then at 3, so one read can
      // satisfy both.
      const size_t at = received_.find(step.expect, matched_);
      if (at == std::string::npos) return;
      matched_ = at + step.expect.size();
    }
    for (auto& c : step.chunks) {
      if (!c.empty()) out_.push_back(std::move(c));
    }
    steps_.pop_front();
  }
}

Result<void> PtyPeer::pump() {
  advance();  // an echo step at the head takes effect before the bytes it concerns are read
  TRY(readAll());
  advance();
  if (out_.empty()) return {};
  std::string& chunk = out_.front();
  TRY(writeSome(pty_, chunk));
  // A partly written chunk stays in front, and the next pump goes on with its remainder.
  if (chunk.empty()) out_.pop_front();
  return {};
}

Result<void> PtyPeer::pumpAll(int maxPumps) {
  for (int i = 0; i < maxPumps; ++i) {
    TRY(pump());
    // An expect still waiting for input also ends here as success.
    if (out_.empty()) return {};
  }
  return Error{EAGAIN, "pumpAll: the peer could not write everything"};
}

}  // namespace kestrova::sim
