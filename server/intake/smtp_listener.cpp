#include "server/intake/smtp_listener.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "db/recordset.h"
#include "platform/clock.h"
#include "platform/loop.h"
#include "platform/text.h"
#include "server/intake/smtp_mail.h"
#include "server/runtime/errors.h"
#include "server/runtime/listeners.h"
#include "server/runtime/server.h"
#include "server/runtime/trace.h"
#include "server/runtime/wildcard.h"

namespace kestrova {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kDynamicIdMarker = "Mobile Access DynamicID";
// Reads (of up to 64 KiB each) given to a connection whose peer has closed before a newcomer is placed.
constexpr int kSmtpReadsToClose = 16;

SmtpSession* openSession(Server& s, int n) {
  SmtpSession* session = s.smtp.sessions[static_cast<std::size_t>(n - 1)].get();
  return session != nullptr && session->conn.isOpen() ? session : nullptr;
}

bool startsWithWord(std::string_view line, std::string_view word) {
  return line.size() >= word.size() && toUpper(line.substr(0, word.size())) == word;
}

// Every character of text[from, to) a "*", line ends kept; returns where the masked stretch ends now.
std::size_t starRange(std::string& text, std::size_t from, std::size_t to) {
  std::string masked;
  for (std::size_t pos = from; pos < to;) {
    const std::size_t start = pos;
    const char32_t c = nextChar(text, pos);
    if (c == U'\r' || c == U'\n') masked.append(text, start, pos - start);
    else masked += '*';
  }
  text.replace(from, to - from, masked);
  return from + masked.size();
}

// Masks after each occurrence of `marker` up to the first of `ends` (or the end of the text).
void maskAfter(std::string& text, std::string_view marker, std::string_view ends, bool anyCase) {
  // Letters compared in ASCII case only, so positions stay those of the text.
  auto fold = [anyCase](std::string_view t) {
    std::string out(t);
    if (anyCase)
      for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  };
  const std::string needle = fold(marker);
  for (std::size_t pos = 0;;) {
    const std::size_t found = fold(text).find(needle, pos);
    if (found == std::string::npos) return;
    const std::size_t start = found + marker.size();
    std::size_t end = ends.empty() ? std::string::npos : text.find_first_of(ends, start);
    if (end == std::string::npos) end = text.size();
    pos = starRange(text, start, end);
  }
}

// "[n]".
std::string connectionTag(int n) {
  std::string tag(1, '[');
  tag += std::to_string(n);
  tag += ']';
  return tag;
}

std::string clockText(const Server& s) { return formatTime(localNow(s.clock)); }

void traceSmtp(Server& s, std::vector<std::string> lines) {
  if (traceOn(s, Trace::EventSmtpMail)) traceLines(s, Trace::EventSmtpMail, lines);
}

// A reply, sent only while the connection is open. The peer's silence counts from its last reply: a
// client is not expected to talk while it waits for one.
void reply(Server& s, int n, std::string_view text) {
  SmtpSession* session = openSession(s, n);
  if (session == nullptr) return;
  auto written = session->conn.write(std::string(text) + std::string(kCrLf));
  (void)written;  // a failed send shows as an error at the next read
  session->lastActive = s.loop.clock().monotonic();
}

// An error of a connection: traced only.
void smtpServer_Error(Server& s, const Error& error) {
  std::string line = "[ErrorCode=";
  line += std::to_string(error.number);
  line += "] ";
  line += clockText(s);
  line += ' ';
  line += error.description;
  traceSmtp(s, {line});
}

void smtpServer_Disconnected(Server& s, int n, std::string_view description) {
  SmtpSession* session = openSession(s, n);
  if (session == nullptr) return;
  session->conn.close();
  // A closed session keeps no buffers (the session itself stays until its number is taken again: this
  // may run inside its own connection's handler).
  std::string().swap(session->input);
  std::string().swap(session->data);
  const SmtpConnection& rec = s.smtp.record(n);
  const std::string prefix = smtpTracePrefix(s, n);
  traceSmtp(s, {prefix + "     " + std::string(description), connectionTag(n) + " **** Summary ****",
                "System:  " + s.smtp.SendingSystem, "Host:    " + rec.Host, "From:    " + rec.From,
                "To:      " + rec.To, "Subject: " + rec.Subject,
                "Text:    " + (s.smtp.SendingSystem == kCheckPointMobileAccess ? maskOneTimePasswordText(rec.Text) : rec.Text),
                std::string("OK:      ") + (rec.OK ? "True" : "False")});
}

// The end of a mail's data: extraction, sender check, conversion, then the reply that tells the client
// whether the mail was taken.
void endOfData(Server& s, int n, SmtpSession& session) {
  const std::string block = session.data + ".\r\n";
  const bool tooLarge = session.dataTooLong;
  session.inData = false;
  session.data.clear();
  session.dataTooLong = false;
  const std::string prefix = smtpTracePrefix(s, n);
  if (tooLarge) {
    traceSmtp(s, {prefix + " <-- (message data beyond the size limit)", prefix + " --> " + std::string(kSmtpTooLargeReply)});
    reply(s, n, kSmtpTooLargeReply);
    return;
  }
  std::vector<std::string> lines;
  const bool terminatorOnly = block == ".\r\n";
  if (!terminatorOnly) lines.push_back(prefix + " <-- " + smtpTraceText(s, block));
  const std::string work = extractSmtpMailContent(s, n, block);
  if (!terminatorOnly) {
    lines.push_back(prefix + " <-- MIME: " +
                    (s.smtp.SendingSystem == kCheckPointMobileAccess && !work.empty() ? maskOneTimePasswordText(work) : work));
  }
  const SmtpListener& l = s.smtp;
  const bool used = s.smtp.AccessListFrom == "*" || StringCompareText(s, l.record(n).From, s.smtp.AccessListFrom);
  const SmtpMailOutcome outcome = used ? convertSmtpMail(s, n) : SmtpMailOutcome::Done;
  const std::string_view answer = outcome == SmtpMailOutcome::Done        ? kSmtpAcceptedReply
                                  : outcome == SmtpMailOutcome::NotUsable ? kSmtpUnusableReply
                                                                          : kSmtpFailedReply;
  lines.push_back(prefix + (terminatorOnly ? " <-- .<CRLF>" : " <-- <CRLF>.<CRLF>"));
  lines.push_back(prefix + " --> " + std::string(answer));
  traceSmtp(s, std::move(lines));
  reply(s, n, answer);
}

void commandReply(Server& s, int n, std::vector<std::string> received, std::string_view answer) {
  const std::string prefix = smtpTracePrefix(s, n);
  std::vector<std::string> lines;
  for (auto& r : received) lines.push_back(prefix + " <-- " + r);
  lines.push_back(prefix + " --> " + std::string(answer));
  traceSmtp(s, std::move(lines));
  reply(s, n, answer);
}

void command(Server& s, int n, SmtpSession& session, std::string_view line) {
  SmtpConnection& rec = s.smtp.record(n);
  const std::string block = std::string(line) + std::string(kCrLf);
  auto ok = [](const std::string& argument) { return "250 " + argument + " OK"; };
  if (startsWithWord(line, "HELO") || startsWithWord(line, "EHLO")) {
    const auto arg = MailTextTrim("HELO", block);
    commandReply(s, n, {arg.argument}, ok(arg.argument));
  } else if (startsWithWord(line, "MAIL FROM:")) {
    // A new mail: recipients, subject and text of the previous one are gone.
    rec.To.clear();
    rec.Subject.clear();
    rec.Text.clear();
    rec.OK = false;
    const auto arg = MailTextTrim("MAIL FROM:", block);
    if (arg.found) rec.From = arg.argument;
    commandReply(s, n, {"MAIL FROM:", arg.argument}, ok(arg.argument));
  } else if (startsWithWord(line, "RCPT TO:")) {
    const auto arg = MailTextTrim("RCPT TO:", block);
    if (arg.found) rec.To += ";" + arg.argument;
    commandReply(s, n, {"RCPT TO:", arg.argument}, ok(arg.argument));
  } else if (startsWithWord(line, "RSET")) {
    const auto arg = MailTextTrim("RSET", block);
    rec.To.clear();
    commandReply(s, n, {arg.argument}, ok(arg.argument));
  } else if (startsWithWord(line, "DATA")) {
    session.inData = true;
    session.data.clear();
    session.dataTooLong = false;
    commandReply(s, n, {MailTextTrim("DATA", block).argument}, kSmtpDataReply);
  } else if (startsWithWord(line, "QUIT") || startsWithWord(line, "XXXX")) {
    commandReply(s, n, {MailTextTrim("QUIT", block).argument}, kSmtpQuitReply);
  } else {
    commandReply(s, n, {std::string(line)}, kSmtpUnknownReply);
  }
}

void dataLine(SmtpSession& session, std::string_view line) {
  if (!line.empty() && line.front() == '.') line.remove_prefix(1);  // a leading dot was doubled by the client
  if (session.dataTooLong) return;
  if (session.data.size() + line.size() + 2 > kSmtpMaxMailData) {
    session.dataTooLong = true;
    session.data.clear();
    session.data.shrink_to_fit();
    return;
  }
  session.data.append(line);
  session.data.append(kCrLf);
}

// Received bytes: cut into lines; each line is a command, or message data between DATA and ".".
void smtpServer_DataIn(Server& s, int n, std::string_view bytes) {
  // While its bytes are handled (a mail's conversion lets the loop run), the connection makes no room.
  const int outer = std::exchange(s.smtp.serving, n);
  guarded(s, "smtpServer_DataIn", [&]() -> Result<void> {
    SmtpSession* session = openSession(s, n);
    if (session == nullptr) return {};
    session->input.append(bytes);
    std::size_t start = 0;
    // While the peer does not read its replies, the lines that came stay unanswered in `input`; the
    // connection reads nothing more until the replies have gone (onDrained goes on from here).
    while (session != nullptr && !session->conn.outputBlocked()) {
      const std::size_t end = session->input.find('\n', start);
      if (end == std::string::npos) break;
      std::string_view line(session->input.data() + start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (session->inData) {
        if (line == ".") endOfData(s, n, *session);
        else dataLine(*session, line);
      } else if (session->lineTooLong) {
        session->lineTooLong = false;
        commandReply(s, n, {"(command line beyond the length limit)"}, kSmtpLineTooLongReply);
      } else {
        command(s, n, *session, line);
      }
      session = openSession(s, n);
    }
    if (session == nullptr) return {};
    session->input.erase(0, start);
    const std::size_t limit = session->inData ? kSmtpMaxMailData : kSmtpMaxLine;
    if (session->input.size() > limit && session->input.find('\n') == std::string::npos) {
      // A line without end that passes the limit: drop what came so far; the rest of the line goes too.
      if (session->inData) {
        session->dataTooLong = true;
        session->data.clear();
      } else {
        session->lineTooLong = true;
      }
      session->input.clear();
    }
    return {};
  });
  s.smtp.serving = outer;
}

void onSmtpReadable(Server& s, int n) {
  SmtpSession* session = openSession(s, n);
  if (session == nullptr) return;
  auto bytes = session->conn.read();
  if (!bytes.ok()) {
    smtpServer_Error(s, bytes.error());
    smtpServer_Disconnected(s, n, bytes.error().description);
    return;
  }
  if (bytes->empty()) {
    if (session->conn.peerClosed()) smtpServer_Disconnected(s, n, "Connection closed by the peer");
    return;
  }
  session->lastActive = s.loop.clock().monotonic();
  smtpServer_DataIn(s, n, *bytes);
}

// Closes connection n with a last reply (when its peer still reads) and the trace of the reason.
void closeSmtpConnection(Server& s, int n, std::string_view answer, std::string_view why) {
  SmtpSession* session = openSession(s, n);
  if (session == nullptr) return;
  if (!session->conn.outputBlocked()) {
    commandReply(s, n, {}, answer);
    auto sent = session->conn.flush();
    (void)sent;  // the close follows whatever happened
  }
  smtpServer_Disconnected(s, n, why);
}

// The open connections from `address`.
int connectionsFrom(Server& s, std::string_view address) {
  int count = 0;
  for (int i = 1; i <= SmtpListener::kRecords; ++i)
    if (openSession(s, i) != nullptr && s.smtp.record(i).Host == address) ++count;
  return count;
}

// Which open connections a choice of the one to close looks at.
enum class Silence { Any, LongEnough };  // LongEnough: a peer that does not read, or silent kSmtpEvictableSilence
struct SmtpCandidates {
  std::string_view address;  // only those of this peer address; empty: every one
  Silence silence{};
  int minHeld{};  // only those whose address holds at least this many connections
};

// Of the open connections `which` names, the one to close first: a peer that does not read its replies
// before one that does, then the one silent longest (the lowest number of those silent as long); never
// the one being served. 0 when there is none.
int firstToClose(Server& s, MonoTime now, const SmtpCandidates& which) {
  int chosen = 0;
  bool chosenBlocked = false;
  MonoTime chosenSince{};
  for (int i = 1; i <= SmtpListener::kRecords; ++i) {
    const SmtpSession* session = openSession(s, i);
    if (session == nullptr || i == s.smtp.serving) continue;
    const std::string& host = s.smtp.record(i).Host;
    if (!which.address.empty() && host != which.address) continue;
    if (which.minHeld > 0 && connectionsFrom(s, host) < which.minHeld) continue;
    const bool blocked = session->conn.outputBlocked();
    if (which.silence == Silence::LongEnough && !blocked && now - session->lastActive < kSmtpEvictableSilence) continue;
    if (chosen == 0 || (blocked && !chosenBlocked) || (blocked == chosenBlocked && session->lastActive < chosenSince)) {
      chosen = i;
      chosenBlocked = blocked;
      chosenSince = session->lastActive;
    }
  }
  return chosen;
}

// The most connections one address holds.
int mostHeld(Server& s) {
  int most = 0;
  for (int i = 1; i <= SmtpListener::kRecords; ++i)
    if (openSession(s, i) != nullptr) most = std::max(most, connectionsFrom(s, s.smtp.record(i).Host));
  return most;
}

// The record number for a new connection from `address`, made free when needed; 0 with the reply of
// the refusal when no connection may make room.
struct SmtpPlace {
  int number{};
  std::string_view refusal;
};

// Connections whose peers have closed are taken to their end first (what they sent before, and the
// close): a client that closes without QUIT and connects again at once arrives before the loop has
// read the end of its last connection, which would still count against it and the others.
void takeWaitingCloses(Server& s) {
  for (int n = 1; n <= SmtpListener::kRecords; ++n) {
    if (n == s.smtp.serving) continue;
    for (int reads = 0; reads < kSmtpReadsToClose; ++reads) {
      const SmtpSession* session = openSession(s, n);
      if (session == nullptr || !session->conn.closeWaiting()) break;
      onSmtpReadable(s, n);
    }
  }
}

SmtpPlace placeForNewConnection(Server& s, const std::string& address) {
  SmtpListener& l = s.smtp;
  takeWaitingCloses(s);
  const MonoTime now = s.loop.clock().monotonic();
  if (connectionsFrom(s, address) >= kSmtpMaxConnectionsPerAddress) {
    const int own = firstToClose(s, now, SmtpCandidates{address, Silence::LongEnough, 0});
    if (own == 0) return {0, kSmtpAddressBusyReply};
    ++l.closedBusy;
    closeSmtpConnection(s, own, kSmtpBusyReply, "Closed to serve a new connection (its address holds its share)");
    return {own, {}};
  }
  for (int i = 1; i <= SmtpListener::kRecords; ++i)
    if (openSession(s, i) == nullptr) return {i, {}};
  // All nine in use: a client that talks, or has just come, is not closed for silence; idle ones go
  // first, by how long they have been silent.
  int n = firstToClose(s, now, SmtpCandidates{{}, Silence::LongEnough, 0});
  // None silent long enough: an address holding at least two more than the newcomer's gives one up.
  if (const int most = mostHeld(s); n == 0 && most >= connectionsFrom(s, address) + 2)
    n = firstToClose(s, now, SmtpCandidates{{}, Silence::Any, most});
  if (n == 0) return {0, kSmtpBusyReply};
  ++l.closedBusy;
  closeSmtpConnection(s, n, kSmtpBusyReply, "Closed to serve a new connection (all nine in use)");
  return {n, {}};
}

}  // namespace

MailArgument MailTextTrim(std::string_view command, std::string_view block) {
  MailArgument out;
  const auto lineEnd = block.find(kCrLf);
  if (lineEnd != std::string_view::npos) out.argument = std::string(block.substr(0, lineEnd));
  if (command == "MAIL FROM:" || command == "RCPT TO:") {
    const auto open = block.find('<');
    const auto close = open == std::string_view::npos ? open : block.find('>', open + 1);
    if (close != std::string_view::npos) {
      out.argument = std::string(block.substr(open + 1, close - open - 1));
      out.found = true;
    }
  }
  return out;
}

std::string smtpTracePrefix(const Server& s, int n) {
  std::string prefix = connectionTag(n);
  prefix += ' ';
  prefix += clockText(s);
  return prefix;
}

std::string smtpTraceText(const Server& s, std::string_view text) {
  return s.smtp.SendingSystem == kCheckPointMobileAccess ? maskOneTimePassword(text) : std::string(text);
}

std::string maskOneTimePassword(std::string_view text) {
  std::string out(text);
  maskAfter(out, kDynamicIdMarker, ".", false);
  maskAfter(out, "password:", ".", true);
  maskAfter(out, "OTP: ", "\r\n", false);
  return out;
}

std::string maskOneTimePasswordText(std::string_view text) {
  std::string out(text);
  if (out.rfind("OTP: ", 0) == 0) {
    starRange(out, 5, out.size());
  } else if (containsNoCase(out, "password:")) {
    maskAfter(out, "password:", "", true);
  } else {
    starRange(out, 0, out.size());
  }
  return out;
}

void onSmtpAccepted(Server& s, TcpConnection&& connection) {
  SmtpListener& l = s.smtp;
  auto peer = connection.peerEndpoint();
  if (!peer.ok()) {
    connection.close();
    return;
  }
  if (s.smtp.AccessListIp != "*" && !StringCompareText(s, peer->address, s.smtp.AccessListIp)) {
    connection.close();  // no greeting, no trace
    return;
  }
  const SmtpPlace place = placeForNewConnection(s, peer->address);
  const int n = place.number;
  if (n == 0) {
    ++l.refusedBusy;
    auto refused = connection.write(std::string(place.refusal) + std::string(kCrLf));
    if (refused) refused = connection.flush();
    (void)refused;  // closed whatever happened
    connection.close();
    const std::string prefix = "[-] " + clockText(s);
    const std::string why = place.refusal == kSmtpAddressBusyReply
                                ? "its " + std::to_string(kSmtpMaxConnectionsPerAddress) + " connections are talking"
                                : "all nine connections are talking";
    traceSmtp(s, {"", "********** SMTP Mail **********", prefix + "     Refused " + peer->address + ": " + why,
                  prefix + " --> " + std::string(place.refusal)});
    return;
  }
  SmtpConnection& rec = l.record(n);
  rec = SmtpConnection{};
  rec.Host = peer->address;
  auto& slot = l.sessions[static_cast<std::size_t>(n - 1)];
  slot = std::make_unique<SmtpSession>();
  slot->conn = std::move(connection);
  slot->conn.onReadable = [&s, n] { onSmtpReadable(s, n); };
  slot->conn.onError = [&s, n](const Error& e) {
    smtpServer_Error(s, e);
    smtpServer_Disconnected(s, n, e.description);
  };
  slot->conn.onDrained = [&s, n] { smtpServer_DataIn(s, n, {}); };
  slot->conn.setOutputLimit(kSmtpMaxPendingOutput);
  slot->lastActive = s.loop.clock().monotonic();
  slot->conn.attach(s.loop);
  if (!l.idleTimer.running()) l.idleTimer.start(s.loop, kSmtpIdleCheckMs, [&s] { closeIdleSmtpConnections(s); });
  auto greeted = slot->conn.write(std::string(kSmtpGreeting) + std::string(kCrLf));
  (void)greeted;
  const std::string prefix = smtpTracePrefix(s, n);
  traceSmtp(s, {"", "********** SMTP Mail **********", prefix + "     Connected with " + rec.Host,
                prefix + " --> " + std::string(kSmtpGreeting)});
}

void closeSmtpConnections(Server& s) {
  for (auto& session : s.smtp.sessions)
    if (session) session->conn.close();
  s.smtp.idleTimer.stop();
}

void closeIdleSmtpConnections(Server& s) {
  const MonoTime now = s.loop.clock().monotonic();
  bool open = false;
  for (int n = 1; n <= SmtpListener::kRecords; ++n) {
    const SmtpSession* session = openSession(s, n);
    if (session == nullptr) continue;
    const auto idle = now - session->lastActive;
    if (idle >= kSmtpIdleTimeout) {
      ++s.smtp.closedIdle;
      closeSmtpConnection(s, n, kSmtpIdleReply, "Closed after the idle time-out");
    } else if (session->conn.outputBlocked() && idle >= kSmtpStuckTimeout) {
      ++s.smtp.closedIdle;
      closeSmtpConnection(s, n, kSmtpIdleReply, "Closed: the peer does not read its replies");
    } else {
      open = true;
    }
  }
  if (!open) s.smtp.idleTimer.stop();
}

// ---- opening ----

namespace {

Result<std::string> openSmtpListener(Server& s, Recordset& row) {
  SmtpListener& l = s.smtp;
  const bool enabled = TRY(row.boolean("Enabled"));
  if (!enabled) {
    s.listeners.SmtpServerState = 2;
    return std::string(kNotStarted);
  }
  // Multi-homed: every address of the machine, whatever the row says.
  std::string address = "0.0.0.0";
  if (!s.ini.SmtpServerMultiHomed) address = TRY(row.text("IpAddress"));
  const std::uint16_t port = TRY(readPort(row, "TcpPort"));
  l.smtpServer = TRY(TcpListener::listen({address, port}));
  l.smtpServer.onAcceptable = [&s] {
    deliverConnections(s.smtp.smtpServer, s.smtp.receiveErrors,
                       [&s](TcpConnection&& c) { onSmtpAccepted(s, std::move(c)); });
  };
  WaitMs(s.loop, kOpenWaitMs);
  const Endpoint local = TRY(l.smtpServer.localEndpoint());
  TRY(row.setText("IpAddress", local.address));
  l.SendingSystem = TRY(row.text("SendingSystem"));
  l.PhoneMoOper = TRY(row.text("PhoneMoOper"));
  l.UseEventFilter = TRY(row.boolean("UseEventFilter"));
  l.UseHcodedSource = TRY(row.boolean("UseHcodedSource"));
  l.HcodedSource = TRY(row.text("HcodedSource"));
  l.UseHcodedPriority = TRY(row.boolean("UseHcodedPriority"));
  l.HcodedPriority = TRY(row.text("HcodedPriority"));
  l.AccessListIp = TRY(row.text("AccessListIp"));
  l.AccessListFrom = TRY(row.text("AccessListFrom"));
  // Connections are taken from here on: the access lists they are checked against are known now.
  l.smtpServer.attach(s.loop);
  s.listeners.SmtpServerState = 1;
  return startedText(s, "SMTP Server Started", local);
}

}  // namespace

const InputDescription& smtpListenerInput() {
  static constexpr InputDescription kInput{
      .name = "smtpServer",
      .table = "Event_SMTP",
      .statusColumn = "Status",
      .startedWords = "SMTP Server Started",
      .closedText = kNotStarted,
      .stateFlag = &ListenerState::SmtpServerState,
      .failure = {.notValid = "SMTP Server IP Address is not valid"},
      .open = openSmtpListener,
      .close = [](Server& s) { s.smtp.smtpServer.close(); },
      .errors = [](Server& s) { return &s.smtp.receiveErrors; },
      .procedure = "smtpServer_Error",
  };
  return kInput;
}

}  // namespace kestrova
