#include "server/delivery/popup.h"

#include <fcntl.h>
#include <paths.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/fd.h"
#include "platform/text.h"
#include "server/delivery/delivery.h"
#include "server/delivery/exec_prog.h"
#include "server/delivery/mail.h"
#include "server/runtime/cycle_state.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

std::string fixedField(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// The terminal lines of the user's sessions in the login records.
std::vector<std::string> userTerminals(const std::string& user, const std::string& utmpFile) {
  std::vector<std::string> lines;
  if (!utmpFile.empty()) utmpxname(utmpFile.c_str());
  setutxent();
  while (const struct utmpx* u = getutxent()) {
    if (u->ut_type != USER_PROCESS) continue;
    if (fixedField(u->ut_user, sizeof u->ut_user) != user) continue;
    lines.push_back(fixedField(u->ut_line, sizeof u->ut_line));
  }
  endutxent();
  if (!utmpFile.empty()) utmpxname(_PATH_UTMPX);
  return lines;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A terminal line of a login record: a name under /dev without "..", a character device that
// accepts messages (group write, as "mesg y" sets).
bool writeToTerminal(const std::string& line, std::string_view data) {
  if (line.empty() || line.front() == '/' || line.find("..") != std::string::npos) return false;
  const std::string path = "/dev/" + line;
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0 || !S_ISCHR(before.st_mode)) return false;
  Fd fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISCHR(st.st_mode) || (st.st_mode & S_IWGRP) == 0) return false;
  return writeAll(fd.get(), data);
}

std::string popupReason(long result) {
  switch (result) {
    case 87: return "Invalid parameter";
    case 2136: return "Network error";
    case 2273: return "The user name could not be found";
    default: return std::to_string(result);
  }
}

std::string prepareMessage(const std::string& message) { return leftChars(lineBreaksFromMarks(message), 512); }

}  // namespace

bool isSafeUserName(std::string_view user) {
  if (user.empty() || user.size() > 32 || user.front() == '-') return false;
  for (const char c : user)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
          c == '-'))
      return false;
  return user != "." && user != "..";
}

std::string terminalText(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = nextChar(text, pos);
    if (c == '\r') {
      if (pos < text.size() && text[pos] == '\n') ++pos;
      out += "\r\n";
    } else if (c == '\n') {
      out += "\r\n";
    } else if (c == '\t') {
      out += '\t';
    } else if (c < 0x20) {
      out += '^';
      out += static_cast<char>(c + 0x40);
    } else if (c == 0x7F) {
      out += "^?";
    } else if (c >= 0x80 && c < 0xA0) {
      out += '?';
    } else {
      appendChar(out, c);
    }
  }
  return out;
}

long writeToUserTerminals(const std::string& user, std::string_view heading, std::string_view text,
                          const std::string& utmpFile) {
  if (!isSafeUserName(user)) return kPopupInvalidParameter;
  const std::vector<std::string> lines = userTerminals(user, utmpFile);
  if (lines.empty()) return kPopupUserNotFound;
  std::string data = "\r\n\a";
  data += terminalText(heading);
  data += "\r\n";
  data += terminalText(text);
  data += "\r\nEOF\r\n";
  bool written = false;
  for (const auto& line : lines) written = writeToTerminal(line, data) || written;
  return written ? kPopupDelivered : kPopupNetworkError;
}

namespace {

Result<void> netSend(Server& s, Recipient& r) {
  const bool programMode = toUpper(r.Name).find("RUNPROG") != std::string::npos;
  setActivity(s, Activity::DeviceWork, programMode ? "Executing " + r.Addr : "Executing Net Send");
  r.Mess.rewrite(prepareMessage(r.Mess));
  if (programMode) {
    const auto programResult = [&](std::int32_t result) {
      if (result != 0) {
        r.SendStatusInt = SendStatus::Sent;
        r.SendStatus = "NET SEND: Program executed successfully.";
      } else {
        r.SendStatusInt = SendStatus::Failed;
        r.SendStatus = "NET SEND: Error [0] when executing the program.";
      }
      deliveryAnswered(s);
    };
    std::int32_t result = 0;
    // Told as soon as the result is certain, before the waits that follow it there.
    RunExecProg(s, r.Addr, r.Mess, result, ProgramOrigin::Outside, programResult);
    if (s.delivery.cutShort) {
      // The stop ended the program before it ended on its own: it has not done its work.
      r.SendStatusInt = SendStatus::NotSent;
      r.SendStatus = kTextCutShortAtStop;
    } else {
      programResult(result);
    }
  } else {
    setActivity(s, Activity::HandOver, "Sending message to " + r.Addr);
    const std::string heading = "Message from Kestrova at " + formatDateTime(localNow(s.clock)) + " ...";
    const long result = writeToUserTerminals(r.Addr, heading, r.Mess, s.delivery.utmpFile);
    if (result == kPopupDelivered) {
      r.SendStatusInt = SendStatus::Sent;
      r.SendStatus = "NET SEND: Message sent successfully.";
    } else {
      r.SendStatusInt = SendStatus::Failed;
      r.SendStatus = "NET SEND: Error [" + popupReason(result) + "] when sending the message.";
    }
    deliveryAnswered(s);
  }
  (void)WaitMsUnlessStopping(s.loop, 1000);  // the pause lets pending events run; a stop does not wait for it
  return {};
}

}  // namespace

void NetSend(Server& s, Recipient& r) {
  guardedDelivery(s, "NetSend", ModuleErrorText::NoFullStop, r, [&] { return netSend(s, r); });
}

}  // namespace kestrova
