#include "server/runtime/listeners.h"

#include <cstdio>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "db/database.h"
#include "db/recordset.h"
#include "platform/text.h"
#include "server/runtime/check_steps.h"
#include "server/runtime/errors.h"
#include "server/runtime/settings_file.h"
#include "server/runtime/trace.h"

namespace kestrova {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr int kOpenWaitMs = 500;
constexpr std::size_t kStatusCut = 100;
// Trap and syslog sockets rest this long after a wake-up that found only a few datagrams: a trickle
// costs a wake-up per batch, not one each; the buffers are read only at the check anyway.
constexpr int kInputReadPauseMs = 100;
constexpr int kMaxArrivalsPerWake = 64;  // the loop comes back for the rest after serving the others
constexpr int kManagerTimeoutMs = 30000;
// The receive queue of the trap and syslog sockets, and the kinds under which the kernel's drops of a
// full queue are reported.
constexpr int kInputQueueBytes = 4 * 1024 * 1024;
constexpr std::string_view kTrapQueueDropKind = "Trap receiver socket (receive queue full)";
constexpr std::string_view kSysLogQueueDropKind[] = {"Syslog listener 1 socket (receive queue full)",
                                                     "Syslog listener 2 socket (receive queue full)"};
constexpr std::string_view kNotStarted = "Not Started";
constexpr std::string_view kNotOpened = "Not Opened";

// ---- texts ----

std::string joinLines(std::initializer_list<std::string_view> lines) {
  std::string text;
  bool first = true;
  for (const std::string_view line : lines) {
    if (!first) text += kCrLf;
    text += line;
    first = false;
  }
  return text;
}

// The started text of a socket input: TS, the started words, "IP=" address, "Port=" port.
std::string startedText(const Server& s, std::string_view words, const Endpoint& local) {
  return joinLines({statusTimeStamp(s), words, "IP=" + local.address, "Port=" + std::to_string(local.port)});
}

// "Reported as X": event 106 with the text X itself, counted like every internal error.
void reportAs(Server& s, std::string_view text) {
  s.eventLog.write(EventType::Error, EventId::ProcError, text);
  if (s.errors.InternalErrorCount < std::numeric_limits<std::int16_t>::max()) ++s.errors.InternalErrorCount;
  s.errors.LastInternalError = lastInternalErrorText(s, text);
}

void standardReport(Server& s, const Error& error) { LogProcError(s, error, "ServiceOpen"); }

// How a socket input reports a failed opening. An empty text means the standard report.
struct FailureReport {
  std::string_view inUse;     // the port is held by another socket
  std::string_view notValid;  // the address is not one of this machine
  bool statusNamesCause{};    // the status text goes on with "Port was in use" / "IP Address is not valid"
};
constexpr FailureReport kAgentFailure{"SNMP Agent Port was in use", "SNMP Agent IP Address is not valid", true};
constexpr FailureReport kTrapFailure{"SNMP Trap Port was in use", "SNMP Trap IP Address is not valid", true};
constexpr FailureReport kSysLog1Failure{{}, "Syslog1 IP Address is not valid", false};
constexpr FailureReport kSysLog2Failure{{}, "Syslog2 IP Address is not valid", false};
constexpr FailureReport kSmtpFailure{{}, "SMTP Server IP Address is not valid", false};
constexpr FailureReport kSmsFailure{{}, {}, false};
constexpr FailureReport kBackupFailure{{}, "Backup Server IP Address is not valid", false};

// Reports the failure and returns the failure text: TS, "Failed to Start", an empty line or the cause.
std::string failedText(Server& s, const Error& error, const FailureReport& report) {
  std::string text = joinLines({statusTimeStamp(s), "Failed to Start", ""});
  const NetErrorKind kind = netErrorKind(error);
  if (kind == NetErrorKind::AddressInUse && !report.inUse.empty()) {
    reportAs(s, report.inUse);
    if (report.statusNamesCause) text += "Port was in use";
  } else if (kind == NetErrorKind::AddressNotLocal && !report.notValid.empty()) {
    reportAs(s, report.notValid);
    if (report.statusNamesCause) text += "IP Address is not valid";
  } else {
    standardReport(s, error);
  }
  return leftChars(text, kStatusCut);
}

// ---- the stubs of the entry points ----

ListenerHandlers::Datagram dropDatagram(std::string_view name) {
  return [name](Server& s, const Endpoint&, std::string_view) { noteNotAvailable(s, name); };
}

// ---- handing arrivals over ----

// The datagrams waiting now, each handed to `deliver`; the loop comes back for later ones. A failed
// receive is noted for the check's report and ends this turn.
void deliverDatagrams(UdpSocket& socket, ReceiveErrors& errors, const std::function<void(const Datagram&)>& deliver) {
  if (!socket.isOpen()) return;
  auto received = socket.receiveBatch(kMaxArrivalsPerWake, [&deliver](const Endpoint& from, std::string_view bytes) {
    deliver(Datagram{std::string(bytes), from});
  });
  if (!received.ok()) errors.note(received.error());
}

// A trap or syslog socket takes a burst in a queue of 4 MiB when the kernel grants it; less is said.
void enlargeQueue(Server& s, UdpSocket& socket, std::string_view input) {
  socket.setReadPause(kInputReadPauseMs);
  auto granted = socket.enlargeReceiveQueue(kInputQueueBytes);
  if (!granted.ok()) {
    logWarning(s, std::string(input) + ": the receive queue keeps the system's size (" + granted.error().description +
                      "); datagrams it drops are not counted.");
  } else if (*granted < kInputQueueBytes) {
    logWarning(s, std::string(input) + ": the system granted a receive queue of " + std::to_string(*granted) +
                      " bytes, not " + std::to_string(kInputQueueBytes) + "; datagrams beyond it are dropped and counted.");
  }
}

// The same for the connection requests waiting on a listening socket (a request the client gave up
// before the accept counts as none).
void deliverConnections(TcpListener& listener, ReceiveErrors& errors,
                        const std::function<void(TcpConnection&&)>& deliver) {
  for (int i = 0; i < kMaxArrivalsPerWake && listener.isListening(); ++i) {
    auto connection = listener.accept();
    if (!connection.ok()) {
      errors.note(connection.error());
      return;
    }
    if (!connection->has_value()) return;
    deliver(std::move(**connection));
  }
}

void watchAgent(Server& s) {
  s.agent.snmpAgent.onReadable = [&s] {
    deliverDatagrams(s.agent.snmpAgent, s.agent.receiveErrors,
                     [&s](const Datagram& d) { s.inputs.AgentDatagram(s, d.from, d.bytes); });
  };
  s.agent.snmpAgent.attach(s.loop);
}

void watchTrapReceiver(Server& s) {
  s.traps.snmpManager.onReadable = [&s] {
    deliverDatagrams(s.traps.snmpManager, s.traps.receiveErrors,
                     [&s](const Datagram& d) { s.inputs.TrapDatagram(s, d.from, d.bytes); });
  };
  s.traps.snmpManager.attach(s.loop);
}

SysLogListener& sysLogListener(Server& s, int n) { return s.sysLog.listeners[static_cast<std::size_t>(n - 1)]; }

std::int16_t& sysLogState(Server& s, int n) { return n == 1 ? s.listeners.SysLog1State : s.listeners.SysLog2State; }

// Closes the listening socket and the connections it accepted.
void closeSysLog(Server& s, int n) {
  SysLogListener& l = sysLogListener(s, n);
  l.connections.clear();
  l.tcp.close();
  l.udp.close();
}

// ---- the inputs ----

// "snmpAgent": Settings_SNMP_Agent.
Result<std::string> openAgent(Server& s, Recordset& row) {
  const bool enabled = TRY(row.boolean("Enabled"));
  if (!enabled) return std::string(kNotStarted);
  const std::string address = TRY(row.text("IpAddress"));  // "0.0.0.0": every local address
  const std::uint16_t port = TRY(readPort(row, "UdpPort"));
  AgentState& a = s.agent;
  a.snmpAgent = TRY(UdpSocket::bind({address, port}));
  WaitMs(s.loop, kOpenWaitMs);
  const Endpoint local = TRY(a.snmpAgent.localEndpoint());
  TRY(row.setText("IpAddress", local.address));
  a.GetComm = TRY(row.text("GetComm"));
  a.SetComm = TRY(row.text("SetComm"));
  a.SysContact = TRY(row.text("SysContact"));
  a.SysName = TRY(row.text("SysName"));
  a.SysLocation = TRY(row.text("SysLocation"));
  a.PollMe = TRY(row.boolean("PollMe"));
  const std::int64_t timeout = TRY(row.integer("PollMeTimeOut"));
  a.PollMeTimeOut = static_cast<std::int16_t>(timeout);
  // Requests are taken from here on: the communities they are checked against are known now.
  watchAgent(s);
  return startedText(s, "SNMP Agent Started", local);
}

std::string openSnmpAgent(Server& s, Recordset& row) {
  auto status = openAgent(s, row);
  if (status.ok()) return *status;
  s.agent.snmpAgent.close();
  return failedText(s, status.error(), kAgentFailure);
}

// "snmpManager": Event_SNMP_TrapServer.
Result<std::string> openTrapReceiver(Server& s, Recordset& row) {
  TrapReceiver& r = s.traps;
  const bool enabled = TRY(row.boolean("Enabled"));
  if (!enabled) {
    s.listeners.TrapReceiverState = 2;
    return std::string(kNotStarted);
  }
  r.ManagerTimeoutMs = kManagerTimeoutMs;
  const std::string address = TRY(row.text("IpAddress"));
  const std::uint16_t port = TRY(readPort(row, "UdpPort"));
  r.snmpManager = TRY(UdpSocket::bind({address, port}));
  enlargeQueue(s, r.snmpManager, "Trap receiver");
  WaitMs(s.loop, kOpenWaitMs);
  const Endpoint local = TRY(r.snmpManager.localEndpoint());
  TRY(row.setText("IpAddress", local.address));
  r.TrapServerCommunity = TRY(row.text("Community"));
  r.SkipTrapsNotDef = TRY(row.boolean("SkipTrapsNotDef"));
  watchTrapReceiver(s);
  s.listeners.TrapReceiverState = 1;
  return startedText(s, "Trap Server Started", local);
}

std::string openSnmpManager(Server& s, Recordset& row) {
  auto status = openTrapReceiver(s, row);
  if (status.ok()) return *status;
  s.traps.snmpManager.close();
  s.listeners.TrapReceiverState = 2;
  return failedText(s, status.error(), kTrapFailure);
}

// "commPort": Event_CommPort.
std::optional<HandshakeMode> handshakingOf(std::string_view text) {
  if (text == "No Handshaking") return HandshakeMode::None;
  if (text == "XON/XOFF") return HandshakeMode::XonXoff;
  if (text == "RTS/CTS") return HandshakeMode::RtsCts;
  if (text == "XON/XOFF and RTS/CTS") return HandshakeMode::XonXoffRtsCts;
  return std::nullopt;
}

struct CommPortRow {
  std::int64_t commPort{};
  std::string settings, handshaking;
};

// Everything up to and including the open, on the port s.commInput.commPortIn.
Result<void> openSerialInput(Server& s, Recordset& row, CommPortRow& r) {
  SerialPort& port = *s.commInput.commPortIn;
  r.commPort = TRY(row.integer("CommPort"));
  if (r.commPort < 0 || r.commPort > SerialPort::kMaxCommPort)
    return Error{8002, "Invalid port number: " + std::to_string(r.commPort)};
  TRY(port.setCommPort(static_cast<int>(r.commPort)));
  r.settings = TRY(row.text("Settings"));
  TRY(port.setSettings(r.settings));
  r.handshaking = TRY(row.text("Handshaking"));
  if (const auto mode = handshakingOf(r.handshaking)) TRY(port.setHandshaking(*mode));
  const std::string system = TRY(row.text("System"));
  TRY(s.inputs.CommPortConfigure(s, system));
  TRY(port.open());
  return {};
}

std::string openCommPort(Server& s, Recordset& row) {
  ListenerState& l = s.listeners;
  std::unique_ptr<SerialPort>& port = s.commInput.commPortIn;
  const auto enabled = row.boolean("Enabled");
  if (enabled.ok() && !*enabled) {
    l.CommPortState = 2;
    return std::string(kNotOpened);
  }
  if (port && port->PortOpen()) {
    port->close();
    letEventsRun(s.loop);
  }
  port = std::make_unique<SerialPort>([&s](int n) { return commDevicePath(s, n); }, s.commInput.commPortLines);
  CommPortRow r;
  const Result<void> opened = enabled.ok() ? openSerialInput(s, row, r) : Result<void>(enabled.error());
  if (!opened.ok()) {
    // "Failed to Open Port": the input stays closed and is not read.
    port->close();
    reportAs(s, "Comm Port Error");
    l.CommPortState = 2;
    return leftChars(joinLines({statusTimeStamp(s), "Failed to Open Port"}), kStatusCut);
  }
  // What arrives waits in the port's buffer for the check; a port that fails is no longer read, and
  // the failure is reported at the next check.
  port->onError = [&s](const Error& e) { s.commInput.receiveErrors.note(e); };
  port->attach(s.loop);
  const bool rtsOn = port->setRTSEnable(true).ok();  // "Failed to Set RTS": not reported, the port stays open
  letEventsRun(s.loop);
  l.CommPortState = 1;
  const std::string com = "COM" + std::to_string(r.commPort);
  const std::string text = rtsOn ? joinLines({statusTimeStamp(s), "Comm Port Opened", com, r.settings, r.handshaking})
                                 : joinLines({statusTimeStamp(s), "Comm Port Opened", "Failed to Set RTS", com,
                                              r.settings, r.handshaking});
  return leftChars(text, kStatusCut);
}

// "sysLog1", "sysLog2": Event_SysLog, the columns ending in the receiver's number.
Result<std::string> openSysLogReceiver(Server& s, Recordset& row, int n) {
  const std::string suffix = std::to_string(n);
  std::int16_t& flag = sysLogState(s, n);
  const bool enabled = TRY(row.boolean("Enabled" + suffix));
  if (!enabled) {
    flag = 2;
    return std::string(kNotStarted);
  }
  const std::string protocol = TRY(row.text("Protocol" + suffix));
  const std::uint16_t port = TRY(readPort(row, "ListeningPort" + suffix));
  const std::string address = TRY(row.text("IpAddress" + suffix));
  SysLogListener& socket = sysLogListener(s, n);
  Endpoint local;
  if (protocol == "UDP") {
    socket.udp = TRY(UdpSocket::bind({address, port}));
    enlargeQueue(s, socket.udp, "Syslog listener " + std::to_string(n));
    socket.udp.onReadable = [&s, &socket, n] {
      deliverDatagrams(socket.udp, socket.receiveErrors,
                       [&s, n](const Datagram& d) { s.inputs.SysLogDatagram(s, n, d.from, d.bytes); });
    };
    socket.udp.attach(s.loop);
    WaitMs(s.loop, kOpenWaitMs);
    local = TRY(socket.udp.localEndpoint());
  } else {
    socket.tcp = TRY(TcpListener::listen({address, port}));
    socket.tcp.onAcceptable = [&s, &socket, n] {
      deliverConnections(socket.tcp, socket.receiveErrors,
                         [&s, n](TcpConnection&& c) { s.inputs.SysLogTcpAccepted(s, n, std::move(c)); });
    };
    socket.tcp.attach(s.loop);
    WaitMs(s.loop, kOpenWaitMs);
    local = TRY(socket.tcp.localEndpoint());
  }
  flag = 1;
  return startedText(s, "Syslog Server Started", local) + std::string(kCrLf);
}

std::string openSysLog(Server& s, Recordset& row, int n) {
  auto status = openSysLogReceiver(s, row, n);
  if (status.ok()) return *status;
  closeSysLog(s, n);
  sysLogState(s, n) = 2;
  return failedText(s, status.error(), n == 1 ? kSysLog1Failure : kSysLog2Failure);
}

// "smtpServer": Event_SMTP.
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
                       [&s](TcpConnection&& c) { s.inputs.SmtpAccepted(s, std::move(c)); });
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

std::string openSmtpServer(Server& s, Recordset& row) {
  auto status = openSmtpListener(s, row);
  if (status.ok()) return *status;
  s.smtp.smtpServer.close();
  s.listeners.SmtpServerState = 2;
  return failedText(s, status.error(), kSmtpFailure);
}

// "smsServer": Event_SMS.
Result<std::string> openSmsInput(Server& s, Recordset& row) {
  const bool enabled = TRY(row.boolean("Enabled"));
  if (!enabled) {
    s.listeners.SmsServerState = 2;
    return std::string(kNotStarted);
  }
  const std::string pms = TRY(row.text("PMS"));
  const std::string protocol = TRY(row.text("Protocol"));
  SmsInputState& sms = s.sms;
  sms.SmsEnabled = true;
  sms.SmsStorage = pms == "Phone" ? "ME" : "SM";
  sms.SmsProtocol = protocol;
  // Messages already in the store are read and deleted unread: only those arriving from now on count.
  s.steps.ReadSms(s, true);
  s.listeners.SmsServerState = 1;
  return joinLines({statusTimeStamp(s), "SMS Server Started", ""});
}

std::string openSmsServer(Server& s, Recordset& row) {
  auto status = openSmsInput(s, row);
  if (status.ok()) return *status;
  s.listeners.SmsServerState = 2;
  return failedText(s, status.error(), kSmsFailure);
}

// "backupServer": the primary/standby role decision (Settings_General); nothing is written back.
Result<void> listenForStandbyLink(Server& s, Db& db, const std::string& backupAddress) {
  // The agent's port: where it is open, the port it has; else the port it is configured for.
  std::uint16_t port = 0;
  if (s.agent.snmpAgent.isOpen()) {
    const Endpoint agent = TRY(s.agent.snmpAgent.localEndpoint());
    port = agent.port;
  } else {
    Recordset agentRow = TRY(Recordset::openFirstRow(db, "Settings_SNMP_Agent"));
    port = TRY(readPort(agentRow, "UdpPort"));
  }
  StandbyLinkState& link = s.standby;
  link.backupServerListener = TRY(TcpListener::listen({backupAddress, port}));
  link.backupServerListener.onAcceptable = [&s] {
    deliverConnections(s.standby.backupServerListener, s.standby.receiveErrors,
                       [&s](TcpConnection&& c) { s.inputs.BackupAccepted(s, std::move(c)); });
  };
  link.backupServerListener.attach(s.loop);
  WaitMs(s.loop, kOpenWaitMs);
  return {};
}

Result<void> decideRole(Server& s, Db& db) {
  Recordset general = TRY(Recordset::openFirstRow(db, "Settings_General"));
  const bool remoteBackup = TRY(general.boolean("RemoteBackup"));
  if (!remoteBackup) return {};
  const std::string backupAddress = TRY(general.text("BackupAddress"));
  // The settings file decides when there is one; else this machine's own address against BackupAddress.
  // The role is settled before the standby link is opened, so a standby whose link fails stays a standby.
  if (!iniFileExists(s)) s.ini.PrimarySystem = s.standby.MachineAddress() != backupAddress;
  if (s.ini.PrimarySystem) {
    logInformation(s, "This is the Primary System.");
    return {};
  }
  TRY(listenForStandbyLink(s, db, backupAddress));
  logInformation(s, "This is the Backup System.");
  return {};
}

void openBackupServer(Server& s, Db& db) {
  auto r = decideRole(s, db);
  if (r.ok()) return;
  s.standby.backupServerListener.close();
  (void)failedText(s, r.error(), kBackupFailure);
}

// ---- the table of inputs ----

enum class Input { SnmpAgent, SnmpManager, CommPort, SysLog1, SysLog2, SmtpServer, SmsServer, BackupServer };

struct InputDef {
  std::string_view name;
  Input input;
  std::string_view table;         // the settings row (Settings_General for the standby link)
  std::string_view statusColumn;  // empty: no status
  std::string_view startedWords;  // the words of the started text that closing looks for
  std::string_view closedText;
};

constexpr InputDef kInputs[] = {
    {"snmpAgent", Input::SnmpAgent, "Settings_SNMP_Agent", "Status", "SNMP Agent Started", kNotStarted},
    {"snmpManager", Input::SnmpManager, "Event_SNMP_TrapServer", "Status", "Trap Server Started", kNotStarted},
    {"commPort", Input::CommPort, "Event_CommPort", "Status", "Comm Port Opened", kNotOpened},
    {"sysLog1", Input::SysLog1, "Event_SysLog", "Status1", "Syslog Server Started", kNotStarted},
    {"sysLog2", Input::SysLog2, "Event_SysLog", "Status2", "Syslog Server Started", kNotStarted},
    {"smtpServer", Input::SmtpServer, "Event_SMTP", "Status", "SMTP Server Started", kNotStarted},
    {"smsServer", Input::SmsServer, "Event_SMS", "Status", {}, kNotStarted},
    {"backupServer", Input::BackupServer, "Settings_General", {}, {}, {}},
};

const InputDef* findInput(std::string_view name) {
  for (const InputDef& def : kInputs)
    if (def.name == name) return &def;
  return nullptr;
}

std::string openInput(Server& s, const InputDef& def, Recordset& row) {
  switch (def.input) {
    case Input::SnmpAgent: return openSnmpAgent(s, row);
    case Input::SnmpManager: return openSnmpManager(s, row);
    case Input::CommPort: return openCommPort(s, row);
    case Input::SysLog1: return openSysLog(s, row, 1);
    case Input::SysLog2: return openSysLog(s, row, 2);
    case Input::SmtpServer: return openSmtpServer(s, row);
    case Input::SmsServer: return openSmsServer(s, row);
    case Input::BackupServer: break;
  }
  return {};
}

void closeInput(Server& s, Input input) {
  switch (input) {
    case Input::SnmpAgent: s.agent.snmpAgent.close(); break;
    case Input::SnmpManager: s.traps.snmpManager.close(); break;
    case Input::CommPort: if (s.commInput.commPortIn) s.commInput.commPortIn->close(); break;
    case Input::SysLog1: closeSysLog(s, 1); break;
    case Input::SysLog2: closeSysLog(s, 2); break;
    case Input::SmtpServer: s.smtp.smtpServer.close(); break;  // listening off; accepted connections go on
    case Input::SmsServer: break;                              // no component of its own
    case Input::BackupServer:
      // A transfer under way ends with its listener: the primary sees the close.
      s.standby.backupServerListener.close();
      s.standby.backupServer.close();
      s.standby.BackupRecvFile.reset();
      break;
  }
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

std::string statusTimeStamp(const Server& s) {
  const LocalTime t = localNow(s.clock);
  char hms[16];
  std::snprintf(hms, sizeof hms, " %02d:%02d:%02d", t.hour, t.minute, t.second);
  return formatDateAs(t, s.settings.DateFormat) + hms;
}

void ServiceOpen(Server& s, std::string_view listener) {
  const InputDef* def = findInput(listener);
  if (def == nullptr) return;
  guarded(s, "ServiceOpen", [&]() -> Result<void> {
    Db& db = TRY(serverDb(s));
    if (def->input == Input::BackupServer) {
      openBackupServer(s, db);
      return {};
    }
    Recordset row = TRY(Recordset::openFirstRow(db, def->table, LockMode::Optimistic));
    const std::string status = openInput(s, *def, row);
    TRY(row.setText(def->statusColumn, status));
    TRY(row.update());
    return {};
  });
}

void ServiceClose(Server& s, std::string_view listener) {
  const InputDef* def = findInput(listener);
  if (def == nullptr) return;
  guarded(s, "ServiceClose", [&]() -> Result<void> {
    if (def->input == Input::BackupServer) {
      if (s.standby.backupServerListener.isListening()) {
        closeInput(s, def->input);
        letEventsRun(s.loop);
      }
      return {};
    }
    Db& db = TRY(serverDb(s));
    Recordset row = TRY(Recordset::openFirstRow(db, def->table, LockMode::Optimistic));
    if (!def->startedWords.empty()) {
      const std::string status = TRY(row.text(def->statusColumn));
      if (status.find(def->startedWords) != std::string::npos) {
        closeInput(s, def->input);
        letEventsRun(s.loop);
      }
    }
    TRY(row.setText(def->statusColumn, def->closedText));
    TRY(row.update());
    return {};
  });
}

bool TrapReceiverOpen(const Server& s) {
  const auto local = s.traps.snmpManager.localEndpoint();
  return s.traps.snmpManager.isOpen() && local.ok() && local->port != 0;
}

bool SysLogBound(const Server& s) {
  for (const SysLogListener& l : s.sysLog.listeners)
    if (l.udp.isOpen() || l.tcp.isListening()) return true;
  return false;
}

UdpSocket& agentSocket(Server& s) { return s.agent.snmpAgent; }
UdpSocket& trapSocket(Server& s) { return s.traps.snmpManager; }

void reportReceiveErrors(Server& s) {
  reportOnce(s, s.agent.receiveErrors, "snmpAgent_Error");
  reportOnce(s, s.traps.receiveErrors, "snmpManager_Error");
  reportOnce(s, s.commInput.receiveErrors, "commPortIn_Error");
  reportOnce(s, s.sysLog.listeners[0].receiveErrors, "sysLog1_Error");
  reportOnce(s, s.sysLog.listeners[1].receiveErrors, "sysLog2_Error");
  reportOnce(s, s.smtp.receiveErrors, "smtpServer_Error");
  reportOnce(s, s.standby.receiveErrors, "backupServer_Error");
}

// ---- the entry points' stubs ----

ListenerHandlers notAvailableInputs() {
  ListenerHandlers h;
  h.AgentDatagram = dropDatagram("AgentDatagram");
  h.TrapDatagram = dropDatagram("TrapDatagram");
  h.SysLogDatagram = [](Server& s, int listener, const Endpoint&, std::string_view) {
    noteNotAvailable(s, "SysLogDatagram " + std::to_string(listener));
  };
  h.SysLogTcpAccepted = [](Server& s, int listener, TcpConnection&&) {
    noteNotAvailable(s, "SysLogTcpAccepted " + std::to_string(listener));
  };
  h.SmtpAccepted = [](Server& s, TcpConnection&&) { noteNotAvailable(s, "SmtpAccepted"); };
  h.BackupAccepted = [](Server& s, TcpConnection&&) { noteNotAvailable(s, "BackupAccepted"); };
  h.CommPortConfigure = [](Server& s, std::string_view) -> Result<void> {
    noteNotAvailable(s, "CommPortConfigure");
    return {};
  };
  return h;
}

void countKernelDrops(Server& s) {
  countDrop(s, kTrapQueueDropKind, s.traps.snmpManager.takeKernelDrops());
  countDrop(s, kSysLogQueueDropKind[0], sysLogListener(s, 1).udp.takeKernelDrops());
  countDrop(s, kSysLogQueueDropKind[1], sysLogListener(s, 2).udp.takeKernelDrops());
}

}  // namespace kestrova
