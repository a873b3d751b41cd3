// An FTP client session on libcurl: a login that keeps its connection for the puts that follow, and a
// logout. The host's name is looked up, and each request runs, on a thread of its own (libcurl waits
// inside its calls for some replies, such as the answer to a finished upload), so no wait on a name
// server or the FTP server reaches the caller's thread, and none of those threads is ever waited for:
// the caller starts a request and pumps it from its own loop (the server's, the console's) until it
// gives its result. The time-out bounds the whole session, and a server that stays silent ends it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/resolver.h"
#include "platform/result.h"

namespace kestrova {

// Error numbers of a failed request that callers tell apart.
inline constexpr long kFtpErrHostNotFound = 11001;  // the host name was not found (or is no host name)
inline constexpr long kFtpErrRefused = 10061;       // the connection was refused
inline constexpr long kFtpErrReply = 11101;         // the server answered with a failure reply
// Any other failure carries libcurl's error number (28: the time-out passed, or the server fell silent)
// and its description.

// A session in which nothing is sent or received this long is over, whatever its time-out says: a
// server that takes an upload and never confirms it (or never answers at all) holds nobody for longer.
inline constexpr std::chrono::seconds kFtpSilenceLimit{60};

enum class FtpTransfer { Binary, Ascii };
enum class FtpDataConnection { Passive, Active };

// How the requests of a session run.
struct FtpOptions {
  FtpTransfer transfer{FtpTransfer::Binary};
  FtpDataConnection data{FtpDataConnection::Passive};
  // The whole session, from the start of its first login on: each request gets what is left of it,
  // and a request that would start later fails at once as timed out.
  std::chrono::milliseconds timeout{10000};
  // Nothing sent or received for this long ends the request going with error 28, and the rest of the
  // session fails at once as after its time-out.
  std::chrono::milliseconds silenceLimit{kFtpSilenceLimit};
  // Where the server's name is looked up: the caller's pool, or one of the session's own. The look-up
  // is part of the login and runs within the session's time-out.
  NameLookups lookups;
};

// Where and as whom a session logs in.
struct FtpLogin {
  std::string host;  // host name, IPv4 or IPv6 address
  int port{21};
  std::string user;
  std::string password;
};

// One line of the control connection, as it goes to a trace: sent (the password of PASS masked) or
// received; the login's password is masked wherever it stands.
enum class FtpDirection { Sent, Received };
using FtpTraceLine = std::function<void(FtpDirection, std::string_view line)>;
// The text of each complete reply of the server ("530 Login incorrect."), as it arrives (the login's
// password masked).
using FtpReplyText = std::function<void(std::string_view reply)>;

class FtpSession {
 public:
  // Nothing is sent before startLogin(). `trace` and `reply` may be empty.
  explicit FtpSession(FtpOptions options, FtpTraceLine trace = {}, FtpReplyText reply = {});
  ~FtpSession();
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  // ---- Requests: a start sets one going, pump() gives its result once it has ended ----
  // A start that fails has sent nothing and leaves no request going. One request at a time; the
  // caller pumps every few milliseconds (the session's time-out runs meanwhile).

  // Looks the host's name up (on a thread of its own), connects to the addresses found and logs in; the
  // connection stays open for the puts. A name not found, or not found within the session's time-out,
  // fails with kFtpErrHostNotFound; one that the full pool of look-ups could not ask, kNameLookupsBusy.
  Result<void> startLogin(const FtpLogin& who);
  // Stores `data` as `name` in `remoteDir` (relative to the login's folder; a leading "/" makes it
  // absolute; empty: the login's folder). An ASCII put hands over the text with LF line ends, which
  // the transfer turns into CR LF on the wire.
  Result<void> startPut(std::string_view remoteDir, std::string_view name, std::string_view data);
  // Sends QUIT and ends the connection.
  Result<void> startLogout();
  // Never blocks: hands over the lines of the dialogue that came meanwhile (to the trace and reply
  // functions, on the caller's thread) and, once the request has ended, gives its result.
  std::optional<Result<void>> pump();

  // True from a successful login until the logout or close().
  bool loggedIn() const { return loggedIn_; }
  // Drops the connection without a word to the server (after a failed login); a request going ends at
  // once, and a name look-up going is left to itself.
  void close();

 private:
  struct Handles;
  enum class Request { None, Login, Put, Logout };
  using Clock = std::chrono::steady_clock;
  Result<void> begin(Request request);
  Result<void> loginTo(const std::vector<std::string>& addresses);  // the login, once the name is found
  std::optional<Result<void>> lookupEnded();    // the login's look-up: nothing while it runs
  std::optional<Result<void>> requestResult();  // the request going: nothing while it runs
  // Gives the request going up at its deadline: its thread keeps the handles until it has ended, and
  // the session goes on with fresh ones, unconnected.
  void abandonRequest();
  Result<void> finish(int code);  // the result of a request that has ended (a CURLcode)
  // Whether the request going has heard nothing for the silence limit.
  bool silentTooLong() const;
  static Error silenceError(std::chrono::milliseconds limit);
  Result<std::string> url(std::string_view remoteDir, std::string_view name) const;
  // What is left of the session's time, set on the handle for the next request; false when nothing is.
  bool timeLeft();
  void deliverLines();                                           // the dialogue so far, to trace and reply
  void onLines(FtpDirection direction, std::string_view data);  // lines of the debug callback
  std::string masked(std::string text) const;                    // the login's password masked

  std::optional<Clock::time_point> deadline_;  // the end of the session's time, once its first login started
  bool silent_{false};  // the server fell silent: the session is over
  FtpOptions options_;
  FtpLogin login_;
  FtpTraceLine trace_;
  FtpReplyText reply_;
  std::shared_ptr<Handles> handles_;  // shared with the thread of the request going
  std::optional<NameLookup> lookup_;  // the login's look-up of the host's name, while it runs
  Request request_{Request::None};
  std::optional<Result<void>> ended_;  // a request that ended without a word on the network
  bool loggedIn_{false};
  bool connected_{false};     // the last request left the control connection open
  std::string partialReply_;  // lines of a multi-line reply so far
  std::string lastReply_;     // the newest complete reply
};

}  // namespace kestrova
