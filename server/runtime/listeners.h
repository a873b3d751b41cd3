// Opening and closing of the eight inputs: the agent, the trap receiver, the serial alarm input, the two
// syslog receivers, the SMTP listener, the SMS input and the standby link. Opening writes the input's
// status text and state flag, keeps its socket and settings in the input's own state and decides the
// primary/standby role; closing relies on the status words that opening wrote. While an input runs,
// its failed receives are counted and reported once a check.
#pragma once

#include <string>
#include <string_view>

#include "platform/socket.h"
#include "server/runtime/server.h"

namespace kestrova {

// ---- Start and stop sequence ----
// Opens one input by name: "snmpAgent", "snmpManager", "commPort", "sysLog1", "sysLog2", "smtpServer",
// "smsServer" or "backupServer" (exact; any other name does nothing). Failures are reported (event 106)
// and written as the input's status text; it always returns normally.
void ServiceOpen(Server& s, std::string_view listener);
// Closes one input when its status text shows it started, and writes "Not Started" ("Not Opened" for
// the serial input). The standby link is closed when it listens. State flags stay as they are.
void ServiceClose(Server& s, std::string_view listener);

// ---- Listener tests of the check and the start sequence (the serial input's: commPortInputOpen) ----
bool TrapReceiverOpen(const Server& s);  // the trap receiver's socket is bound
bool SysLogBound(const Server& s);       // syslog receiver 1 or 2 is bound

// Counts, for the check's report of drops, the datagrams the kernel dropped since the last check
// because the trap or a syslog socket's receive queue was full.
void countKernelDrops(Server& s);

// ---- The sockets intake code sends through ----
UdpSocket& agentSocket(Server& s);  // replies of the agent and the server's traps (closed when the agent is down)
UdpSocket& trapSocket(Server& s);   // inform replies of the trap receiver

// ---- Receive errors ----
// The check's report of the inputs' failed receives since the last check: for each input that had any,
// one error report (event 106) under the input's error procedure (snmpAgent_Error, snmpManager_Error,
// commPortIn_Error, sysLog1_Error, sysLog2_Error, smtpServer_Error, backupServer_Error) with the
// latest error and, when there were more, their number; then the counts start again.
void reportReceiveErrors(Server& s);

// The time stamp line of a status text: the date in the configured format and " HH:MM:SS".
std::string statusTimeStamp(const Server& s);

}  // namespace kestrova
