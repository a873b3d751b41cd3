#include "platform/curl_transfer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/loop.h"

namespace kestrova {

void initCurlOnce() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

std::size_t readCurlUpload(char* buffer, std::size_t size, std::size_t count, void* upload) {
  auto* up = static_cast<CurlUpload*>(upload);
  const std::size_t n = std::min(size * count, up->data.size() - up->sent);
  std::memcpy(buffer, up->data.data() + up->sent, n);
  up->sent += n;
  return n;
}

bool startOnMulti(CURLM* multi, CURL* easy) { return curl_multi_add_handle(multi, easy) == CURLM_OK; }

std::optional<CURLcode> stepOnMulti(CURLM* multi, CURL* easy) {
  int running = 0;
  CURLcode code = CURLE_OK;
  if (curl_multi_perform(multi, &running) != CURLM_OK) {
    code = CURLE_FAILED_INIT;
  } else if (running == 0) {
    int left = 0;
    code = CURLE_GOT_NOTHING;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left))
      if (msg->msg == CURLMSG_DONE) code = msg->data.result;
  } else {
    return std::nullopt;
  }
  curl_multi_remove_handle(multi, easy);
  return code;
}

CURLcode performOnLoop(Loop& loop, CURLM* multi, CURL* easy) {
  if (!startOnMulti(multi, easy)) return CURLE_FAILED_INIT;
  for (;;) {
    if (const std::optional<CURLcode> code = stepOnMulti(multi, easy)) return *code;
    int ready = 0;
    curl_multi_poll(multi, nullptr, 0, 20, &ready);
    letEventsRun(loop);
  }
}

// ---- CurlWorker ----

namespace {
// How long the worker's thread waits for the sockets before it looks at a cancel again (a cancel
// also wakes it).
constexpr int kWorkerPollMs = 100;
}  // namespace

curl_socket_t CurlWorker::openSocket(void* self, curlsocktype, curl_sockaddr* address) {
  auto* w = static_cast<CurlWorker*>(self);
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  const std::lock_guard lock(w->mutex_);
  w->sockets_.insert(fd);
  return fd;
}

// Also called for sockets libcurl did not open through openSocket (an accepted data connection).
int CurlWorker::closeSocket(void* self, curl_socket_t fd) {
  auto* w = static_cast<CurlWorker*>(self);
  const std::lock_guard lock(w->mutex_);  // no shutdown can reach a number closed meanwhile
  w->sockets_.erase(fd);
  return ::close(fd);
}

int CurlWorker::progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<CurlWorker*>(self)->cancelled_.load() ? 1 : 0;
}

void CurlWorker::adopt(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlWorker::openSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlWorker::closeSocket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CurlWorker::progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
}

bool CurlWorker::start(CURLM* multi, CURL* easy) {
  if (running()) return false;
  if (!startOnMulti(multi, easy)) return false;
  cancelled_ = false;
  done_ = false;
  multi_ = multi;
  try {
    thread_ = std::thread([this, multi, easy] { run(multi, easy); });
  } catch (const std::system_error&) {
    curl_multi_remove_handle(multi, easy);
    return false;
  }
  return true;
}

void CurlWorker::run(CURLM* multi, CURL* easy) {
  CURLcode code = CURLE_OK;
  for (;;) {
    if (cancelled_) {
      curl_multi_remove_handle(multi, easy);
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (const std::optional<CURLcode> ended = stepOnMulti(multi, easy)) {
      code = *ended;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, kWorkerPollMs, nullptr);
  }
  const std::lock_guard lock(mutex_);
  result_ = code;
  done_ = true;
}

std::optional<CURLcode> CurlWorker::ended() {
  if (!running()) return std::nullopt;
  {
    const std::lock_guard lock(mutex_);
    if (!done_) return std::nullopt;
  }
  thread_.join();
  return result_;
}

void CurlWorker::cancel() {
  if (!running()) return;
  cancelled_ = true;
  dropConnections();
  curl_multi_wakeup(multi_);
  thread_.join();
}

void CurlWorker::dropConnections() {
  const std::lock_guard lock(mutex_);
  for (const curl_socket_t fd : sockets_) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace kestrova
