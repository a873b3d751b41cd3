#include "platform/ftp.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/curl_transfer.h"
#include "platform/queuefile.h"

namespace kestrova {

namespace {

// Control characters in a user name or password would end the command early and start another.
bool hasControlChars(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The text with each CR LF as LF.
std::string withLfLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace

struct FtpSession::Handles {
  // The worker, declared first, goes last: the connections are closed through it. The handles go once
  // no request of theirs runs (its thread keeps them meanwhile), and every connection is dropped before
  // they go, so that cleaning them up neither sends nor waits for anything.
  CurlWorker worker;
  CurlMulti multi{curl_multi_init()};  // holds the connection the easy handle's requests share
  CurlEasy easy{curl_easy_init()};
  CurlList quit{curl_slist_append(nullptr, "QUIT")};
  CurlList resolve;  // the addresses found for the host's name
  std::string page;  // what the put in progress sends
  CurlUpload upload;
  char error[CURL_ERROR_SIZE]{};
  std::string url;
  // Lines of the dialogue, as the debug callback gives them on the worker's thread, until pump()
  // hands them over.
  std::mutex linesMutex;
  std::vector<std::pair<FtpDirection, std::string>> lines;
  // When the request going last sent or received anything (a line or data, on any of its
  // connections), or began: the steady clock's count.
  std::atomic<std::chrono::steady_clock::rep> lastTraffic{0};

  void noteTraffic() { lastTraffic = std::chrono::steady_clock::now().time_since_epoch().count(); }

  ~Handles() {
    worker.dropConnections();
    easy.reset();
    multi.reset();
  }
};

FtpSession::FtpSession(FtpOptions options, FtpTraceLine trace, FtpReplyText reply)
    : options_(std::move(options)), trace_(std::move(trace)), reply_(std::move(reply)) {}

FtpSession::~FtpSession() { close(); }

Result<std::string> FtpSession::url(std::string_view remoteDir, std::string_view name) const {
  if (!isHostText(login_.host)) return makeError(kFtpErrHostNotFound, "Host not found.");
  if (login_.port < 1 || login_.port > 65535)
    return makeError(CURLE_URL_MALFORMAT, "Port " + std::to_string(login_.port) + " is no TCP port.");
  std::string u = "ftp://";
  u += login_.host.find(':') != std::string::npos ? "[" + login_.host + "]" : login_.host;
  u += ":" + std::to_string(login_.port) + "/";
  CURL* e = handles_->easy.get();
  auto escaped = [e](std::string_view part) {
    if (part.empty()) return std::string();  // a length of 0 would have libcurl measure the text itself
    char* s = curl_easy_escape(e, part.data(), static_cast<int>(part.size()));
    std::string out = s != nullptr ? s : "";
    curl_free(s);
    return out;
  };
  // Each folder is one CWD; a leading "/" starts from the server's root.
  if (!remoteDir.empty() && remoteDir.front() == '/') u += "%2F";
  for (std::size_t pos = 0; pos <= remoteDir.size();) {
    std::size_t slash = remoteDir.find('/', pos);
    if (slash == std::string_view::npos) slash = remoteDir.size();
    if (slash > pos) u += escaped(remoteDir.substr(pos, slash - pos)) + "/";
    pos = slash + 1;
  }
  u += escaped(name);
  return u;
}

Result<void> FtpSession::startLogin(const FtpLogin& who) {
  initCurlOnce();
  close();
  if (!deadline_) deadline_ = Clock::now() + options_.timeout;
  login_ = who;
  handles_ = std::make_shared<Handles>();
  if (!handles_->multi || !handles_->easy || !handles_->quit)
    return makeError(CURLE_FAILED_INIT, "The FTP client could not be set up.");
  if (hasControlChars(login_.user) || hasControlChars(login_.password))
    return makeError(CURLE_LOGIN_DENIED, "The user name or password holds a control character.");
  handles_->url = TRY(url({}, {}));

  CURL* e = handles_->easy.get();
  handles_->worker.adopt(e);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(e, CURLOPT_USERNAME, login_.user.c_str());
  curl_easy_setopt(e, CURLOPT_PASSWORD, login_.password.c_str());
  curl_easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, handles_->error);
  curl_easy_setopt(e, CURLOPT_READFUNCTION, readCurlUpload);
  curl_easy_setopt(e, CURLOPT_READDATA, &handles_->upload);
  curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, options_.transfer == FtpTransfer::Ascii ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_FTPPORT, options_.data == FtpDataConnection::Active ? "-" : nullptr);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, +[](CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    auto* h = static_cast<Handles*>(user);
    if (type == CURLINFO_DATA_OUT || type == CURLINFO_DATA_IN) h->noteTraffic();
    if (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN) return 0;
    h->noteTraffic();
    const std::lock_guard lock(h->linesMutex);
    h->lines.emplace_back(type == CURLINFO_HEADER_OUT ? FtpDirection::Sent : FtpDirection::Received,
                          std::string(data, size));
    return 0;
  });
  curl_easy_setopt(e, CURLOPT_DEBUGDATA, handles_.get());

  // The login is a request without a transfer on the login's folder; its connection stays for the puts.
  curl_easy_setopt(e, CURLOPT_URL, handles_->url.c_str());
  curl_easy_setopt(e, CURLOPT_NOBODY, 1L);

  // The host's addresses first, on a thread of their own: libcurl is handed them and looks nothing up.
  Result<NameLookup> lookup = options_.lookups.addressesOf(login_.host);
  if (!lookup.ok()) {
    if (lookup.error().number == kNameLookupsBusy) return lookup.error();  // the name was not asked
    return makeError(kFtpErrHostNotFound, hostNotFound(login_.host, lookup.error().description).description);
  }
  if (lookup->ended()) {
    Result<std::vector<std::string>> found = addressesFound(login_.host, *lookup);
    if (!found.ok()) return makeError(kFtpErrHostNotFound, found.error().description);
    return loginTo(*found);
  }
  if (lookup->givenUp()) return makeError(kFtpErrHostNotFound, lookupStillUnanswered(login_.host, *lookup).description);
  lookup_ = std::move(*lookup);
  request_ = Request::Login;
  return {};
}

Result<void> FtpSession::loginTo(const std::vector<std::string>& addresses) {
  handles_->resolve = resolvedAddresses(login_.host, login_.port, addresses);
  curl_easy_setopt(handles_->easy.get(), CURLOPT_RESOLVE, handles_->resolve.get());
  return begin(Request::Login);
}

std::optional<Result<void>> FtpSession::lookupEnded() {
  if (!lookup_->ended()) {
    if (Clock::now() < *deadline_) return std::nullopt;
    lookup_->giveUp();  // its thread ends on its own
    lookup_.reset();
    return Result<void>(makeError(kFtpErrHostNotFound, lookupTimedOut(login_.host, options_.timeout).description));
  }
  Result<std::vector<std::string>> found = addressesFound(login_.host, *lookup_);
  lookup_.reset();
  if (!found.ok()) return Result<void>(makeError(kFtpErrHostNotFound, found.error().description));
  Result<void> started = loginTo(*found);
  if (!started.ok()) return started;
  return std::nullopt;  // the login itself goes on
}

bool FtpSession::timeLeft() {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
  if (left <= 0) return false;
  CURL* e = handles_->easy.get();
  const long ms = static_cast<long>(left);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, ms);
  curl_easy_setopt(e, CURLOPT_ACCEPTTIMEOUT_MS, ms);
  // Also bounds each reply awaited inside a call, the answer to a finished upload among them.
  curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, std::max<long>(1, (ms + 999) / 1000));
  return true;
}

Result<void> FtpSession::startPut(std::string_view remoteDir, std::string_view name, std::string_view data) {
  if (!handles_) return makeError(CURLE_FAILED_INIT, "Not logged in.");
  CURL* e = handles_->easy.get();
  handles_->url = TRY(url(remoteDir, name));
  handles_->page = options_.transfer == FtpTransfer::Ascii ? withLfLineEnds(data) : std::string(data);
  handles_->upload = CurlUpload{handles_->page, 0};
  curl_easy_setopt(e, CURLOPT_URL, handles_->url.c_str());
  curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(handles_->page.size()));
  return begin(Request::Put);
}

Result<void> FtpSession::startLogout() {
  if (!handles_) {
    ended_ = Result<void>{};
    return {};
  }
  CURL* e = handles_->easy.get();
  loggedIn_ = false;
  // A request that failed without a reply (a time-out, a dropped connection) has closed the
  // connection: there is nobody to say QUIT to.
  if (!connected_) {
    close();
    ended_ = Result<void>{};
    return {};
  }
  // QUIT on the server's root, without a change of folder: after the server's goodbye nothing more
  // may follow it (a request on the login's folder would go back there once QUIT was answered).
  handles_->url = TRY(url("/", {}));
  curl_easy_setopt(e, CURLOPT_URL, handles_->url.c_str());
  curl_easy_setopt(e, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(e, CURLOPT_QUOTE, handles_->quit.get());
  lastReply_.clear();
  return begin(Request::Logout);
}

void FtpSession::close() {
  // A request still going ends at once; the handles go once it has (its thread keeps them), and their
  // destruction drops the connection without a word.
  if (handles_) handles_->worker.cancel();
  handles_.reset();
  lookup_.reset();
  request_ = Request::None;
  ended_.reset();
  loggedIn_ = false;
  connected_ = false;
  partialReply_.clear();
}

Result<void> FtpSession::begin(Request request) {
  ended_.reset();
  handles_->error[0] = '\0';
  if (silent_) {
    // The server fell silent earlier in the session: nothing more is tried.
    connected_ = false;
    ended_ = silenceError(options_.silenceLimit);
    request_ = request;
    return {};
  }
  if (!timeLeft()) {
    // Nothing is left of the session's time: the request fails as one that ran out of it would.
    connected_ = false;
    ended_ = makeError(CURLE_OPERATION_TIMEDOUT, std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
                                                     ": the upload's time-out has passed");
    request_ = request;
    return {};
  }
  handles_->noteTraffic();
  CurlWorker& worker = handles_->worker;
  if (!worker.start(worker.onMulti(handles_->multi.get(), handles_->easy.get()), handles_))
    return makeError(CURLE_FAILED_INIT, "The FTP request could not be started.");
  request_ = request;
  return {};
}

bool FtpSession::silentTooLong() const {
  const Clock::time_point last{Clock::duration(handles_->lastTraffic.load())};
  return Clock::now() - last >= options_.silenceLimit;
}

Error FtpSession::silenceError(std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return makeError(CURLE_OPERATION_TIMEDOUT, std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
                                                 ": nothing was sent or received for " + std::to_string(seconds) +
                                                 " s; the session was ended");
}

void FtpSession::deliverLines() {
  std::vector<std::pair<FtpDirection, std::string>> lines;
  {
    const std::lock_guard lock(handles_->linesMutex);
    lines.swap(handles_->lines);
  }
  for (const auto& [direction, data] : lines) onLines(direction, data);
}

std::optional<Result<void>> FtpSession::pump() {
  if (request_ == Request::None || !handles_) {
    if (!ended_) return std::nullopt;
    Result<void> r = std::move(*ended_);
    ended_.reset();
    return r;
  }
  deliverLines();
  std::optional<Result<void>> ended = lookup_ ? lookupEnded() : requestResult();
  if (!ended) return std::nullopt;
  Result<void> r = std::move(*ended);
  const Request request = request_;
  request_ = Request::None;
  switch (request) {
    case Request::Login:
      loggedIn_ = r.ok();
      break;
    case Request::Put:
      curl_easy_setopt(handles_->easy.get(), CURLOPT_UPLOAD, 0L);
      break;
    case Request::Logout: {
      // The server's goodbye is the logout, whatever the request made of the connection closing after it.
      const bool saidGoodbye = lastReply_.starts_with("221");
      close();
      if (saidGoodbye) r = Result<void>{};
      break;
    }
    case Request::None:
      break;
  }
  return r;
}

std::optional<Result<void>> FtpSession::requestResult() {
  if (ended_) {
    Result<void> r = std::move(*ended_);
    ended_.reset();
    return r;
  }
  if (const std::optional<CURLcode> code = handles_->worker.ended()) {
    deliverLines();
    return finish(*code);
  }
  // libcurl's own time-outs end a request at the deadline; this ends one that outlives it, or one whose
  // server has fallen silent.
  if (Clock::now() >= *deadline_) {
    abandonRequest();
    return Result<void>(makeError(CURLE_OPERATION_TIMEDOUT, std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
                                                                ": the upload's time-out has passed"));
  }
  if (silentTooLong()) {
    abandonRequest();
    silent_ = true;
    return Result<void>(silenceError(options_.silenceLimit));
  }
  return std::nullopt;
}

void FtpSession::abandonRequest() {
  handles_->worker.cancel();
  handles_ = std::make_shared<Handles>();
  connected_ = false;
}

Result<void> FtpSession::finish(int result) {
  const auto code = static_cast<CURLcode>(result);
  CURL* e = handles_->easy.get();
  connected_ = code == CURLE_OK;
  if (code == CURLE_OK) return {};
  // Every time-out of a request is set to what is left of the session, so one that comes sooner is
  // libcurl's own bound on a silent server (a minute for the answer to a finished upload): the same
  // silence as ours.
  if (silent_ || (code == CURLE_OPERATION_TIMEDOUT && Clock::now() < *deadline_)) {
    silent_ = true;
    return silenceError(options_.silenceLimit);
  }

  if (code == CURLE_COULDNT_RESOLVE_HOST) return makeError(kFtpErrHostNotFound, "Host not found.");
  if (code == CURLE_COULDNT_CONNECT) return makeError(kFtpErrRefused, "Connection refused");
  long reply = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &reply);
  if (reply >= 400) {
    connected_ = true;  // the server answered: the connection goes on
    return makeError(kFtpErrReply, lastReply_);
  }
  std::string text = curl_easy_strerror(code);
  if (handles_->error[0] != '\0') text += std::string(": ") + handles_->error;
  return makeError(static_cast<long>(code), text);
}

std::string FtpSession::masked(std::string text) const {
  const std::string& secret = login_.password;
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 8))
    text.replace(at, secret.size(), "********");
  return text;
}

void FtpSession::onLines(FtpDirection direction, std::string_view data) {
  for (const std::string& raw : splitLines(data)) {
    if (raw.empty()) continue;
    std::string line = masked(raw);
    if (direction == FtpDirection::Sent) {
      if (line.size() >= 5 && strncasecmp(line.c_str(), "PASS ", 5) == 0) line = line.substr(0, 5) + "********";
    } else {
      // "123-" opens a reply of several lines, which ends with the line "123 ...".
      const bool last = raw.size() >= 4 && std::isdigit(static_cast<unsigned char>(raw[0])) &&
                        std::isdigit(static_cast<unsigned char>(raw[1])) &&
                        std::isdigit(static_cast<unsigned char>(raw[2])) && raw[3] == ' ';
      partialReply_ += partialReply_.empty() ? line : " " + line;
      if (last || raw.size() == 3) {
        lastReply_ = std::move(partialReply_);
        partialReply_.clear();
        if (reply_) reply_(lastReply_);
      }
    }
    if (trace_) trace_(direction, line);
  }
}

}  // namespace kestrova
