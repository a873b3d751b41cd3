#include "server/delivery/sms_submit.h"


#include "db/vocabulary.h"
#include "platform/text.h"
#include "server/delivery/format_mo.h"
#include "server/delivery/modem.h"
#include "server/delivery/modem_replies.h"
#include "server/delivery/pdu.h"

namespace kestrova {
namespace {

constexpr std::string_view kSubmitOkReply = "OK\r";
constexpr std::string_view kPrompt = ">";
constexpr std::string_view kTetraPrompt = "> ";
constexpr int kCommandWaitSeconds = 4;
constexpr int kBodyWaitSeconds = 10;
constexpr int kTetraBodyWaitSeconds = 4;
constexpr std::size_t kTetraMaxChars = 140;
constexpr int kAttempts = 2;


// How a command line ends: CR, or CR LF for the TETRA terminal.
enum class LineEnd { Cr, CrLf };

void sendLine(Server& s, std::string_view command, LineEnd end) {
  if (end == LineEnd::CrLf) SendATtoModem_Rakel(s, command);
  else SendATtoModem(s, command);
}

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The character set the terminal is told for a GSM profile.
std::string_view gsmCharSetName(std::string_view charSet) { return charSet == kCharSetUniCode ? "UCS2" : "GSM"; }
// ... and for a TETRA profile (empty for a word that is no TETRA set).
std::string_view tetraCharSetName(std::string_view charSet) {
  if (charSet == kCharSetTetra8859) return "8859-1";
  if (charSet == kCharSetTetraPccp437) return "PCCP437";
  return "";
}

// One submission on the initialised terminal: its steps in order, the signal strength they learn,
// and the result they leave.
class Submission {
 public:
  Submission(Server& s, std::string_view operName, SendStatus& status, std::string& statusText)
      : s_(s), operName_(operName), status_(status), statusText_(statusText) {}

  // A command step. `shownAs` is the command in the failure text, when it differs from what is sent.
  bool command(std::string_view command, std::string_view shownAs = {}) {
    for (int i = 0; i < kAttempts && !stopCutsDelivery(s_); ++i) {
      SendATtoModem(s_, command);
      if (WaitForResponse(s_, kSubmitOkReply, kCommandWaitSeconds)) return succeeded();
    }
    return failed("MO-SMS: Error when sending " + std::string(shownAs.empty() ? command : shownAs) + "<CR> to MS.");
  }

  // AT+CSQ, keeping the signal strength of its reply.
  bool signalQuality() {
    constexpr std::string_view kCsq = "AT+CSQ";
    for (int i = 0; i < kAttempts && !stopCutsDelivery(s_); ++i) {
      SendATtoModem(s_, kCsq);
      if (WaitForResponseSS(s_, kSubmitOkReply, kCommandWaitSeconds, signal_)) return succeeded();
    }
    return failed("MO-SMS: Error when sending " + std::string(kCsq) + "<CR> to MS.");
  }

  // AT+CMGS and its prompt, then the body, which the terminal must take with OK. A second attempt of
  // the body begins with a new AT+CMGS, so that the body never reaches the terminal without its prompt.
  // `promptFailure` is the failure text when the first AT+CMGS gets no prompt (empty: that of the body).
  // A stop request between a prompt and its body ends the prompt with ESC: no message is left open.
  bool submit(std::string_view cmgs, LineEnd end, std::string_view prompt, std::string_view promptFailure,
              std::string_view body, int bodyWaitSeconds) {
    bool prompted = false;
    for (int i = 0; i < kAttempts && !prompted && !stopCutsDelivery(s_); ++i) {
      sendLine(s_, cmgs, end);
      prompted = WaitForResponse(s_, prompt, kCommandWaitSeconds);
    }
    if (!prompted) return failed(promptFailure.empty() ? bodyFailure() : std::string(promptFailure));
    waitLong(s_);
    for (int i = 0; i < kAttempts; ++i) {
      if (i > 0) {
        if (stopCutsDelivery(s_)) break;
        sendLine(s_, cmgs, end);
        if (!WaitForResponse(s_, prompt, kCommandWaitSeconds)) break;
        waitLong(s_);
      }
      if (stopCutsDelivery(s_)) {
        SendATtoModem_ESC(s_);
        break;
      }
      SendATtoModem_SUB(s_, body);
      if (WaitForResponse(s_, kSubmitOkReply, bodyWaitSeconds)) {
        status_ = SendStatus::Sent;
        statusText_ = toUpper(operName_) + "[SS=" + signal_ + "]: Message sent to receiver.";
        deliveryAnswered(s_);  // before the delay and the port's close
        waitLong(s_);
        return true;
      }
    }
    return failed(bodyFailure());
  }

 private:
  bool succeeded() {
    waitLong(s_);
    return true;
  }
  bool failed(std::string text) {
    status_ = SendStatus::Failed;
    statusText_ = std::move(text);
    return false;
  }
  std::string bodyFailure() const { return "MO-SMS[SS=" + signal_ + "]: Error when sending message to MS."; }

  Server& s_;
  std::string_view operName_;
  SendStatus& status_;
  std::string& statusText_;
  std::string signal_ = "--";
};

void submitPdu(Server& s, bool serviceCentreInFront, std::string_view CharSet, std::string_view pdu,
               std::string_view TerminalNumber, std::string_view OperName, SendStatus& status,
               std::string& statusText) {
  Submission sub(s, OperName, status, statusText);
  const std::string_view charSetName = gsmCharSetName(CharSet);
  if (!sub.command("AT+CMGF=0")) return;
  if (!sub.command("AT+CSCS=" + inQuotes(charSetName), "AT+CSCS=" + std::string(charSetName))) return;
  if (!sub.command("AT+CSMS=0")) return;
  if (!serviceCentreInFront && !sub.command("AT+CSCA=" + inQuotes(TerminalNumber))) return;
  if (!sub.signalQuality()) return;
  const std::string cmgs = "AT+CMGS=" + std::to_string(pdu.size() / 2);
  const std::string body = serviceCentreInFront ? serviceCentreField(TerminalNumber) + std::string(pdu) : std::string(pdu);
  sub.submit(cmgs, LineEnd::Cr, kPrompt, "MO-SMS: Error when sending " + cmgs + "<CR> to MS.", body, kBodyWaitSeconds);
}

void submitText(Server& s, std::string_view CharSet, std::string_view text, std::string_view TerminalNumber,
                std::string_view phoneNumber, std::string_view OperName, SendStatus& status, std::string& statusText) {
  Submission sub(s, OperName, status, statusText);
  const std::string_view charSetName = gsmCharSetName(CharSet);
  if (!sub.command("AT+CMGF=1")) return;
  if (!sub.command("AT+CSCS=" + inQuotes(charSetName), "AT+CSCS=" + std::string(charSetName))) return;
  // A UCS2 body is sent as such (data coding scheme 8): with 0 the terminal would make GSM 7-bit of it.
  if (!sub.command(CharSet == kCharSetUniCode ? "AT+CSMP=17,167,0,8" : "AT+CSMP=17,167,0,0")) return;
  if (!sub.signalQuality()) return;
  if (!sub.command("AT+CSCA=" + inQuotes(TerminalNumber))) return;
  const std::string number = phoneNumber.starts_with('+') ? std::string(phoneNumber) : "+" + std::string(phoneNumber);
  const std::string cmgs = "AT+CMGS=" + inQuotes(number);
  sub.submit(cmgs, LineEnd::Cr, kPrompt, "MO-SMS: Error when sending " + cmgs + "<CR> to MS.", text, kBodyWaitSeconds);
}

void submitTetra(Server& s, std::string_view CharSet, std::string_view text, std::string_view destNumber,
                 std::string_view OperName, SendStatus& status, std::string& statusText) {
  Submission sub(s, OperName, status, statusText);
  const std::string_view charSetName = tetraCharSetName(CharSet);
  if (!sub.command("AT+CTSDS=12,0")) return;
  if (!sub.command("AT+CMGF=8")) return;
  if (!sub.command("AT+CSCS=" + inQuotes(charSetName), "AT+CSCS=" + std::string(charSetName))) return;
  if (!sub.command("AT+CTSP=1,2")) return;
  if (!sub.signalQuality()) return;
  sub.submit("AT+CMGS=" + inQuotes(destNumber), LineEnd::CrLf, kTetraPrompt, {}, text.substr(0, kTetraMaxChars),
             kTetraBodyWaitSeconds);
}

}  // namespace

void SendMessage_ETSI_PDU(Server& s, std::string_view CharSet, std::string_view pdu, std::string_view TerminalNumber,
                          std::string_view OperName, SendStatus& status, std::string& statusText) {
  guardedOnPort(s, "SendMessage_ETSI_PDU", status, statusText, AfterError::KeepPort,
           [&] { submitPdu(s, false, CharSet, pdu, TerminalNumber, OperName, status, statusText); });
}

void SendMessage_ETSI_PDU_SCA(Server& s, std::string_view CharSet, std::string_view pdu,
                              std::string_view TerminalNumber, std::string_view OperName, SendStatus& status,
                              std::string& statusText) {
  guardedOnPort(s, "SendMessage_ETSI_PDU_SCA", status, statusText, AfterError::KeepPort,
           [&] { submitPdu(s, true, CharSet, pdu, TerminalNumber, OperName, status, statusText); });
}

void SendMessage_ETSI_TEXT(Server& s, std::string_view CharSet, std::string_view text, std::string_view TerminalNumber,
                           std::string_view phoneNumber, std::string_view OperName, SendStatus& status,
                           std::string& statusText) {
  guardedOnPort(s, "SendMessage_ETSI_TEXT", status, statusText, AfterError::KeepPort,
           [&] { submitText(s, CharSet, text, TerminalNumber, phoneNumber, OperName, status, statusText); });
}

void SendMessage_TETRA_SDS4_TEXT(Server& s, std::string_view CharSet, std::string_view text,
                                 std::string_view /*TerminalNumber*/, std::string_view destNumber,
                                 std::string_view OperName, SendStatus& status, std::string& statusText) {
  guardedOnPort(s, "SendMessage_TETRA_SDS4_TEXT", status, statusText, AfterError::KeepPort,
           [&] { submitTetra(s, CharSet, text, destNumber, OperName, status, statusText); });
}

}  // namespace kestrova
