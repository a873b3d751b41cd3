#include "server/runtime/listeners.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "db/database.h"
#include "db/recordset.h"
#include "platform/loop.h"
#include "platform/text.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

constexpr std::string_view kCrLf = "\r\n";
// Trap and syslog sockets rest this long after a wake-up that found only a few datagrams: a trickle
// costs a wake-up per batch, not one each; the buffers are read only at the check anyway.
constexpr int kInputReadPauseMs = 100;
constexpr int kMaxArrivalsPerWake = 64;  // the loop comes back for the rest after serving the others
// A listener that finds no descriptor free for an accept rests this long before it tries again.
constexpr int kNoDescriptorRestMs = 250;
constexpr std::string_view kNoDescriptorNote = "; connection requests wait in the queue until a descriptor is free";
// What a check takes off an input socket at most: more than a full receive queue holds.
constexpr int kTakeWaitingRounds = 16384 / kMaxArrivalsPerWake;
// The receive queue of the trap and syslog sockets, and the kinds under which the kernel's drops of a
// full queue are reported.
constexpr int kInputQueueBytes = 4 * 1024 * 1024;
constexpr std::string_view kTrapQueueDropKind = "Trap receiver socket (receive queue full)";
constexpr std::string_view kTrapStopDropKind = "Trap receiver socket (still waiting at the stop)";
constexpr std::string_view kSysLogQueueDropKind[] = {"Syslog listener 1 socket (receive queue full)",
                                                     "Syslog listener 2 socket (receive queue full)"};

// Reports the failure and returns the failure text: the time stamp, "Failed to Start", an empty line
// or the cause.
std::string failedText(Server& s, const Error& error, const FailureReport& report) {
  if (!report.always.empty()) {
    reportAs(s, report.always);
    return leftChars(statusLines({statusTimeStamp(s), "Failed to Open Port"}), kStatusCut);
  }
  std::string text = statusLines({statusTimeStamp(s), "Failed to Start", ""});
  const NetErrorKind kind = netErrorKind(error);
  if (kind == NetErrorKind::AddressInUse && !report.inUse.empty()) {
    reportAs(s, report.inUse);
    if (report.statusNamesCause) text += "Port was in use";
  } else if (kind == NetErrorKind::AddressNotLocal && !report.notValid.empty()) {
    reportAs(s, report.notValid);
    if (report.statusNamesCause) text += "IP Address is not valid";
  } else {
    LogProcError(s, error, "ServiceOpen");
  }
  return leftChars(text, kStatusCut);
}

// The status text of an opening: the input's own, or after a failure (what the input holds closed,
// its flag 2) the failure text.
std::string openedStatus(Server& s, const InputDescription& input, Recordset& row) {
  auto status = input.open(s, row);
  if (status.ok()) return std::move(*status);
  if (input.close != nullptr) input.close(s);
  if (input.stateFlag != nullptr) s.listeners.*input.stateFlag = 2;
  return failedText(s, status.error(), input.failure);
}

// One input's failed receives since the last check: one report under the input's error procedure.
void reportOnce(Server& s, ReceiveErrors& errors, std::string_view procedure) {
  if (errors.count == 0) return;
  std::string description = errors.last.description;
  if (errors.count > 1) description += " (" + std::to_string(errors.count) + " failed receives since the last check)";
  LogProcError(s, errors.last.number, description, procedure);
  errors = ReceiveErrors{};
}

}  // namespace

// ---- start and stop sequence ----

void openInput(Server& s, const InputDescription& input) {
  auto& opened = s.listeners.opened;
  if (std::find(opened.begin(), opened.end(), &input) == opened.end()) opened.push_back(&input);
  guarded(s, "ServiceOpen", [&]() -> Result<void> {
    Db& db = TRY(serverDb(s));
    if (input.statusColumn.empty()) {
      Recordset row = TRY(Recordset::openFirstRow(db, input.table));
      (void)openedStatus(s, input, row);
      return {};
    }
    Recordset row = TRY(Recordset::openFirstRow(db, input.table, LockMode::Optimistic));
    const std::string status = openedStatus(s, input, row);
    TRY(row.setText(input.statusColumn, status));
    TRY(row.update());
    return {};
  });
}

void closeInput(Server& s, const InputDescription& input) {
  guarded(s, "ServiceClose", [&]() -> Result<void> {
    if (input.statusColumn.empty()) {
      if (input.close != nullptr) input.close(s);
      return {};
    }
    // A status text that is not written says which it is: the console goes on showing the one before.
    const auto notWritten = [&](const Error& e) {
      return Error{e.number, "The status \"" + std::string(input.closedText) + "\" of " + std::string(input.name) + " (" +
                                 std::string(input.table) + "." + std::string(input.statusColumn) +
                                 ") was not written: " + e.description};
    };
    Db& db = TRY(serverDb(s));
    Recordset row = TRY(Recordset::openFirstRow(db, input.table, LockMode::Optimistic));
    if (!input.startedWords.empty()) {
      const std::string status = TRY(row.text(input.statusColumn));
      if (status.find(input.startedWords) != std::string::npos) {
        input.close(s);
        letEventsRun(s.loop);
      }
    }
    if (auto set = row.setText(input.statusColumn, input.closedText); !set.ok()) return notWritten(set.error());
    if (auto updated = row.update(); !updated.ok()) return notWritten(updated.error());
    return {};
  });
}

// ---- once a check ----

void reportReceiveErrors(Server& s) {
  for (const InputDescription* input : s.listeners.opened)
    if (input->errors != nullptr) reportOnce(s, *input->errors(s), input->procedure);
}

void countKernelDrops(Server& s) {
  const auto count = [&s](UdpSocket& socket, ReceiveErrors& errors, std::string_view kind) {
    if (!socket.isOpen()) return;
    auto dropped = socket.takeKernelDrops();
    if (dropped.ok()) countDrop(s, kind, *dropped);
    else if (errors.count == 0) errors.note(dropped.error());  // receives that failed already tell the cause
  };
  count(s.traps.snmpManager, s.traps.receiveErrors, kTrapQueueDropKind);
  for (std::size_t i = 0; i < s.sysLog.listeners.size(); ++i)
    count(s.sysLog.listeners[i].udp, s.sysLog.listeners[i].receiveErrors, kSysLogQueueDropKind[i]);
}

void takeWaitingDatagrams(UdpSocket& socket) { socket.takeWaiting(kTakeWaitingRounds); }

void takeWaitingAtCheck(Server& s, UdpSocket& socket) {
  const Loop& loop = s.loop;
  const MonoTime until = loop.clock().monotonic() + std::chrono::milliseconds(kCheckTakeMs);
  socket.takeWaiting(kTakeWaitingRounds, [&loop, until] { return !loop.stopRequested() && loop.clock().monotonic() < until; });
}

void takeWaitingAtStop(Server& s, UdpSocket& socket) {
  const Loop& loop = s.loop;
  const MonoTime until = loop.clock().monotonic() + std::chrono::milliseconds(kStopTakeMs);
  socket.takeWaiting(kTakeWaitingRounds, [&loop, until] { return loop.clock().monotonic() < until; });
  if (!socket.isOpen()) return;
  auto discarded = socket.discardWaiting(kTakeWaitingRounds * kMaxArrivalsPerWake);
  if (discarded.ok()) countDrop(s, kTrapStopDropKind, *discarded);
}

// ---- what the openings share ----

std::string statusLines(std::initializer_list<std::string_view> lines) {
  std::string text;
  bool first = true;
  for (const std::string_view line : lines) {
    if (!first) text += kCrLf;
    text += line;
    first = false;
  }
  return text;
}

std::string statusTimeStamp(const Server& s) {
  return formatDateTimeAs(localNow(s.clock), s.settings.DateFormat);
}

std::string startedText(const Server& s, std::string_view words, const Endpoint& local) {
  return statusLines({statusTimeStamp(s), words, "IP=" + local.address, "Port=" + std::to_string(local.port)});
}

void reportAs(Server& s, std::string_view text) {
  s.eventLog.write(EventType::Error, EventId::ProcError, text);
  countInternalError(s, text);
}

void enlargeQueue(Server& s, UdpSocket& socket, std::string_view input) {
  socket.setReadPause(kInputReadPauseMs);
  auto granted = socket.enlargeReceiveQueue(kInputQueueBytes);
  if (!granted.ok()) {
    logWarning(s, std::string(input) + ": the receive queue keeps the system's size (" + granted.error().description +
                      "); datagrams beyond it are dropped and counted.");
  } else if (*granted < kInputQueueBytes) {
    logWarning(s, std::string(input) + ": the system granted a receive queue of " + std::to_string(*granted) +
                      " bytes, not " + std::to_string(kInputQueueBytes) + "; datagrams beyond it are dropped and counted.");
  }
}

void deliverDatagrams(UdpSocket& socket, ReceiveErrors& errors, const std::function<void(const Datagram&)>& deliver) {
  if (!socket.isOpen()) return;
  auto received = socket.receiveBatch(kMaxArrivalsPerWake, [&deliver](const Endpoint& from, std::string_view bytes) {
    deliver(Datagram{std::string(bytes), from});
  });
  if (!received.ok()) errors.note(received.error());
}

void deliverConnections(TcpListener& listener, ReceiveErrors& errors,
                        const std::function<void(TcpConnection&&)>& deliver) {
  for (int i = 0; i < kMaxArrivalsPerWake && listener.isListening(); ++i) {
    auto connection = listener.accept();
    if (!connection.ok()) {
      Error error = connection.error();
      if (error.number == EMFILE || error.number == ENFILE) {
        // The request stays in the listen queue and would wake the loop again at once: the listener
        // rests, and takes it once a descriptor is free.
        listener.rest(kNoDescriptorRestMs);
        error.description += kNoDescriptorNote;
      }
      errors.note(error);
      return;
    }
    if (!connection->has_value()) return;
    deliver(std::move(**connection));
  }
}

}  // namespace kestrova
