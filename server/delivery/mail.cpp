#include "server/delivery/mail.h"

#include <optional>
#include <vector>

#include "db/database.h"
#include "db/recordset.h"
#include "platform/text.h"
#include "server/delivery/delivery.h"
#include "server/delivery/mail_message.h"
#include "server/delivery/smtp_client.h"
#include "server/runtime/cycle_state.h"
#include "server/runtime/errors.h"
#include "server/runtime/trace.h"

namespace kestrova {
namespace {

constexpr std::string_view kMailProcedure = "SendMailSMTP";
constexpr std::string_view kSubjectIsMessage = "The Message (max 100 chr)";

// What the first server record gives to the mail; the second record gives only its host.
struct MailServerRecord {
  std::string host;
  int port{25};
  std::string sender;
  std::string subject;
  std::string importanceCode;
  std::string charset;
  int maxChar{};
  int timeout{};
  int retries{};
  std::optional<SmtpAuth> auth;
};

std::string importanceCode(const std::string& importance) {
  if (importance == "High") return "1";
  if (importance == "Normal") return "3";
  if (importance == "Low") return "4";
  return {};
}

struct Lookup {
  std::optional<MailServerRecord> first;
  std::string secondHost;
};

Result<Lookup> readServers(Server& s, const std::string& firstName, const std::optional<std::string>& secondName,
                           SharedText& message) {
  Db& db = TRY(serverDb(s));
  Recordset rs = TRY(Recordset::open(db, "Settings_Mail_SMTP", LockMode::ReadOnly));
  Lookup found;
  for (; !rs.eof(); rs.moveNext()) {
    const std::string rowName = TRY(rs.text("Name"));
    if (rowName == firstName) {
      MailServerRecord r;
      r.host = TRY(rs.text("HostAddress"));
      r.port = TRY(readPort(rs, "MailPort"));
      r.sender = TRY(rs.text("SenderAddress"));
      r.charset = TRY(rs.text("CharSet"));
      if (TRY(rs.boolean("UseAuth"))) {
        SmtpAuth auth;
        const std::string mode = TRY(rs.text("AuthMode"));
        auth.mechanism = mode == "AUTH LOGIN" ? SmtpAuth::Mechanism::Login : SmtpAuth::Mechanism::CramMd5;
        auth.account = TRY(rs.text("Account"));
        auth.password = TRY(rs.text("Passw"));
        r.auth = std::move(auth);
      }
      const std::string subject = TRY(rs.text("MailSubject"));
      r.subject = subject == kSubjectIsMessage ? leftChars(message, 100) : subject;
      r.importanceCode = importanceCode(TRY(rs.text("Importance")));
      r.timeout = TRY(readInt32(rs, "TimeOut"));
      message.rewrite(lineBreaksFromMarks(message));
      r.maxChar = TRY(readInt32(rs, "MaxChar"));
      r.retries = TRY(readInt32(rs, "Retries"));
      found.first = std::move(r);
    }
    if (secondName && rowName == *secondName) found.secondHost = TRY(rs.text("HostAddress"));
  }
  return found;
}

void traceLine(Server& s, std::string_view line) {
  std::string text = formatDateTime(localNow(s.clock));
  text += ' ';
  text += line;
  trace(s, Trace::SendMailSMTP, text);
}

// Everything up to the attempts; an error here is a raised error of the routine.
Result<void> sendMail(Server& s, Recipient& r) {
  setActivity(s, Activity::DeviceWork, "Connecting to Mail Server");
  const std::string& servers = r.Oper;
  std::string firstName = servers;
  std::optional<std::string> secondName;
  if (const std::size_t semi = servers.find(';'); semi != std::string::npos) {
    firstName = servers.substr(0, semi);
    secondName = servers.substr(semi + 1);
  }

  const Lookup found = TRY(readServers(s, firstName, secondName, r.Mess));
  if (!found.first || found.first->host.empty()) {
    r.SendStatusInt = SendStatus::Failed;
    r.SendStatus = "MailServer not found in database.";
    return {};
  }
  const MailServerRecord& rec = *found.first;

  SmtpRequest request;
  request.hosts.push_back(rec.host);
  if (!found.secondHost.empty()) request.hosts.push_back(found.secondHost);
  request.port = rec.port;
  request.from = rec.sender;
  request.to = r.Addr;
  request.timeoutSeconds = rec.timeout;
  request.auth = rec.auth;
  MailContent content;
  content.senderAddress = rec.sender;
  content.recipientName = r.Name;
  content.recipientAddress = r.Addr;
  content.subject = rec.subject;
  content.importanceCode = rec.importanceCode;
  content.charset = rec.charset;
  content.body = leftChars(r.Mess, rec.maxChar > 0 ? static_cast<std::size_t>(rec.maxChar) : 0);
  request.message = TRY(composeMail(content, s.clock.now()));

  SmtpTraceLine tracer;
  if (traceOn(s, Trace::SendMailSMTP)) tracer = [&s](std::string_view line) { traceLine(s, line); };

  // At least one attempt, also when Retries holds a negative number.
  const int further = rec.retries > 0 ? rec.retries : 0;
  r.SendStatusInt = SendStatus::NotSent;
  for (int i = 0; r.SendStatusInt != SendStatus::Sent && i <= further && !stopCutsDelivery(s); ++i) {
    setActivity(s, Activity::HandOver, "Sending mail to " + r.Name);
    const long code = smtpSend(s.loop, s.lookups, request, tracer);
    if (code == kSmtpStopped) {
      (void)stopCutsDelivery(s);  // cut short: deliver() gives the result
      break;
    }
    if (code == 0) {
      r.SendStatusInt = SendStatus::Sent;
      r.SendStatus = "SMTP: Message sent successfully.";
    } else {
      r.SendStatusInt = SendStatus::Failed;
      r.SendStatus = "SMTP: Error when sending message. Error: " + std::to_string(code);
    }
  }
  // The result is known: told before the pause, unless a stop cut the attempts short.
  if (!s.delivery.cutShort) deliveryAnswered(s);
  // The pause lets pending events run; a stop does not wait for it.
  (void)WaitMsUnlessStopping(s.loop, 1000);
  return {};
}

}  // namespace

std::string lineBreaksFromMarks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '>' && i + 1 < text.size() && text[i + 1] == '>') {
      out += "\r\n";
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

void SendMailSMTP(Server& s, Recipient& r) {
  guardedDelivery(s, kMailProcedure, ModuleErrorText::NoFullStop, r, [&] { return sendMail(s, r); });
}

}  // namespace kestrova
