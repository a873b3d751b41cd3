#include "server/delivery/smtp_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/background.h"
#include "platform/curl_transfer.h"
#include "platform/loop.h"
#include "platform/resolver.h"
#include "server/delivery/mail_message.h"

namespace kestrova {
namespace {

// The dialogue as trace lines. Everything the client sends from its AUTH command until the server's
// first answer that is no challenge (334) is masked, and any remaining trace of the password or its
// base64 form as well.
struct SessionTrace {
  const SmtpTraceLine* sink{};
  std::string password, passwordB64;
  bool inAuth{false};
  bool quitting{false};   // QUIT was sent: what follows answers it
  std::string lastReply;  // the server's last line before QUIT, masked

  std::string mask(std::string line) const {
    for (const std::string* secret : {&password, &passwordB64}) {
      if (secret->empty()) continue;
      for (std::size_t at = line.find(*secret); at != std::string::npos; at = line.find(*secret, at))
        line.replace(at, secret->size(), "********"), at += 8;
    }
    return line;
  }
  void emit(char direction, std::string_view data) {
    std::size_t pos = 0;
    while (pos < data.size()) {
      std::size_t end = data.find('\n', pos);
      if (end == std::string_view::npos) end = data.size();
      std::string line(data.substr(pos, end - pos));
      pos = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (direction == '>') {
        if (line.size() >= 5 && strncasecmp(line.c_str(), "AUTH ", 5) == 0) {
          inAuth = true;
          const std::size_t blank = line.find(' ', 5);
          if (blank != std::string::npos) line = line.substr(0, blank) + " ********";
        } else if (inAuth) {
          line = "********";
        }
      } else if (direction == '<' && inAuth && line.rfind("334", 0) != 0) {
        inAuth = false;
      }
      if (direction == '<' && !quitting) lastReply = mask(line);
      if (direction == '>' && line == "QUIT") quitting = true;
      (*sink)(mask(std::string(1, direction) + " " + line));
    }
  }
};

// A transfer, shared by the server's thread and the thread that runs it; the latter keeps it until it
// has cleaned up (the QUIT to the server), so nobody waits for that.
struct SmtpTransfer {
  CurlWorker worker;  // declared first, goes last: the sockets are closed through it
  // What the transfer's thread sets the handle up with: no libcurl code runs on the server's thread.
  SmtpRequest request;  // a copy: the thread may outlive the caller's wait
  std::string host;
  std::vector<std::string> addresses;
  long timeout{};
  bool traced{};
  CurlEasy easy;
  CurlList rcpt, resolve;
  std::string url, from;
  CurlUpload upload;
  char error[CURL_ERROR_SIZE]{};
  // Lines of the debug callback, on the transfer's thread, until the server's thread takes them.
  std::mutex linesMutex;
  std::vector<std::pair<char, std::string>> lines;
  // Set on the transfer's thread before its result is given.
  long reply{};
  bool connected{};
  std::string errorText;

  ~SmtpTransfer() {
    worker.dropConnections();
    easy.reset();
  }
  void note(char direction, std::string_view text) {
    const std::lock_guard lock(linesMutex);
    lines.emplace_back(direction, std::string(text));
  }
  // The lines so far, to the trace.
  void deliver(SessionTrace* trace) {
    std::vector<std::pair<char, std::string>> taken;
    {
      const std::lock_guard lock(linesMutex);
      taken.swap(lines);
    }
    if (trace == nullptr) return;
    for (const auto& [direction, text] : taken) trace->emit(direction, text);
  }
};

int debugCallback(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  auto* t = static_cast<SmtpTransfer*>(user);
  const std::string_view text(data, size);
  switch (type) {
    case CURLINFO_TEXT: t->note('*', text); break;
    case CURLINFO_HEADER_IN: t->note('<', text); break;
    case CURLINFO_HEADER_OUT: t->note('>', text); break;
    default: break;  // the message itself and TLS records are not traced
  }
  return 0;
}

std::string hostForUrl(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// A transfer's result may come this much later than its time-out before it is given up.
constexpr std::chrono::seconds kLateResult{2};

struct Attempt {
  long result{0};
  bool unreachable{false};
};

// The host text as a trace line shows it: control characters as blanks.
std::string shownHost(std::string host) {
  for (char& c : host)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return host;
}

// The attempt's failure, and its cause in the trace.
Attempt notSent(SessionTrace* trace, Attempt a, const std::string& cause) {
  if (trace == nullptr) return a;
  if (a.result == kSmtpStopped) trace->emit('*', "Not sent: " + cause);
  else trace->emit('*', "Not sent (error " + std::to_string(a.result) + "): " + cause);
  return a;
}

// Sets the transfer's handle up (on its own thread); false when libcurl cannot give one.
bool setUp(SmtpTransfer& t) {
  initCurlOnce();
  t.easy.reset(curl_easy_init());
  if (!t.easy) return false;
  const SmtpRequest& request = t.request;
  CURL* e = t.easy.get();
  t.url = "smtp://" + hostForUrl(t.host) + ":" + std::to_string(request.port);
  t.from = "<" + request.from + ">";
  t.rcpt.reset(curl_slist_append(nullptr, ("<" + request.to + ">").c_str()));
  t.resolve = resolvedAddresses(t.host, request.port, t.addresses);
  t.upload = CurlUpload{request.message, 0};
  t.worker.adopt(e);
  curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(e, CURLOPT_RESOLVE, t.resolve.get());
  curl_easy_setopt(e, CURLOPT_MAIL_FROM, t.from.c_str());
  curl_easy_setopt(e, CURLOPT_MAIL_RCPT, t.rcpt.get());
  curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(e, CURLOPT_READFUNCTION, readCurlUpload);
  curl_easy_setopt(e, CURLOPT_READDATA, &t.upload);
  curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.message.size()));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, t.timeout);
  curl_easy_setopt(e, CURLOPT_TIMEOUT, t.timeout);
  curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, t.timeout);  // also the wait for the answer to QUIT
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
  if (request.auth) {
    curl_easy_setopt(e, CURLOPT_USERNAME, request.auth->account.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, request.auth->password.c_str());
    curl_easy_setopt(e, CURLOPT_LOGIN_OPTIONS,
                     request.auth->mechanism == SmtpAuth::Mechanism::Login ? "AUTH=LOGIN" : "AUTH=CRAM-MD5");
    curl_easy_setopt(e, CURLOPT_SASL_IR, 0L);
  }
  if (t.traced) {
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, debugCallback);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, &t);
  }
  return true;
}

// How a transfer ended: its result, or none when it was given up (at its time-out or a stop request).
struct TransferEnd {
  std::optional<CURLcode> code;
  bool stopped{false};
};

// Runs the transfer on its own thread and waits for its result beside the loop (the trace lines
// meanwhile), until the stop request at the most.
TransferEnd transfer(Loop& loop, const std::shared_ptr<SmtpTransfer>& t, long timeout, SessionTrace* trace) {
  SmtpTransfer* raw = t.get();
  const auto request = [raw] {
    if (!setUp(*raw)) {
      raw->errorText = "libcurl could not set the transfer up";
      return CURLE_FAILED_INIT;
    }
    const CURLcode code = curl_easy_perform(raw->easy.get());
    curl_easy_getinfo(raw->easy.get(), CURLINFO_RESPONSE_CODE, &raw->reply);
    curl_off_t connectedAfter = 0;
    curl_easy_getinfo(raw->easy.get(), CURLINFO_CONNECT_TIME_T, &connectedAfter);
    raw->connected = connectedAfter != 0;
    raw->errorText = raw->error[0] != '\0' ? raw->error : curl_easy_strerror(code);
    return code;
  };
  // The connection's end (QUIT and its answer) happens on the transfer's thread.
  if (!t->worker.start(request, t, [raw] { raw->easy.reset(); })) return {CURLE_FAILED_INIT};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout) + kLateResult;
  const WaitEnd end = waitBesideLoop(
      loop, [raw](std::chrono::milliseconds slice) { return raw->worker.waitFor(slice); }, deadline, StopEnds::Wait,
      [raw, trace] { raw->deliver(trace); });
  if (end != WaitEnd::Done) {
    t->worker.cancel();  // its thread ends on its own and lets the transfer go
    raw->deliver(trace);
    return {std::nullopt, end == WaitEnd::Stopped};
  }
  const std::optional<CURLcode> code = t->worker.ended();
  raw->deliver(trace);
  return {code};
}

Attempt sendToHost(Loop& loop, NameLookups& lookups, const SmtpRequest& request, const std::string& host,
                   SessionTrace* trace) {
  if (!isSafeHost(host)) return notSent(trace, {kSmtpErrBadHost, true}, "\"" + shownHost(host) + "\" is no host name or address");
  const auto begun = std::chrono::steady_clock::now();
  const std::chrono::seconds timeout(request.timeoutSeconds > 0 ? request.timeoutSeconds : 20);
  if (trace != nullptr) {
    trace->inAuth = trace->quitting = false;
    trace->lastReply.clear();
    trace->emit('*', "Connecting to " + hostForUrl(host) + " port " + std::to_string(request.port));
  }
  const Result<std::vector<std::string>> addresses = resolveBesideLoop(loop, lookups, host, AddressFamily::Any, timeout);
  if (!addresses.ok() && loop.stopRequested())
    return notSent(trace, {kSmtpStopped, false}, "the stop request ended the look-up: " + addresses.error().description);
  // Every look-up of the server busy (name servers that do not answer) says nothing of this host: the
  // mail was not tried, and its status says so apart from a name not found.
  if (!addresses.ok() && addresses.error().number == kNameLookupsBusy)
    return notSent(trace, {kNameLookupsBusy, true}, addresses.error().description);
  if (!addresses.ok())
    return notSent(trace, {CURLE_COULDNT_RESOLVE_HOST, true}, addresses.error().description);
  // The look-up took its part of the time-out.
  const auto used = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begun);
  const long left = std::max<long>(1, static_cast<long>((timeout - used).count()));
  const auto t = std::make_shared<SmtpTransfer>();
  t->request = request;
  t->host = host;
  t->addresses = *addresses;
  t->timeout = left;
  t->traced = trace != nullptr;

  const TransferEnd ended = transfer(loop, t, left, trace);
  if (ended.stopped)
    return notSent(trace, {kSmtpStopped, false}, "the stop request ended the transfer; its connection was dropped");
  if (!ended.code)
    return notSent(trace, {CURLE_OPERATION_TIMEDOUT, false},
                   "no result " + std::to_string(left + kLateResult.count()) + " s after the start; the transfer was given up");
  const CURLcode code = *ended.code;
  if (code == CURLE_OK) return {0, false};
  const bool unreachable = code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT ||
                           (code == CURLE_OPERATION_TIMEDOUT && !t->connected);
  if (unreachable) return notSent(trace, {static_cast<long>(code), true}, t->errorText);
  if (t->reply >= 400) {
    const std::string answer = trace != nullptr && !trace->lastReply.empty() ? trace->lastReply : std::to_string(t->reply);
    return notSent(trace, {t->reply, false}, "the server answered \"" + answer + "\"");
  }
  return notSent(trace, {static_cast<long>(code), false}, t->errorText);
}

}  // namespace

bool isSafeHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (const char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == ':'))
      return false;
  return host.front() != '-';
}

long smtpSend(Loop& loop, NameLookups& lookups, const SmtpRequest& request, const SmtpTraceLine& trace) {
  SessionTrace state;
  SessionTrace* tracePtr = nullptr;
  if (trace) {
    state.sink = &trace;
    if (request.auth) {
      state.password = request.auth->password;
      state.passwordB64 = base64(request.auth->password);
    }
    tracePtr = &state;
  }
  long result = kSmtpErrBadHost;
  for (const std::string& host : request.hosts) {
    if (loop.stopRequested()) return kSmtpStopped;  // no connection begins after the request
    const Attempt attempt = sendToHost(loop, lookups, request, host, tracePtr);
    result = attempt.result;
    if (!attempt.unreachable) break;
  }
  return result;
}

}  // namespace kestrova
