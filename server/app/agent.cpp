#include "server/app/agent.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/recordset.h"
#include "platform/queue_take.h"
#include "platform/snmp/errors.h"
#include "platform/text.h"
#include "server/app/lifecycle.h"
#include "server/intake/comm_port_input.h"
#include "server/intake/syslog_receiver.h"
#include "server/intake/trap_receiver.h"
#include "server/maintenance/startup_clearing.h"
#include "server/runtime/errors.h"
#include "server/runtime/listeners.h"
#include "server/runtime/pending_lines.h"

namespace kestrova {
namespace {

using snmp::ErrorStatus;
using snmp::Message;
using snmp::Oid;
using snmp::PduType;
using SnmpValue = snmp::Value;
using snmp::ValueType;
using snmp::VarBind;
using snmp::Version;

constexpr std::size_t kSysTextMaxChars = 100;    // a set sysContact, sysName, sysLocation is cut to this
constexpr std::string_view kNoSysText = " ";     // an empty set text is stored as one blank

SnmpValue integer16(std::int16_t v) { return SnmpValue::integer(v); }

// sysUpTime: whole seconds since the start, times 100. TimeTicks wrap after about 497 days, as the type does.
SnmpValue upTime(const Server& s) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(s.clock.now() - s.cycle.StartTime).count();
  const std::uint64_t seconds = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
  return SnmpValue::timeTicks(static_cast<std::uint32_t>(seconds * 100));
}

Oid instanceOf(const Oid& base) { return base.child(0); }

AgentObject object(std::string_view name, const Oid& base, bool writable, SnmpValue (*read)(const Server&)) {
  return AgentObject{name, instanceOf(base), base, writable, read};
}

const std::vector<AgentObject>& objectTable() {
  static const std::vector<AgentObject> table = [] {
    const Oid& mib = kServerAgentMib;
    return std::vector<AgentObject>{
        object("sysDescr", kSystemGroup.child(1), false,
               [](const Server& s) { return SnmpValue::octetString("Kestrova, ver " + s.cycle.ProgramVersion); }),
        object("sysObjectID", kSystemGroup.child(2), false, [](const Server&) { return SnmpValue::objectId(kServerAgentMib); }),
        object("sysUpTime", kSystemGroup.child(3), false, upTime),
        object("sysContact", kSystemGroup.child(4), true, [](const Server& s) { return SnmpValue::octetString(s.agent.SysContact); }),
        object("sysName", kSystemGroup.child(5), true, [](const Server& s) { return SnmpValue::octetString(s.agent.SysName); }),
        object("sysLocation", kSystemGroup.child(6), true,
               [](const Server& s) { return SnmpValue::octetString(s.agent.SysLocation); }),
        object("sysServices", kSystemGroup.child(7), false, [](const Server&) { return SnmpValue::integer(72); }),
        object("RunState", mib.child({1, 1, 1}), true, [](const Server& s) { return integer16(s.cycle.RunState); }),
        object("Countdown", mib.child({1, 1, 2}), false, [](const Server& s) { return integer16(s.cycle.Countdown); }),
        object("ActivityCode", mib.child({1, 1, 3}), false,
               [](const Server& s) { return integer16(static_cast<std::int16_t>(s.cycle.ActivityCode)); }),
        object("ActivityText", mib.child({1, 1, 4}), false,
               [](const Server& s) { return SnmpValue::octetString(s.cycle.ActivityText); }),
        object("DbUpdated", mib.child({1, 2, 1}), true, [](const Server& s) { return integer16(s.cycle.DbUpdated); }),
        object("InternalErrorCount", mib.child({1, 4, 1}), true,
               [](const Server& s) { return integer16(s.errors.InternalErrorCount); }),
        object("LastInternalError", mib.child({1, 4, 2}), false,
               [](const Server& s) { return SnmpValue::octetString(s.errors.LastInternalError); }),
        object("TrapReceiverState", mib.child({1, 5, 1}), false,
               [](const Server& s) { return integer16(s.listeners.TrapReceiverState); }),
        object("CommPortState", mib.child({1, 5, 2}), false,
               [](const Server& s) { return integer16(s.listeners.CommPortState); }),
        object("LogFileState", mib.child({1, 5, 3}), false, [](const Server& s) { return integer16(s.listeners.LogFileState); }),
        object("SysLog1State", mib.child({1, 5, 4}), false,
               [](const Server& s) { return integer16(s.listeners.SysLog1State); }),
        object("SysLog2State", mib.child({1, 5, 5}), false,
               [](const Server& s) { return integer16(s.listeners.SysLog2State); }),
        object("SmtpServerState", mib.child({1, 5, 6}), false,
               [](const Server& s) { return integer16(s.listeners.SmtpServerState); }),
        object("SmsServerState", mib.child({1, 5, 7}), false,
               [](const Server& s) { return integer16(s.listeners.SmsServerState); }),
    };
  }();
  return table;
}

// The object a name stands for: its instance name or its base name, nothing else.
const AgentObject* findObject(const Oid& name) {
  for (const AgentObject& o : objectTable())
    if (name == o.instance || name == o.base) return &o;
  return nullptr;
}

// The first object whose instance name comes after `name` in OID order.
const AgentObject* nextObject(const Oid& name) {
  for (const AgentObject& o : objectTable())
    if (o.instance > name) return &o;
  return nullptr;
}

VarBind filled(const Server& s, const AgentObject& o) { return VarBind{o.instance, o.read(s)}; }

// The error of a failing binding: the SNMPv1 status or its SNMPv2c counterpart (RFC 3416).
void fail(Message& answer, std::size_t position, ErrorStatus v1, ErrorStatus v2c) {
  answer.pdu.errorStatus = static_cast<std::int32_t>(answer.version == Version::V1 ? v1 : v2c);
  answer.pdu.errorIndex = static_cast<std::int32_t>(position);
}

// A request refused for its community: counted, and not answered.
std::optional<Message> refused(Server& s) {
  ++s.agent.WrongCommunity;
  return std::nullopt;
}

// An accepted read request: a paused standby is switched on, and the keep-alive watchdog re-armed.
void acceptPoll(Server& s) {
  if (!s.ini.PrimarySystem && s.cycle.RunState != kRunStateRunning) {
    SnmpInitOn(s);
    s.cycle.RunState = kRunStateRunning;
  }
  s.cycle.PollCountdown = s.agent.PollMeTimeOut;
}

// The get-next answer for one name: the next object, or nothing past the last.
std::optional<VarBind> nextBinding(const Server& s, const Oid& name) {
  if (const AgentObject* o = nextObject(name)) return filled(s, *o);
  return std::nullopt;
}

// One binding of a set; answers the binding to send back, or fails the answer at `position`.
void setBinding(Server& s, Message& answer, std::size_t position) {
  VarBind& vb = answer.pdu.varBinds[position - 1];
  const AgentObject* o = findObject(vb.name);
  if (o == nullptr) return fail(answer, position, ErrorStatus::NoSuchName, ErrorStatus::NotWritable);
  if (!o->writable) return fail(answer, position, ErrorStatus::ReadOnly, ErrorStatus::NotWritable);
  const std::string_view name = o->name;

  if (name == "sysContact" || name == "sysName" || name == "sysLocation") {
    if (vb.value.type() != ValueType::OctetString) return fail(answer, position, ErrorStatus::BadValue, ErrorStatus::WrongType);
    std::string text = leftChars(decodeOutside(vb.value.asBytes()), kSysTextMaxChars);
    if (text.empty()) text = kNoSysText;
    std::string_view column;
    if (name == "sysContact") { s.agent.SysContact = text; column = "SysContact"; }
    if (name == "sysName") { s.agent.SysName = text; column = "SysName"; }
    if (name == "sysLocation") { s.agent.SysLocation = text; column = "SysLocation"; }
    SnmpDbUpdate(s, column, text);
    vb = filled(s, *o);
    return;
  }

  // The writable numbers: RunState, DbUpdated, InternalErrorCount.
  if (vb.value.type() != ValueType::Integer) return fail(answer, position, ErrorStatus::BadValue, ErrorStatus::WrongType);
  const std::int32_t value = vb.value.asInteger();
  if (name == "InternalErrorCount") {
    if (value != 0) return fail(answer, position, ErrorStatus::BadValue, ErrorStatus::WrongValue);
    resetInternalErrors(s);
  } else {
    if (value != kRunStateRunning && value != kRunStatePaused) {
      return fail(answer, position, ErrorStatus::BadValue, ErrorStatus::WrongValue);
    }
    if (name == "RunState") {
      if (value == kRunStateRunning && s.cycle.RunState != kRunStateRunning) SnmpInitOn(s);
      s.cycle.RunState = static_cast<std::int16_t>(value);
    } else {  // DbUpdated: 1 makes the next check reload the settings
      s.cycle.DbUpdated = static_cast<std::int16_t>(value);
    }
  }
  vb = filled(s, *o);
}

// The answer of a get-bulk: non-repeaters once, then the repeaters repeated (RFC 3416, 4.2.3), with
// as many repetitions as fit one datagram. Repeating stops early once every repeater is past the end.
Message bulkAnswer(const Server& s, const Message& request) {
  const auto& in = request.pdu.varBinds;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(request.pdu.nonRepeaters(), 0)), in.size());
  const std::size_t m = static_cast<std::size_t>(std::max(request.pdu.maxRepetitions(), 0));
  const std::size_t r = in.size() - n;

  Message answer = snmp::makeResponse(request, {}, ErrorStatus::NoError, 0);
  auto& out = answer.pdu.varBinds;
  for (std::size_t i = 0; i < n; ++i) out.push_back(nextBinding(s, in[i].name).value_or(VarBind{in[i].name, SnmpValue::endOfMibView()}));
  auto fits = [&] {
    const auto wire = snmp::encodeMessage(answer);
    return wire.ok() && wire->size() <= kMaxAnswerBytes;
  };
  if (!fits()) return snmp::makeResponse(request, {}, ErrorStatus::TooBig, 0);

  std::vector<VarBind> last(in.begin() + static_cast<std::ptrdiff_t>(n), in.end());
  for (std::size_t rep = 0; rep < m && r > 0; ++rep) {
    bool anyLeft = false;
    for (VarBind& vb : last) {
      if (vb.value.type() == ValueType::EndOfMibView) continue;
      if (auto next = nextBinding(s, vb.name)) {
        vb = *next;
        anyLeft = true;
      } else {
        vb.value = SnmpValue::endOfMibView();
      }
    }
    const std::size_t before = out.size();
    out.insert(out.end(), last.begin(), last.end());
    if (!fits()) {
      out.resize(before);
      break;
    }
    if (!anyLeft) break;
  }
  return answer;
}

// An answer that does not fit one datagram becomes tooBig (RFC 1157: the request's bindings; RFC 3416:
// none). The caller has already cut a get-bulk answer to size.
Message fitted(Message answer, const Message& request) {
  const auto wire = snmp::encodeMessage(answer);
  if (wire.ok() && wire->size() <= kMaxAnswerBytes) return answer;
  if (request.version == Version::V1) return snmp::makeResponse(request, request.pdu.varBinds, ErrorStatus::TooBig, 0);
  return snmp::makeResponse(request, {}, ErrorStatus::TooBig, 0);
}

}  // namespace

std::span<const AgentObject> agentObjects() { return objectTable(); }

// ---- Handlers ----

std::optional<Message> SnmpGetRequest(Server& s, const Message& request) {
  if (request.community != s.agent.GetComm) return refused(s);
  acceptPoll(s);
  Message answer = snmp::makeResponse(request);
  guarded(s, "SnmpGetRequest", [&]() -> Result<void> {
    for (std::size_t i = 1; i <= answer.pdu.varBinds.size(); ++i) {
      VarBind& vb = answer.pdu.varBinds[i - 1];
      if (const AgentObject* o = findObject(vb.name)) {
        vb = filled(s, *o);
      } else if (answer.version == Version::V1) {
        fail(answer, i, ErrorStatus::NoSuchName, ErrorStatus::NoSuchName);
      } else {
        vb.value = snmp::Value::noSuchObject();
      }
    }
    return {};
  });
  return answer;
}

std::optional<Message> SnmpGetNextRequest(Server& s, const Message& request) {
  if (request.community != s.agent.GetComm) return refused(s);
  acceptPoll(s);
  Message answer = snmp::makeResponse(request);
  guarded(s, "SnmpGetNextRequest", [&]() -> Result<void> {
    for (std::size_t i = 1; i <= answer.pdu.varBinds.size(); ++i) {
      VarBind& vb = answer.pdu.varBinds[i - 1];
      if (auto next = nextBinding(s, vb.name)) {
        vb = *next;
      } else if (answer.version == Version::V1) {
        fail(answer, i, ErrorStatus::NoSuchName, ErrorStatus::NoSuchName);
      } else {
        vb.value = snmp::Value::endOfMibView();
      }
    }
    return {};
  });
  return answer;
}

std::optional<Message> SnmpGetBulkRequest(Server& s, const Message& request) {
  if (request.community != s.agent.GetComm) return refused(s);
  acceptPoll(s);
  return bulkAnswer(s, request);
}

std::optional<Message> SnmpSetRequest(Server& s, const Message& request) {
  if (request.community != s.agent.SetComm) return refused(s);
  Message answer = snmp::makeResponse(request);
  guarded(s, "SnmpSetRequest", [&]() -> Result<void> {
    for (std::size_t i = 1; i <= answer.pdu.varBinds.size(); ++i) setBinding(s, answer, i);
    return {};
  });
  return answer;
}

// ---- Entry point ----

std::optional<Message> agentAnswer(Server& s, const Message& request) {
  std::optional<Message> answer;
  switch (request.pdu.type) {
    case PduType::GetRequest: answer = SnmpGetRequest(s, request); break;
    case PduType::GetNextRequest: answer = SnmpGetNextRequest(s, request); break;
    case PduType::GetBulkRequest: answer = SnmpGetBulkRequest(s, request); break;
    case PduType::SetRequest: answer = SnmpSetRequest(s, request); break;
    default:
      // Answering a response or a trap would let two agents bounce datagrams at each other for ever.
      ++s.agent.NotARequest;
      return std::nullopt;
  }
  if (!answer) return std::nullopt;
  return fitted(std::move(*answer), request);
}

void onAgentDatagram(Server& s, const Endpoint& peer, std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  auto request = snmp::decodeMessage(std::span<const std::uint8_t>(data, bytes.size()));
  if (!request.ok()) {
    ++s.agent.Undecodable;
    return;
  }
  const std::optional<Message> answer = agentAnswer(s, *request);
  if (!answer) return;
  guarded(s, "snmpAgent_Request", [&]() -> Result<void> {
    const snmp::Bytes wire = TRY(snmp::encodeMessage(*answer));
    TRY(s.agent.snmpAgent.sendTo(std::string_view(reinterpret_cast<const char*>(wire.data()), wire.size()), peer));
    ++s.agent.Answered;
    return {};
  });
}

void snmpAgent_Error(Server& s, long number, std::string_view description) {
  LogProcError(s, number, description, "snmpAgent_Error");
}

// ---- Run state and database ----

namespace {

// The files a switch-on clears: the queue files of the inputs (first, each with the run's state of its
// copies), then the hold queue and the open acknowledgement requests.
constexpr std::array<std::string_view, 6> kSwitchOnFiles{"Event.log",  "SmtpMess.log",   "SnmpMess.log",
                                                         "SmsCmd.log", "Hold_Queue.log", "ReqAck.log"};
constexpr std::size_t kInputQueueFiles = 4;

QueueTakeState* takeStateOf(Server& s, std::size_t file) {
  QueueTakeState* const states[kInputQueueFiles] = {&s.queues.dropFile, &s.queues.mailRequests,
                                                    &s.queues.trapRequests, &s.queues.smsCommands};
  return file < kInputQueueFiles ? states[file] : nullptr;
}

// What lies in the program folder of one of them, under any spelling.
Result<QueueEntries> entriesOf(const Server& s, std::size_t file) {
  QueueSpec queue;
  queue.name = std::string(kSwitchOnFiles[file]);
  queue.anyCase = true;
  return listQueue(s.AppPath, queue);
}

// Sets aside the files [first, last) of kSwitchOnFiles as setAsideQueueFiles does, but while a check runs:
// the file under each spelling and the names of another form now, the taken copies there now noted for
// SetAsideCopiesAfterCheck, and nothing of the check's own reading forgotten.
Result<void> setAsideDuringCheck(Server& s, std::size_t first, std::size_t last, SetAside& aside) {
  for (std::size_t f = first; f < last; ++f) {
    const QueueEntries entries = TRY(entriesOf(s, f));
    for (const std::string& file : entries.files) TRY(setAsideFile(s, s.AppPath / file, aside));
    for (const std::string& other : entries.otherForms) TRY(setAsideFile(s, s.AppPath / other, aside));
    for (const QueueCopy& c : entries.copies) s.agent.CopiesAfterCheck.emplace(c.name, c.seq);
  }
  return {};
}

}  // namespace

void SnmpInitOn(Server& s) {
  guarded(s, "SnmpInitOn", [&]() -> Result<void> {
    {
      Db& db = TRY(serverDb(s));
      Recordset interval = TRY(Recordset::openFirstRow(db, "Event_CheckInterval"));
      s.settings.CheckInterval = TRY(readInt16(interval, "CheckInterval"));
      s.cycle.Countdown = s.settings.CheckInterval;
    }
    if (TrapReceiverOpen(s)) s.traps.InTrapNext = 1;
    if (SysLogBound(s)) s.sysLog.InSysLogNext = 1;
    if (commPortInputOpen(s)) {
      if (s.commInput.commPortIn) TRY(s.commInput.commPortIn->setInBufferCount(0));
      s.commInput.CommPortBufferNokia.clear();
      s.commInput.CommPortBufferTecoma.clear();
    }
    // What waits in memory for the state files goes with them: to copies of their own, set aside below.
    keptLinesToCopies(s, "Switch-on", "SnmpInitOn");
    // The lines for the queue files that come from now on go to new copies of the server's own.
    endOwnCopyAppends(s);
    // A check under way may hold lines of the taken copies it has read and not yet recorded: the copies
    // wait for its end.
    const bool inCheck = s.cycle.CheckRunning;
    SetAside aside;
    auto moved = inCheck ? setAsideDuringCheck(s, 0, kInputQueueFiles, aside)
                         : setAsideQueueFiles(s, {"Event.log", "SmtpMess.log", "SnmpMess.log", "SmsCmd.log"},
                                              TakenCopies::SetAside, aside);
    if (moved) {
      s.listeners.LogFileState = 1;
      ClearTestMessageDb(s);
      ClearInfoMessageDb(s);
      moved = inCheck ? setAsideDuringCheck(s, kInputQueueFiles, kSwitchOnFiles.size(), aside)
                      : setAsideQueueFiles(s, {"Hold_Queue.log", "ReqAck.log"}, TakenCopies::SetAside, aside);
    }
    reportSetAside(s, aside, "Switch-on");
    TRY(moved);
    s.cycle.LastAlarmID = 900;
    return {};
  });
}

void SetAsideCopiesAfterCheck(Server& s) {
  guarded(s, "SnmpInitOn", [&]() -> Result<void> {
    const auto noted = std::exchange(s.agent.CopiesAfterCheck, {});
    SetAside aside;
    const Result<void> moved = [&]() -> Result<void> {
      for (std::size_t f = 0; f < kSwitchOnFiles.size(); ++f) {
        const QueueEntries entries = TRY(entriesOf(s, f));
        for (const QueueCopy& c : entries.copies) {
          if (!noted.contains({c.name, c.seq})) continue;
          // Of a copy whose record failed, only what the run did not make (it remembers how far that is).
          QueueTakeState* state = takeStateOf(s, f);
          std::uint64_t made = c.readTo;
          if (state != nullptr)
            if (const auto kept = state->unrecorded.find(c.seq); kept != state->unrecorded.end()) made = kept->second;
          TRY(setAsideFile(s, s.AppPath / c.fileName(), aside, made));
          if (state != nullptr) state->sizeSeen.erase(c.seq);
        }
      }
      return {};
    }();
    reportSetAside(s, aside, "Switch-on");
    return moved;
  });
}

void SnmpDbUpdate(Server& s, std::string_view column, std::string_view value) {
  if (column != "SysContact" && column != "SysName" && column != "SysLocation") return;
  guarded(s, "SnmpDbUpdate", [&]() -> Result<void> {
    Db& db = TRY(serverDb(s));
    Recordset row = TRY(Recordset::openFirstRow(db, "Settings_SNMP_Agent", LockMode::Optimistic));
    TRY(row.setText(column, value));
    TRY(row.update());
    return {};
  });
}

// ---- opening ----

namespace {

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
  a.PollMeTimeOut = TRY(readInt16(row, "PollMeTimeOut"));
  // Requests are taken from here on: the communities they are checked against are known now.
  a.snmpAgent.onReadable = [&s] {
    deliverDatagrams(s.agent.snmpAgent, s.agent.receiveErrors,
                     [&s](const Datagram& d) { onAgentDatagram(s, d.from, d.bytes); });
  };
  a.snmpAgent.attach(s.loop);
  return startedText(s, "SNMP Agent Started", local);
}

}  // namespace

const InputDescription& agentInput() {
  static constexpr InputDescription kInput{
      .name = "snmpAgent",
      .table = "Settings_SNMP_Agent",
      .statusColumn = "Status",
      .startedWords = "SNMP Agent Started",
      .closedText = kNotStarted,
      .failure = {.inUse = "SNMP Agent Port was in use",
                  .notValid = "SNMP Agent IP Address is not valid",
                  .statusNamesCause = true},
      .open = openAgent,
      .close = [](Server& s) { s.agent.snmpAgent.close(); },
      .errors = [](Server& s) { return &s.agent.receiveErrors; },
      .procedure = "snmpAgent_Error",
  };
  return kInput;
}

UdpSocket& agentSocket(Server& s) { return s.agent.snmpAgent; }

}  // namespace kestrova
