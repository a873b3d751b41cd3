// One SMTP submission over libcurl: the first host, and the standby host when the first cannot be
// reached; AUTH LOGIN or CRAM-MD5; a trace of the dialogue in which every authentication line is
// masked, ending with the cause of a failure. A host's name is looked up, and the transfer runs, on
// threads of their own while the server's loop goes on.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

class Loop;
class NameLookups;

struct SmtpAuth {
  enum class Mechanism { Login, CramMd5 };
  Mechanism mechanism{Mechanism::Login};
  std::string account;
  std::string password;
};

struct SmtpRequest {
  std::vector<std::string> hosts;  // the server, then the standby used when the server cannot be reached
  int port{25};
  std::string from;                // bare addresses (checked by the caller)
  std::string to;
  std::string message;             // the whole message after DATA, CR LF line ends
  int timeoutSeconds{20};          // for each host: name look-up, connection and whole dialogue
  std::optional<SmtpAuth> auth;
};

// One line of the dialogue for the trace ("> MAIL FROM:<a@b>", "< 250 OK", "* Connected ...").
using SmtpTraceLine = std::function<void(std::string_view line)>;

// Error numbers of a failed submission that are not the server's reply codes.
inline constexpr long kSmtpErrBadHost = 3;   // a host text that is no host name or address
inline constexpr long kSmtpStopped = -1;     // a stop request ended the submission before its end

// Sends the message. 0 when the server accepted it; otherwise the server's reply code when it refused
// a step (535 login refused, 550 mailbox refused ...), else libcurl's error number (6 the host's name
// not found, also within the time-out, 7 no connection, 28 time-out ...). Waits in slices of at most
// 20 ms, letting the loop's events run between them. A stop request ends the submission at once, in its
// name look-up or its transfer (whose connection is dropped), and tries no further host: kSmtpStopped.
long smtpSend(Loop& loop, NameLookups& lookups, const SmtpRequest& request, const SmtpTraceLine& trace);

// True for a host text that is a host name, an IPv4 address or an IPv6 address.
bool isSafeHost(std::string_view host);

}  // namespace kestrova
