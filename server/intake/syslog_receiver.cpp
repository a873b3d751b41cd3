/*
 * Opens the two syslog listeners and turns what they receive into entries of one shared message
 * buffer. A datagram goes straight to storeSysLogMessage. A TCP connection collects its bytes in
 * `pending`, from which takeSysLogFrames cuts the messages to store. A connection that ends is
 * only marked closed, because its own handler may still be running, and a later sweep removes it.
 * One idle timer serves both listeners while connections are open, and closeSysLog stores what is
 * still waiting before it closes the sockets.
 */
#include "server/intake/syslog_receiver.h"

#include <utility>

#include "db/recordset.h"
#include "platform/clock.h"
#include "platform/loop.h"
#include "platform/text.h"
#include "server/runtime/errors.h"
#include "server/runtime/listeners.h"
#include "server/runtime/trace.h"

namespace kestrova {
namespace {

bool validListener(int listener) { return listener == kSysLog1 || listener == kSysLog2; }

SysLogListener& listenerState(Server& s, int listener) {
  return s.sysLog.listeners[static_cast<std::size_t>(listener - 1)];
}

std::string procedureName(int listener, std::string_view event) {
  return "sysLog" + std::to_string(listener) + "_" + std::string(event);
}

// Ended connections are removed here, outside their own handlers.
void sweepConnections(SysLogListener& l) {
  for (auto it = l.connections.begin(); it != l.connections.end();) {
    if (it->second->closed) {
      it = l.connections.erase(it);
    } else {
      ++it;
    }
  }
}

// Leaves the object in the map, since this also runs inside the connection's own onReadable and
// onError, which hold a raw pointer to it. With `pending` cleared, its text cannot be stored a
// second time.
void endConnection(SysLogConnection& c) {
  c.connection.close();
  c.pending.clear();
  c.closed = true;
}

// A connection closed by us: what it left unterminated is its last message, as when the peer closes.
void closeConnection(Server& s, int listener, SysLogConnection& c) {
  for (const std::string& message : takeSysLogFrames(c.pending, true)) storeSysLogMessage(s, listener, c.peer, message);
  endConnection(c);
}

// Gives null when no open connection is left. On equal times the first in map order is chosen.
SysLogConnection* idleLongest(SysLogListener& l) {
  SysLogConnection* longest = nullptr;
  for (auto& [number, c] : l.connections)
    if (!c->closed && (longest == nullptr || c->lastActive < longest->lastActive)) longest = c.get();
  return longest;
}

// Reads what waits on the connection and stores the messages it completes; the bytes read.
std::size_t onConnectionReadable(Server& s, int listener, SysLogConnection& c) {
  // The returned byte count is what ends the read loop in closeSysLog: 0 means that nothing more
  // waits or the read failed. After a failed read the unfinished text in `pending` is dropped.
  auto data = c.connection.read(kSysLogMaxFrame);
  if (!data.ok()) {
    LogProcError(s, data.error(), procedureName(listener, "DataArrival"));
    endConnection(c);
    return 0;
  }
  // Only received bytes count as activity; an empty read does not put off the idle time-out.
  if (!data->empty()) c.lastActive = s.loop.clock().monotonic();
  c.pending += *data;
  // Asked after the read, so the last bytes and the end of the stream are handled in one call.
  const bool atEnd = c.connection.peerClosed();
  for (const std::string& message : takeSysLogFrames(c.pending, atEnd)) storeSysLogMessage(s, listener, c.peer, message);
  if (atEnd) endConnection(c);
  return data->size();
}

// Position of the end of an octet count ("123 "), or npos when the frame is not octet-counted.
// `complete` tells whether the count is known yet.
std::size_t octetCountEnd(const std::string& pending, bool& complete) {
  complete = true;
  // A count starts with 1 to 9, so a line such as "<34>text" is turned away at its first
  // character.
  if (pending.empty() || pending[0] < '1' || pending[0] > '9') return std::string::npos;
  // Takes up to 7 digits: "123 " gives 3, the position of the blank, "12" alone is incomplete, and
  // "2024-01" is no count because '-' follows the digits.
  std::size_t i = 1;
  while (i < pending.size() && i < 7 && pending[i] >= '0' && pending[i] <= '9') ++i;
  if (i == pending.size()) {
    complete = false;  // digits so far: the blank may still come
    return std::string::npos;
  }
  if (pending[i] != ' ') return std::string::npos;
  return i;
}

}  // namespace

// ---- Entry points ----

void sweepSysLogConnections(Server& s) {
  for (SysLogListener& l : s.sysLog.listeners) sweepConnections(l);
}

void closeIdleSysLogConnections(Server& s) {
  const MonoTime now = s.loop.clock().monotonic();
  bool open = false;
  for (int listener : {kSysLog1, kSysLog2}) {
    SysLogListener& l = listenerState(s, listener);
    for (auto& [number, c] : l.connections) {
      if (c->closed) continue;
      // closeConnection only marks the entry, so the map does not change under this loop; the
      // sweep after it erases. With a check every 5 s, a silent connection ends roughly 120 to 125
      // s after its last bytes.
      if (now - c->lastActive >= kSysLogIdleTimeout) closeConnection(s, listener, *c);
      else open = true;
    }
    sweepConnections(l);
  }
  // Stops only when neither listener has an open connection; onSysLogConnection starts it again
  // with the next one.
  if (!open) s.sysLog.idleTimer.stop();
}

void resetSysLogBuffer(Server& s) {
  // Emptying means moving the next index back to 1. The slots keep their old text until they are
  // overwritten.
  if (SysLogBound(s)) s.sysLog.InSysLogNext = 1;
}

// ---- Events ----

void onSysLogDatagram(Server& s, int listener, const Endpoint& peer, std::string_view bytes) {
  if (!validListener(listener)) return;
  storeSysLogMessage(s, listener, peer.address, bytes);
}

void onSysLogConnection(Server& s, int listener, TcpConnection connection) {
  if (!validListener(listener)) return;
  SysLogListener& l = listenerState(s, listener);
  // Ended connections go first, so they do not count towards the limit.
  sweepConnections(l);
  if (l.connections.size() >= kSysLogMaxConnections) {
    // Every connection taken: the one idle longest makes room, so a new sender is not kept out.
    countDrop(s, kSysLogConnectionDropKind);
    // idleLongest cannot give null here: the sweep above left only open connections, and there are
    // at least 64. The second sweep is needed because closing only marks the entry.
    closeConnection(s, listener, *idleLongest(l));
    sweepConnections(l);
  }
  auto peer = connection.peerEndpoint();
  if (!peer.ok()) {
    LogProcError(s, peer.error(), procedureName(listener, "ConnectionRequest"));
    return;
  }
  auto c = std::make_unique<SysLogConnection>();
  c->connection = std::move(connection);
  c->peer = peer->address;
  c->lastActive = s.loop.clock().monotonic();
  // The object lives on the heap, so this pointer stays valid when the map moves its entries. The
  // handlers below rely on that until a sweep erases the connection.
  SysLogConnection* raw = c.get();
  l.connections.emplace(l.nextConnection++, std::move(c));
  raw->connection.onReadable = [&s, listener, raw] { onConnectionReadable(s, listener, *raw); };
  raw->connection.onError = [&s, listener, raw](const Error& e) {
    onSysLogError(s, listener, e);
    endConnection(*raw);
  };
  // Attached last, when the handlers are set and the map owns the connection.
  raw->connection.attach(s.loop);
  if (!s.sysLog.idleTimer.running())
    s.sysLog.idleTimer.start(s.loop, kSysLogIdleCheckMs, [&s] { closeIdleSysLogConnections(s); });
}

void onSysLogError(Server& s, int listener, const Error& error) {
  if (!validListener(listener)) return;
  LogProcError(s, error, procedureName(listener, "Error"));
}

// ---- Buffer and framing ----

bool storeSysLogMessage(Server& s, int listener, std::string_view source, std::string_view bytes) {
  SysLogBuffer& b = s.sysLog.buffer;
  std::int16_t& next = s.sysLog.InSysLogNext;
  // The index is that of the next free slot, counted from 1; anything lower is taken as 1.
  if (next < 1) next = 1;
  // The 300th message fills slot 299 of the arrays and leaves the index at 301, which means full.
  // Messages are then refused until the index is set back.
  if (next > SysLogBuffer::kSlots) {
    countDrop(s, kSysLogBufferDropKind);
    return false;
  }
  const int n = next;
  const auto slot = static_cast<std::size_t>(n - 1);
  b.InSysLogTime[slot] = formatDateTime(localNow(s.clock));
  b.InSysLogSource[slot] = std::string(source);
  b.InSysLogMess[slot] = decodeOutside(bytes);
  if (traceOn(s, Trace::EventSyslogMess)) {
    const std::string index = std::to_string(n);
    traceLines(s, Trace::EventSyslogMess,
               {"********** Syslog" + std::to_string(listener) + " Message **********",
                "InSysLogTime(" + index + ")=" + b.InSysLogTime[slot], "InSysLogSource(" + index + ")=" + b.InSysLogSource[slot],
                "InSysLogMess(" + index + ")=" + b.InSysLogMess[slot], std::string()});
  }
  // Advanced only after the slot is filled. The value is at most 301, so the cast loses nothing.
  next = static_cast<std::int16_t>(n + 1);
  return true;
}

// Walks `pending` with pos and erases the used part once at the end, so the views taken on the way
// stay valid. "5 hello<34>a\nrest" gives "hello" and "<34>a" and, without atEnd, leaves "rest" for
// the next call.
std::vector<std::string> takeSysLogFrames(std::string& pending, bool atEnd) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  auto rest = [&] { return std::string_view(pending).substr(pos); };
  while (pos < pending.size()) {
    const std::string_view r = rest();
    bool countComplete = true;
    // Eight characters hold the longest count, 7 digits, and its blank. That limit also keeps the
    // stoul below from overflowing.
    const std::string head(r.substr(0, 8));
    const std::size_t blank = octetCountEnd(head, countComplete);
    if (!countComplete && !atEnd) break;  // an octet count still arriving
    if (blank != std::string::npos) {
      const std::size_t length = std::stoul(head.substr(0, blank));
      // A number above 65536 is not taken as a count. The frame is then read up to its LF with the
      // number as part of the text: "70000 x\n" gives "70000 x".
      if (length <= kSysLogMaxFrame) {
        const std::size_t available = r.size() - blank - 1;
        if (available >= length) {
          out.emplace_back(r.substr(blank + 1, length));
          pos += blank + 1 + length;
          continue;
        }
        // The count stays in `pending` along with the part received, so the next call reads the
        // frame again from its start.
        if (!atEnd) break;
        out.emplace_back(r.substr(blank + 1));  // the peer ended inside the message: keep what came
        pos = pending.size();
        break;
      }
    }
    const std::size_t lf = r.find('\n');
    if (lf == std::string_view::npos) {
      // Without this cut a sender that never writes LF would make `pending` grow without end. What
      // follows the cut is framed as a new message.
      if (r.size() >= kSysLogMaxFrame) {
        out.emplace_back(r.substr(0, kSysLogMaxFrame));
        pos += kSysLogMaxFrame;
        continue;
      }
      if (!atEnd) break;
      std::string_view last = r;
      if (!last.empty() && last.back() == '\r') last.remove_suffix(1);
      if (!last.empty()) out.emplace_back(last);
      pos = pending.size();
      break;
    }
    std::string_view frame = r.substr(0, std::min(lf, kSysLogMaxFrame));
    if (!frame.empty() && frame.back() == '\r') frame.remove_suffix(1);
    if (!frame.empty()) out.emplace_back(frame);
    // With the LF at position 70000, 65536 bytes are taken now and the other 4464 become a further
    // message. With it exactly at 65536, the LF is left over and skipped next as an empty frame.
    pos += std::min(lf + 1, kSysLogMaxFrame);
  }
  pending.erase(0, pos);
  return out;
}

// ---- opening ----

namespace {

std::int16_t& sysLogState(Server& s, int n) { return n == 1 ? s.listeners.SysLog1State : s.listeners.SysLog2State; }

Result<std::string> openSysLogReceiver(Server& s, Recordset& row, int n) {
  const std::string suffix = std::to_string(n);
  std::int16_t& flag = sysLogState(s, n);
  const bool enabled = TRY(row.boolean("Enabled" + suffix));
  if (!enabled) {
    // The flag is 2 for a disabled listener and 1 once it has started. A failure between the two
    // leaves it as it was.
    flag = 2;
    return std::string(kNotStarted);
  }
  const std::string protocol = TRY(row.text("Protocol" + suffix));
  const std::uint16_t port = TRY(readPort(row, "ListeningPort" + suffix));
  const std::string address = TRY(row.text("IpAddress" + suffix));
  SysLogListener& socket = listenerState(s, n);
  Endpoint local;
  // Any protocol text other than "UDP" opens a TCP listener.
  if (protocol == "UDP") {
    socket.udp = TRY(UdpSocket::bind({address, port}));
    enlargeQueue(s, socket.udp, "Syslog listener " + std::to_string(n));
    // The handler is set before attach, so the loop finds it with the first datagram. It refers to
    // the listener state inside `s`, not to a local.
    socket.udp.onReadable = [&s, &socket, n] {
      deliverDatagrams(socket.udp, socket.receiveErrors,
                       [&s, n](const Datagram& d) { onSysLogDatagram(s, n, d.from, d.bytes); });
    };
    socket.udp.attach(s.loop);
    WaitMs(s.loop, kOpenWaitMs);
    local = TRY(socket.udp.localEndpoint());
  } else {
    socket.tcp = TRY(TcpListener::listen({address, port}));
    socket.tcp.onAcceptable = [&s, &socket, n] {
      deliverConnections(socket.tcp, socket.receiveErrors,
                         [&s, n](TcpConnection&& c) { onSysLogConnection(s, n, std::move(c)); });
    };
    socket.tcp.attach(s.loop);
    WaitMs(s.loop, kOpenWaitMs);
    local = TRY(socket.tcp.localEndpoint());
  }
  flag = 1;
  return startedText(s, "Syslog Server Started", local) + "\r\n";
}

// Reads taken from one connection at the close: 64 KiB each, as much as a peer may have sent ahead.
constexpr int kCloseReads = 64;

// The listening socket and the connections it accepted. What they hold and no handler has taken yet is
// stored first, so that the stop keeps it: the datagrams waiting on the UDP socket, the connections
// waiting to be accepted, and what waits on each connection, whose unterminated rest is its last
// message (as when its peer closes). A receive or accept that fails now is not reported: the input is going.
void closeSysLog(Server& s, int n) {
  SysLogListener& l = listenerState(s, n);
  // The draining below runs the normal receive paths, which may change this state. Putting the
  // copy back is what keeps a failure during the close out of the reports.
  const ReceiveErrors reported = l.receiveErrors;
  takeWaitingDatagrams(l.udp);
  // Accepting comes before the loop over the connections, so those taken just now are read as
  // well.
  if (l.tcp.isListening() && l.tcp.onAcceptable) l.tcp.onAcceptable();
  l.receiveErrors = reported;
  for (auto& [number, c] : l.connections) {
    // Bounded so that a peer that keeps sending cannot hold up the stop: 64 reads of 64 KiB are 4
    // MiB for each connection.
    for (int i = 0; i < kCloseReads && !c->closed; ++i)
      if (onConnectionReadable(s, n, *c) == 0) break;
    if (!c->closed) closeConnection(s, n, *c);
  }
  l.connections.clear();
  l.tcp.close();
  l.udp.close();
}

// One template describes both listeners. Its lambdas capture nothing and get the listener number
// from N, which lets the whole description be a constant.
template <int N>
constexpr InputDescription kSysLogInput{
    .name = N == 1 ? "sysLog1" : "sysLog2",
    .table = "Event_SysLog",
    .statusColumn = N == 1 ? "Status1" : "Status2",
    .startedWords = "Syslog Server Started",
    .closedText = kNotStarted,
    .stateFlag = N == 1 ? &ListenerState::SysLog1State : &ListenerState::SysLog2State,
    .failure = {.notValid = N == 1 ? "Syslog1 IP Address is not valid" : "Syslog2 IP Address is not valid"},
    .open = [](Server& s, Recordset& row) { return openSysLogReceiver(s, row, N); },
    .close = [](Server& s) { closeSysLog(s, N); },
    .errors = [](Server& s) { return &listenerState(s, N).receiveErrors; },
    .procedure = N == 1 ? "sysLog1_Error" : "sysLog2_Error",
};

}  // namespace

// Any number other than 1 gives the second listener.
const InputDescription& sysLogInput(int listener) { return listener == 1 ? kSysLogInput<1> : kSysLogInput<2>; }

bool SysLogBound(const Server& s) {
  // Asks the sockets themselves and not the state flags.
  for (const SysLogListener& l : s.sysLog.listeners)
    if (l.udp.isOpen() || l.tcp.isListening()) return true;
  return false;
}

}  // namespace kestrova
