#include "server/runtime/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/folder_files.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

struct TraceInfo {
  Trace kind;
  std::string_view file;
  std::string_view mode;  // the DebugMode that switches it on besides "Debug All"; empty: only "Debug All"
};

constexpr std::array<TraceInfo, 20> kTraces{{
    {Trace::EventList, "Event_List.txt", "Event Sources"},
    {Trace::EventSnmpTrap, "Event_SnmpTrap.txt", "Event Sources"},
    {Trace::EventSyslogMess, "Event_SyslogMess.txt", "Event Sources"},
    {Trace::EventCommPort, "Event_CommPort.txt", "Event Sources"},
    {Trace::EventLogFile, "Event_LogFile.txt", "Event Sources"},
    {Trace::EventSmtpMail, "Event_SmtpMail.txt", "Event Sources"},
    {Trace::EventSmsCmd, "Event_SmsCmd.txt", "Event Sources"},
    {Trace::SmtpLogFile, "SMTP_LogFile.txt", "Event Sources"},
    {Trace::Task, "Task.txt", "Event Sources"},
    {Trace::Slist, "slist.tmp", "Event Sources"},
    {Trace::FilterProcess, "Filter_Process.txt", "Filter Process"},
    {Trace::BuffMessList, "BuffMess_List.txt", "Filter Process"},
    {Trace::ReqAck, "ReqAck.txt", "Filter Process"},
    {Trace::ModemCommunication, "Modem_Communication.txt", "Modem Communication"},
    {Trace::BackupClient, "BackupClient.txt", "Remote Backup"},
    {Trace::BackupServer, "BackupServer.txt", "Remote Backup"},
    {Trace::FtpPut, "FtpPut.txt", "Ftp Communication"},
    {Trace::DbSnmpTraps, "Db_SNMP_Traps.txt", ""},
    {Trace::SendMailSMTP, "SendMailSMTP.txt", ""},
    {Trace::Timer1, "Timer1.txt", ""},
}};

// A kind without its row would be written to the first row's file: the rows follow the enumerators
// one for one, Timer1 last.
constexpr bool everyTraceHasItsRow() {
  for (std::size_t i = 0; i < kTraces.size(); ++i)
    if (kTraces[i].kind != static_cast<Trace>(i)) return false;
  return kTraces.back().kind == Trace::Timer1;
}
static_assert(everyTraceHasItsRow(), "every trace kind has its row in kTraces, in the order of the enumerators");

constexpr std::array<Trace, kTraces.size()> kAllTraces = [] {
  std::array<Trace, kTraces.size()> out{};
  for (std::size_t i = 0; i < kTraces.size(); ++i) out[i] = kTraces[i].kind;
  return out;
}();

const TraceInfo& info(Trace kind) {
  for (const auto& t : kTraces)
    if (t.kind == kind) return t;
  return kTraces[0];  // unreachable: every enumerator has a row
}

constexpr std::array<std::string_view, 32> kControlNames{
    "<NUL>", "<SOH>", "<STX>", "<ETX>", "<EOT>", "<ENQ>", "<ACK>", "<BEL>", "<BS>",  "<HT>",  "<LF>",
    "<VT>",  "<FF>",  "<CR>",  "<SO>",  "<SI>",  "<DLE>", "<DC1>", "<DC2>", "<DC3>", "<DC4>", "<NAK>",
    "<SYN>", "<ETB>", "<CAN>", "<EM>",  "<SUB>", "<ESC>", "<FS>",  "<GS>",  "<RS>",  "<US>"};

void noteFailure(Server& s, const std::filesystem::path& path, std::string_view what) {
  ++s.traces.WriteFailures;
  s.traces.LastFailure = std::string(what) + ": " + path.string();
  countDrop(s, "Debug trace writes");
}

// A trace file that would pass kTraceFileMaxBytes becomes "<file>.1" (replacing the one before) and
// the trace starts anew, so a trace keeps at most two files.
void rollOver(Server& s, const HeldFolder& debug, const std::string& name, const std::filesystem::path& path,
              std::size_t adding) {
  struct stat st{};
  if (::fstatat(debug.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size == 0 || size + adding <= kTraceFileMaxBytes) return;
  const std::string old = name + ".1";
  if (::renameat(debug.fd.get(), name.c_str(), debug.fd.get(), old.c_str()) != 0)
    noteFailure(s, path, std::string("roll over: ") + std::strerror(errno));
}

// Writes text to the trace file; false when the folder, the open or a write failed. The Debug folder is
// taken only as a folder, and the trace file only as a regular file in it, never through a link
// (platform/folder_files.h).
bool writeTrace(Server& s, Trace kind, std::string_view text, TraceWrite how) {
  const std::filesystem::path path = traceFilePath(s, kind);
  const auto debug = openFolderIn(s.AppPath, "Debug");
  if (!debug) {
    noteFailure(s, path, debug.error().description);
    return false;
  }
  const std::string name(traceFileName(kind));
  if (how == TraceWrite::Append) rollOver(s, *debug, name, path, text.size());
  const int flags = O_WRONLY | O_CLOEXEC | (how == TraceWrite::Replace ? O_TRUNC : O_APPEND);
  auto opened = openOrCreateInFolder(*debug, name, flags, 0640);
  if (!opened) {
    noteFailure(s, path, opened.error().description);
    return false;
  }
  const int fd = opened->release();
  bool ok = true;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      noteFailure(s, path, n < 0 ? std::strerror(errno) : "short write");
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && ok) {
    noteFailure(s, path, std::strerror(errno));
    ok = false;
  }
  return ok;
}

void appendLine(std::string& out, Trace kind, std::string_view line) {
  if (kind == Trace::ModemCommunication) out += renderControlChars(line);
  else out += line;
  out += "\r\n";
}

}  // namespace

std::string_view traceFileName(Trace kind) { return info(kind).file; }

std::filesystem::path traceFilePath(const Server& s, Trace kind) {
  return s.AppPath / "Debug" / std::string(traceFileName(kind));
}

std::span<const Trace> allTraces() { return kAllTraces; }

bool traceOn(const Server& s, Trace kind) {
  const std::string& mode = s.settings.DebugMode;
  if (mode == "Debug All") return true;
  const std::string_view on = info(kind).mode;
  return !on.empty() && mode == on;
}

void trace(Server& s, Trace kind, std::string_view line) {
  if (!traceOn(s, kind)) return;
  std::string text;
  appendLine(text, kind, line);
  writeTrace(s, kind, text, TraceWrite::Append);
}

void traceLines(Server& s, Trace kind, std::span<const std::string> lines, TraceWrite how) {
  if (!traceOn(s, kind)) return;
  std::string text;
  for (const auto& line : lines) appendLine(text, kind, line);
  writeTrace(s, kind, text, how);
}

void traceLines(Server& s, Trace kind, std::initializer_list<std::string_view> lines, TraceWrite how) {
  if (!traceOn(s, kind)) return;
  std::string text;
  for (const auto line : lines) appendLine(text, kind, line);
  writeTrace(s, kind, text, how);
}

std::string renderControlChars(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (const char c : data) {
    const auto b = static_cast<unsigned char>(c);
    if (b < kControlNames.size()) out += kControlNames[b];
    else out += c;
  }
  return out;
}

std::string maskSecrets(std::string_view text, std::initializer_list<std::string_view> secrets) {
  std::string out(text);
  for (const auto secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t pos = out.find(secret); pos != std::string::npos; pos = out.find(secret, pos + 8))
      out.replace(pos, secret.size(), "********");
  }
  return out;
}

}  // namespace kestrova
