/*
 * Drives libcurl transfers on a multi handle, one step at a time, and can run one on a detached
 * thread that another thread may cancel. A request built by onMulti is passed to start; waitFor
 * then waits for its end and ended hands out the result. adopt belongs before the transfer, as it
 * registers the callbacks that record the sockets cancel shuts down. The mutex guards what both
 * threads touch: the socket set, the multi pointer and the done flag.
 */
#include "platform/curl_transfer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/background.h"

namespace kestrova {

void initCurlOnce() {
  // A function-local static is initialised once even when several threads arrive together; the
  // others wait for the first.
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

std::size_t readCurlUpload(char* buffer, std::size_t size, std::size_t count, void* upload) {
  auto* up = static_cast<CurlUpload*>(upload);
  // At the end of the data this is 0, which tells libcurl the upload is complete. 20000 bytes
  // through a 16384-byte buffer go as 16384, 3616, then 0.
  const std::size_t n = std::min(size * count, up->data.size() - up->sent);
  std::memcpy(buffer, up->data.data() + up->sent, n);
  up->sent += n;
  return n;
}

bool startOnMulti(CURLM* multi, CURL* easy) { return curl_multi_add_handle(multi, easy) == CURLM_OK; }

// Gives nothing while the transfer still runs. Once it gives a code, the easy handle is off the
// multi and must be added again before another step.
std::optional<CURLcode> stepOnMulti(CURLM* multi, CURL* easy) {
  int running = 0;
  CURLcode code = CURLE_OK;
  if (curl_multi_perform(multi, &running) != CURLM_OK) {
    code = CURLE_FAILED_INIT;
  } else if (running == 0) {
    int left = 0;
    // Stands only if no finished message is found. Messages are read before the handle is removed,
    // since removal discards them.
    code = CURLE_GOT_NOTHING;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left))
      if (msg->msg == CURLMSG_DONE) code = msg->data.result;
  } else {
    return std::nullopt;
  }
  curl_multi_remove_handle(multi, easy);
  return code;
}

CurlList resolvedAddresses(std::string_view host, int port, const std::vector<std::string>& addresses) {
  // A host that is itself one of the addresses needs no look-up, so no entry is made.
  if (addresses.empty() || std::find(addresses.begin(), addresses.end(), host) != addresses.end()) return {};
  std::string entry = std::string(host) + ":" + std::to_string(port) + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) entry += ',';
    // A colon marks an IPv6 address; the brackets keep its colons apart from those that separate
    // host, port and addresses.
    entry += addresses[i].find(':') != std::string::npos ? "[" + addresses[i] + "]" : addresses[i];
  }
  return CurlList(curl_slist_append(nullptr, entry.c_str()));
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
  // A non-zero return makes libcurl abort the transfer.
  return static_cast<CurlWorker*>(self)->cancelled_.load() ? 1 : 0;
}

void CurlWorker::adopt(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlWorker::openSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlWorker::closeSocket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CurlWorker::progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  // libcurl calls the progress function only with this option off.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
}

bool CurlWorker::start(std::function<CURLcode()> request, std::shared_ptr<void> owner, std::function<void()> afterwards) {
  // Stays refused until ended() has collected the previous result, even if that transfer is long
  // over.
  if (started_) return false;
  cancelled_ = false;
  {
    const std::lock_guard lock(mutex_);
    done_ = false;
    multi_ = nullptr;
  }
  // The thread holds `owner`, which keeps this worker and the handles, until the work has returned; the
  // handles (and this worker) may go with it, on that thread.
  // A request that throws ends as a failed transfer (CURLE_FAILED_INIT), so its waiter goes on; what it
  // threw goes on to the report of detached work.
  const bool started = detach(
      [this, request = std::move(request), owner = std::move(owner), afterwards = std::move(afterwards)] {
        CURLcode code = CURLE_FAILED_INIT;
        std::exception_ptr thrown;
        try {
          code = request();
        } catch (...) {
          thrown = std::current_exception();
        }
        {
          const std::lock_guard lock(mutex_);
          result_ = code;
          done_ = true;
          // Cleared under the lock, so a later cancel cannot wake a multi handle that its owner
          // may have freed by then.
          multi_ = nullptr;
          doneSignal_.notify_all();
        }
        // Runs with the lock released, so it may itself call methods that take the mutex.
        if (afterwards) afterwards();
        if (thrown) std::rethrow_exception(thrown);
      },
      "CurlWorker");
  if (!started) return false;
  started_ = true;
  return true;
}

std::function<CURLcode()> CurlWorker::onMulti(CURLM* multi, CURL* easy) {
  return [this, multi, easy] {
    if (!startOnMulti(multi, easy)) return CURLE_FAILED_INIT;
    {
      const std::lock_guard lock(mutex_);
      multi_ = multi;
    }
    for (;;) {
      // Also catches a cancel that came before multi_ was set: it found nothing to wake, but its
      // flag is seen here before the first step.
      if (cancelled_) {
        curl_multi_remove_handle(multi, easy);
        return CURLE_ABORTED_BY_CALLBACK;
      }
      if (const std::optional<CURLcode> ended = stepOnMulti(multi, easy)) return *ended;
      // A wake-up sent between the check above and this call is not lost: it makes this poll
      // return at once.
      curl_multi_poll(multi, nullptr, 0, kWorkerPollMs, nullptr);
    }
  };
}

std::optional<CURLcode> CurlWorker::ended() {
  if (!started_) return std::nullopt;
  {
    const std::lock_guard lock(mutex_);
    if (!done_) return std::nullopt;
  }
  // Hands the result out once and lets start run again. The worker's thread no longer writes
  // result_ after done_ is set.
  started_ = false;
  return result_;
}

bool CurlWorker::waitFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return doneSignal_.wait_for(lock, limit, [&] { return done_; });
}

void CurlWorker::cancel() {
  if (!started_) return;
  // The flag goes first, so whatever the shutdown or the wake-up rouses already finds it set. The
  // lock is taken only after dropConnections, which takes the same mutex. Nothing here waits for
  // the thread; ended() still reports the end.
  cancelled_ = true;
  dropConnections();
  const std::lock_guard lock(mutex_);
  if (multi_ != nullptr) curl_multi_wakeup(multi_);
}

void CurlWorker::dropConnections() {
  const std::lock_guard lock(mutex_);
  // Shut down, not closed: a blocked read or write returns, while the descriptor stays libcurl's
  // to close through closeSocket.
  for (const curl_socket_t fd : sockets_) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace kestrova
