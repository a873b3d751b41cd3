/*
 * Turns event-log entries into syslog messages and sends them over a local socket. write() stamps
 * the entry and has syslogMessage put the head before the line from eventLogLine, whose text
 * passes through eventLogText; then, under the lock, connect() makes sure of a connection and
 * send() delivers. The connection and its type are kept from one entry to the next and given up
 * only when send() finds it broken.
 */
#include "platform/eventlog.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/text.h"

namespace kestrova {

namespace {

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void appendEscaped(std::string& out, std::string_view bytes) {
  constexpr char kHex[] = "0123456789abcdef";
  for (const char b : bytes) {
    // char may be signed, and a negative value would index outside kHex. The byte 0x1b gives 1 and
    // 11, hence "\x1b".
    const auto u = static_cast<unsigned char>(b);
    out += "\\x";
    out += kHex[u >> 4];
    out += kHex[u & 0x0F];
  }
}

}  // namespace

std::string eventLogText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each round moves on by the decoded length, so decodeUtf8At has to give at least 1 for the loop
  // to end.
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedChar c = decodeUtf8At(text, pos);
    const std::string_view bytes = text.substr(pos, c.len);
    pos += c.len;
    // Tested before isControl, which would match line breaks too. CR LF becomes two blanks. A
    // control character of several bytes is escaped byte by byte: U+0085 becomes "\xc2\x85".
    if (c.cp == U'\r' || c.cp == U'\n') out += ' ';
    else if (c.cp >= kStrayByte || isControl(c.cp)) appendEscaped(out, bytes);
    else out += bytes;
  }
  return out;
}

std::string_view eventLogMeaning(EventId id) {
  if (id == EventId::ServiceStarted) return "Kestrova Service started";
  if (id == EventId::ServiceStopped) return "Kestrova Service stopped";
  return {};
}

std::string eventLogLine(EventId id, std::string_view text) {
  std::string line = "[";
  line += std::to_string(static_cast<int>(id));
  line += ']';
  // An entry with neither a text nor a meaning, such as 107 with an empty text, is just "[107]".
  const std::string_view shown = text.empty() ? eventLogMeaning(id) : text;
  if (!shown.empty()) {
    line += ' ';
    line += eventLogText(shown);
  }
  return line;
}

std::string syslogSocketPath() {
  const char* set = std::getenv("KESTROVA_SYSLOG_SOCKET");
  return set != nullptr && *set != '\0' ? std::string(set) : std::string(kDefaultSyslogSocket);
}

std::string syslogMessage(EventType type, EventId id, std::string_view text, const struct tm& local, long pid) {
  // The level fills the low three bits under the facility: LOG_DAEMON is 24, so Error (3) gives
  // <27>, Warning (4) <28> and Information (6) <30>.
  int level = LOG_INFO;
  if (type == EventType::Error) level = LOG_ERR;
  if (type == EventType::Warning) level = LOG_WARNING;
  // The month's name in English whatever the locale, as syslog daemons read it.
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char head[64];
  // The day is padded with a blank, not a zero ("Jan  5"). A month outside 0 to 11 falls back to
  // "Jan" to keep the index inside the table.
  std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d KestrovaSrv[%ld]: ", LOG_DAEMON | level,
                kMonths[local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0], local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, pid);
  return head + eventLogLine(id, text);
}

namespace {

// How long an entry may wait for a daemon whose queue is full.
constexpr int kSendWaitMs = 100;

}  // namespace

// A socket that cannot be reached does not fail the construction. startFailure_ means something
// only while reachedAtStart_ is false, since connect() may note a failed datagram try before the
// stream one succeeds.
SyslogEventLog::SyslogEventLog(std::string socketPath) : path_(std::move(socketPath)) {
  reachedAtStart_ = connect(startFailure_);
}

bool SyslogEventLog::connect(std::string& failure) {
  if (fd_) return true;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for a terminating NUL, which the zeroed address supplies: with
  // Linux's 108-byte sun_path, at most 107 characters fit.
  if (path_.empty() || path_.size() >= sizeof address.sun_path) {
    failure = "not a socket path that fits";
    return false;
  }
  std::memcpy(address.sun_path, path_.data(), path_.size());
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    Fd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (!fd) {
      failure = std::strerror(errno);
      return false;
    }
    // Connecting with the wrong socket type gives EPROTOTYPE, which leads on to the stream round.
    // A failed socket is closed at the end of its round.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      fd_ = std::move(fd);
      stream_ = type == SOCK_STREAM;
      return true;
    }
    failure = std::strerror(errno);
    if (errno != EPROTOTYPE) return false;  // only a socket of the other type is worth a second try
  }
  return false;
}

SyslogEventLog::Sent SyslogEventLog::send(const std::string& message) {
  // A stream daemon takes the terminating NUL as the end of the message, as syslog(3) sends it.
  const std::size_t size = message.size() + (stream_ ? 1 : 0);
  // A stream may take a message in pieces; `done` marks where the next piece starts.
  std::size_t done = 0;
  bool waited = false;
  while (done < size) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that could end the
    // process.
    const ssize_t n = ::send(fd_.get(), message.c_str() + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    // One wait per message; if the queue is still full after it, the message is given up below.
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && !waited) {
      pollfd p{fd_.get(), POLLOUT, 0};
      ::poll(&p, 1, kSendWaitMs);
      waited = true;
      continue;
    }
    // Busy keeps the connection, as nothing of the message went out. A stream that took 30 of 81
    // bytes is Broken instead: the next entry would otherwise run on from the cut-off one.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return done == 0 || !stream_ ? Sent::Busy : Sent::Broken;
    return Sent::Broken;
  }
  return Sent::Yes;
}

void SyslogEventLog::write(EventType type, EventId id, std::string_view text) {
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  const std::string message = syslogMessage(type, id, text, local, static_cast<long>(::getpid()));
  // Taken after the message is composed, so entries from several threads may arrive in another
  // order than their times.
  const std::lock_guard guard(lock_);
  // A daemon that restarted has a new socket: one more connection, then the entry is lost, as syslog(3)
  // loses it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string failure;
    if (!connect(failure)) return;
    const Sent sent = send(message);
    // Busy ends here as well, with the entry dropped; only a broken connection is worth the second
    // attempt.
    if (sent != Sent::Broken) return;
    // With the descriptor closed, connect() opens a new one in the next round, or at the next
    // entry after the last round.
    fd_.reset();
  }
}

}  // namespace kestrova
