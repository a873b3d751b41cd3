#include "server/delivery/smtp_client.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

#include "platform/curl_transfer.h"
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
      (*sink)(mask(std::string(1, direction) + " " + line));
    }
  }
};

int debugCallback(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  auto* state = static_cast<SessionTrace*>(user);
  const std::string_view text(data, size);
  switch (type) {
    case CURLINFO_TEXT: state->emit('*', text); break;
    case CURLINFO_HEADER_IN: state->emit('<', text); break;
    case CURLINFO_HEADER_OUT: state->emit('>', text); break;
    default: break;  // the message itself and TLS records are not traced
  }
  return 0;
}

std::string hostForUrl(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

bool unreachable(CURLcode code, CURL* easy) {
  if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT) return true;
  if (code == CURLE_OPERATION_TIMEDOUT) {
    curl_off_t connected = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
    return connected == 0;
  }
  return false;
}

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

Attempt sendToHost(Loop& loop, const SmtpRequest& request, const std::string& host, SessionTrace* trace) {
  if (!isSafeHost(host)) {
    if (trace != nullptr) trace->emit('*', "Not a host name or address: \"" + shownHost(host) + "\"");
    return {kSmtpErrBadHost, true};
  }
  CurlEasy easy(curl_easy_init());
  CurlMulti multi(curl_multi_init());
  if (!easy || !multi) return {CURLE_FAILED_INIT, false};
  CURL* e = easy.get();

  const std::string url = "smtp://" + hostForUrl(host) + ":" + std::to_string(request.port);
  const std::string from = "<" + request.from + ">";
  CurlList rcpt(curl_slist_append(nullptr, ("<" + request.to + ">").c_str()));
  CurlUpload upload{request.message, 0};
  const long timeout = request.timeoutSeconds > 0 ? request.timeoutSeconds : 20;

  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(e, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(e, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(e, CURLOPT_READFUNCTION, readCurlUpload);
  curl_easy_setopt(e, CURLOPT_READDATA, &upload);
  curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.message.size()));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, timeout);
  curl_easy_setopt(e, CURLOPT_TIMEOUT, timeout);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  if (request.auth) {
    curl_easy_setopt(e, CURLOPT_USERNAME, request.auth->account.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, request.auth->password.c_str());
    curl_easy_setopt(e, CURLOPT_LOGIN_OPTIONS,
                     request.auth->mechanism == SmtpAuth::Mechanism::Login ? "AUTH=LOGIN" : "AUTH=CRAM-MD5");
    curl_easy_setopt(e, CURLOPT_SASL_IR, 0L);
  }
  if (trace != nullptr) {
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, debugCallback);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, trace);
    trace->inAuth = false;
    trace->emit('*', "Connecting to " + hostForUrl(host) + " port " + std::to_string(request.port));
  }

  const CURLcode code = performOnLoop(loop, multi.get(), e);

  if (code == CURLE_OK) return {0, false};
  if (unreachable(code, e)) return {static_cast<long>(code), true};
  long reply = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &reply);
  return {reply >= 400 ? reply : static_cast<long>(code), false};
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

long smtpSend(Loop& loop, const SmtpRequest& request, const SmtpTraceLine& trace) {
  initCurlOnce();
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
    const Attempt attempt = sendToHost(loop, request, host, tracePtr);
    result = attempt.result;
    if (!attempt.unreachable) break;
  }
  return result;
}

}  // namespace kestrova
