// An FTP client session on libcurl: a login that keeps its connection for the puts that follow, and a
// logout. Each request runs on a thread of its own (libcurl waits inside its calls for some replies,
// such as the answer to a finished upload), so no wait on the FTP server reaches the caller's thread:
// the server's loop stays served while the waiting calls wait, and a caller with an event loop of its
// own (the console) runs the same requests in steps. The time-out bounds the whole session.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kestrova {

class Loop;

// Error numbers of a failed request that callers tell apart.
inline constexpr long kFtpErrHostNotFound = 11001;  // the host name was not found (or is no host name)
inline constexpr long kFtpErrRefused = 10061;       // the connection was refused
inline constexpr long kFtpErrReply = 11101;         // the server answered with a failure reply
// Any other failure carries libcurl's error number (28: the time-out passed) and its description.

enum class FtpTransfer { Binary, Ascii };
enum class FtpDataConnection { Passive, Active };

// How the requests of a session run.
struct FtpOptions {
  FtpTransfer transfer{FtpTransfer::Binary};
  FtpDataConnection data{FtpDataConnection::Passive};
  // The whole session, from the start of its first login on: each request gets what is left of it,
  // and a request that would start later fails at once as timed out.
  std::chrono::milliseconds timeout{10000};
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
  // Nothing is sent before login(). `trace` and `reply` may be empty.
  FtpSession(Loop& loop, FtpOptions options, FtpTraceLine trace = {}, FtpReplyText reply = {});
  // A session without the server's loop: only the requests in steps (below) run; the waiting calls
  // fail at once and send nothing.
  explicit FtpSession(FtpOptions options, FtpTraceLine trace = {}, FtpReplyText reply = {});
  ~FtpSession();
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  // Connects and logs in; the connection stays open for the puts. Lets the loop's events run at least
  // every 20 ms while it waits.
  Result<void> login(const FtpLogin& who);
  // True from a successful login until logout() or close().
  bool loggedIn() const { return loggedIn_; }
  // Stores `data` as `name` in `remoteDir` (relative to the login's folder; a leading "/" makes it
  // absolute; empty: the login's folder). An ASCII put hands over the text with LF line ends, which
  // the transfer turns into CR LF on the wire.
  Result<void> put(std::string_view remoteDir, std::string_view name, std::string_view data);
  // Sends QUIT and ends the connection.
  Result<void> logout();
  // Drops the connection without a word to the server (after a failed login); a request going ends at
  // once.
  void close();

  // ---- The same requests in steps ----
  // A start sets one request going; pump() never blocks: it hands over the lines of the dialogue that
  // came meanwhile (to the trace and reply functions, on the caller's thread) and, once the request has
  // ended, gives its result, as the waiting call would have returned it. A start that fails has sent
  // nothing and leaves no request going. One request at a time; the caller pumps every few
  // milliseconds (the session's time-out runs meanwhile).
  Result<void> startLogin(const FtpLogin& who);
  Result<void> startPut(std::string_view remoteDir, std::string_view name, std::string_view data);
  Result<void> startLogout();
  std::optional<Result<void>> pump();

 private:
  struct Handles;
  enum class Request { None, Login, Put, Logout };
  using Clock = std::chrono::steady_clock;
  Result<void> begin(Request request);
  Result<void> finish(int code);       // the result of a request that has ended (a CURLcode)
  Result<void> waitForResult();        // lets the server's loop run until the request has ended
  static Error noLoop();               // a waiting call of a session without the server's loop
  Result<std::string> url(std::string_view remoteDir, std::string_view name) const;
  // What is left of the session's time, set on the handle for the next request; false when nothing is.
  bool timeLeft();
  void deliverLines();                                           // the dialogue so far, to trace and reply
  void onLines(FtpDirection direction, std::string_view data);  // lines of the debug callback
  std::string masked(std::string text) const;                    // the login's password masked

  Loop* loop_{};
  std::optional<Clock::time_point> deadline_;  // the end of the session's time, once its first login started
  FtpOptions options_;
  FtpLogin login_;
  FtpTraceLine trace_;
  FtpReplyText reply_;
  std::unique_ptr<Handles> handles_;
  Request request_{Request::None};
  std::optional<Result<void>> ended_;  // a request that ended without a word on the network
  bool loggedIn_{false};
  bool connected_{false};     // the last request left the control connection open
  std::string partialReply_;  // lines of a multi-line reply so far
  std::string lastReply_;     // the newest complete reply
};

}  // namespace kestrova
