// The entry points of the inputs: what each listener hands over when a datagram or a connection
// arrives, held by the server in one table like the check steps. Each entry starts as a stub that drops
// the input and notes in Debug/Timer1.txt ("Debug All") that it is not available yet; the intake that
// handles an input puts its procedure in with one line in server/app/assembly.cpp.
#pragma once

#include <functional>
#include <string_view>

#include "platform/result.h"
#include "platform/serial.h"
#include "platform/socket.h"

namespace kestrova {

struct Server;

struct ListenerHandlers {
  using Datagram = std::function<void(Server&, const Endpoint& peer, std::string_view bytes)>;

  // A request to the agent ("snmpAgent"); replies and the server's traps go out through agentSocket(s).
  Datagram AgentDatagram;
  // A trap or inform to the trap receiver ("snmpManager"); inform replies through s.traps.snmpManager.
  Datagram TrapDatagram;
  // A syslog datagram to receiver 1 or 2 ("sysLog1", "sysLog2" with protocol UDP).
  std::function<void(Server&, int listener, const Endpoint& peer, std::string_view bytes)> SysLogDatagram;
  // A connection accepted by syslog receiver 1 or 2 (protocol TCP). The handler takes it over; it may
  // keep it in the listener's connections (s.sysLog.listeners), which closing the receiver closes too.
  std::function<void(Server&, int listener, TcpConnection&&)> SysLogTcpAccepted;
  // A connection accepted by the SMTP listener ("smtpServer"); the handler takes it over.
  std::function<void(Server&, TcpConnection&&)> SmtpAccepted;
  // A connection of the standby link ("backupServer", on a standby only); the handler takes it over.
  std::function<void(Server&, TcpConnection&&)> BackupAccepted;
  // Sets the serial input's buffer size and read length, and CommPortSystem, for the alarm-panel format
  // named by Event_CommPort.System ("Cerberus CS1140", "Nokia NMS/10", "Tecoma"; any other text changes
  // nothing), on the port s.commInput.commPortIn before it is opened. An error fails the opening.
  std::function<Result<void>(Server&, std::string_view system)> CommPortConfigure;
};

// Every entry a stub that notes "<time> <Name> is not available yet." in Debug/Timer1.txt ("Debug All")
// and drops what arrived (a connection is closed at once); CommPortConfigure changes nothing.
ListenerHandlers notAvailableInputs();

}  // namespace kestrova
