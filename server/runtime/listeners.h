// What the server's inputs share: the description each input's own module gives of it (name, settings
// row, opening, closing, failed receives and their procedure), the opening and closing by that
// description with the status text, the report of a failed opening, the once-a-check report of failed
// receives, and the helpers the openings have in common. Opening writes the input's status text and
// state flag and keeps its socket and settings in the input's own state; closing relies on the status
// words that opening wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/socket.h"
#include "server/state/receive_errors.h"
#include "server/runtime/server.h"

namespace kestrova {

class Recordset;

// How an input reports a failed opening. A cause without a text of its own gets the standard report
// (event 106, " (Module: ServiceOpen)"); the status text is the time stamp, "Failed to Start" and an
// empty line.
struct FailureReport {
  std::string_view inUse{};     // reported when the port is held by another socket
  std::string_view notValid{};  // reported when the address is not one of this machine
  bool statusNamesCause{};      // the status text goes on with "Port was in use" / "IP Address is not valid"
  // Reported for every failure instead; the status text is then the time stamp and "Failed to Open Port".
  std::string_view always{};
};

// One input of the server, as the module that owns it describes it.
struct InputDescription {
  std::string_view name{};          // its name in the start and stop sequences, e.g. "snmpManager"
  std::string_view table{};         // its settings row (Settings_General for the standby link)
  std::string_view statusColumn{};  // where its status text goes; empty: it has none
  std::string_view startedWords{};  // the words of the started text that closing looks for; empty: nothing to close
  std::string_view closedText{};    // the status text closing writes
  std::int16_t ListenerState::*stateFlag{};  // set to 2 by a failed opening; none for the agent and the standby link
  FailureReport failure{};
  // Opens the input from its settings row and returns its status text, started or not started. On an
  // error the opening closes what the input holds, sets its state flag to 2 and reports the failure.
  Result<std::string> (*open)(Server&, Recordset&){};
  void (*close)(Server&){};  // what the input holds; none for the SMS input
  ReceiveErrors* (*errors)(Server&){};  // its failed receives since the last check; none for the SMS input
  std::string_view procedure{};         // what they are reported under, e.g. "snmpManager_Error"
};

// ---- Start and stop sequence ----
// Opens the input by its settings row (opened for update when the input has a status text) and writes
// the status text. A failed opening is reported as its description says; a settings row that cannot be
// read or written is reported " (Module: ServiceOpen)". Always returns normally. From then on the
// input's failed receives are reported at every check.
void openInput(Server& s, const InputDescription& input);
// Closes the input when its status text shows it started, and writes the closed text; an input without
// a status text is simply closed. State flags stay as they are. Failures: " (Module: ServiceClose)".
void closeInput(Server& s, const InputDescription& input);

// ---- Once a check ----
// The inputs' failed receives since the last check: for each input opened so far that had any, in the
// order of their first opening, one error report (event 106) under the input's error procedure with
// the latest error and, when there were more, their number; then the counts start again.
void reportReceiveErrors(Server& s);
// Counts, for the check's report of drops, the datagrams the kernel dropped since the last check
// (the receive queue full) on the trap socket and each syslog UDP socket, read from each socket's own
// counter; a counter that cannot be read is a failed receive of its input (unless its receives
// failed already since the last check: they tell the cause). The trap receiver's closing counts them
// too, so that the stop's report holds what the kernel dropped since the last check.
void countKernelDrops(Server& s);
// Takes what waits in an input's receive queue now, resting or not (the syslog check does so before it
// reads its buffer, and a closing input so that the stop keeps it): every datagram that arrived before
// is kept or counted.
void takeWaitingDatagrams(UdpSocket& socket);
// What a check takes off an input socket before it reads the input's buffer: what waits, for at most
// kCheckTakeMs on the loop's clock (the waits of the handlers included: a send request waits 20 ms) and
// not past a stop request. What it leaves waits in the socket, first in line, for the loop's reading
// and the next check: a flood holds neither the check nor the stop.
inline constexpr int kCheckTakeMs = 1000;
void takeWaitingAtCheck(Server& s, UdpSocket& socket);
// What a closing trap receiver takes off its socket at a stop, so that the stop keeps it: what waits,
// for at most kStopTakeMs on the loop's clock; what is still there then (a flood) is thrown away and
// counted, so that the stop ends within moments whatever the senders do.
inline constexpr int kStopTakeMs = 1000;
void takeWaitingAtStop(Server& s, UdpSocket& socket);

// ---- What the openings share ----
inline constexpr std::string_view kNotStarted = "Not Started";
inline constexpr std::string_view kNotOpened = "Not Opened";
inline constexpr std::size_t kStatusCut = 100;  // a status text keeps its first 100 characters
inline constexpr int kOpenWaitMs = 500;         // the wait after a socket is bound, the loop running
// Lines of a status text, joined by CR LF.
std::string statusLines(std::initializer_list<std::string_view> lines);
// The time stamp line of a status text: the date in the configured format and " HH:MM:SS".
std::string statusTimeStamp(const Server& s);
// The started text of a socket input: time stamp, the started words, "IP=" address, "Port=" port.
std::string startedText(const Server& s, std::string_view words, const Endpoint& local);
// "Reported as X": event 106 with the text X itself, counted like every internal error.
void reportAs(Server& s, std::string_view text);
// A trap or syslog socket takes a burst in a queue of 4 MiB when the kernel grants it; less is said in
// a warning naming `input`. The socket rests after a wake-up that found only a trickle.
void enlargeQueue(Server& s, UdpSocket& socket, std::string_view input);
// The datagrams waiting now, each handed to `deliver`; the loop comes back for later ones. A failed
// receive is noted for the check's report and ends this turn.
void deliverDatagrams(UdpSocket& socket, ReceiveErrors& errors, const std::function<void(const Datagram&)>& deliver);
// The same for the connection requests waiting on a listening socket (a request the client gave up
// before the accept counts as none). When the process has no descriptor free (EMFILE, ENFILE), the
// listener rests a quarter of a second before it tries again, the requests waiting in its queue; each
// such try counts as a failed receive, reported with the others once a check.
void deliverConnections(TcpListener& listener, ReceiveErrors& errors,
                        const std::function<void(TcpConnection&&)>& deliver);

}  // namespace kestrova
