// libcurl under the server's loop: the library set up once, its handles as owners, the bytes a request
// sends, the addresses of a host handed over ready, and a request run on a thread of its own
// (CurlWorker), where no wait of libcurl's can reach the caller.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// curl_global_init, once per process.
void initCurlOnce();

struct CurlEasyFree {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct CurlMultiFree {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct CurlListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyFree>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiFree>;
using CurlList = std::unique_ptr<curl_slist, CurlListFree>;

// What a request sends: CURLOPT_READFUNCTION readCurlUpload with CURLOPT_READDATA a CurlUpload*.
struct CurlUpload {
  std::string_view data;
  std::size_t sent{0};
};
std::size_t readCurlUpload(char* buffer, std::size_t size, std::size_t count, void* upload);

// The request of an easy handle on a multi handle in steps: startOnMulti puts it on the multi handle
// (false when it cannot), each stepOnMulti moves it on without blocking and, once it has ended, takes
// it off again and gives its result.
bool startOnMulti(CURLM* multi, CURL* easy);
std::optional<CURLcode> stepOnMulti(CURLM* multi, CURL* easy);

// The addresses found for `host` as CURLOPT_RESOLVE takes them ("host:port:addr1,[addr2]"), so that
// libcurl connects to them without a look-up of its own; none for a host that is an address already.
CurlList resolvedAddresses(std::string_view host, int port, const std::vector<std::string>& addresses);

// One request at a time of an easy handle, run on a thread of its own. libcurl waits inside its calls
// for some replies (an FTP server's answer to a finished upload, the reply to the QUIT it sends when a
// connection goes): on this thread such a wait holds nobody. The handle's sockets are opened and
// closed through the worker, which can shut them down, so a request that is cancelled ends at once
// and handles whose connections were dropped are cleaned up without a word to the peer. Nobody ever
// waits for the thread to end: it keeps the owner of the handles (and of this worker) until it has
// ended, so an owner that gives a request up lets go of its handles and goes on.
class CurlWorker {
 public:
  CurlWorker() = default;
  CurlWorker(const CurlWorker&) = delete;
  CurlWorker& operator=(const CurlWorker&) = delete;

  // Routes the handle's sockets and progress through this worker. Once per easy handle, before its
  // first request; the worker outlives the easy handle and the multi handle that keeps its connections.
  void adopt(CURL* easy);
  // Runs `request` on a thread of its own, which keeps `owner` until it ends: first the request, whose
  // result ended() then gives, then `afterwards` (clean-up that may wait on the peer). One request at a
  // time; false when no thread could start (nothing was sent then). Until ended() has given the result,
  // only the thread touches the handles.
  bool start(std::function<CURLcode()> request, std::shared_ptr<void> owner, std::function<void()> afterwards = {});
  // A request for start(): the request of `easy` on `multi` run in steps to its end, ended at once by
  // cancel() (CURLE_FAILED_INIT when it cannot be put on the multi handle).
  std::function<CURLcode()> onMulti(CURLM* multi, CURL* easy);
  bool running() const { return started_; }
  // Without waiting: the request's result once it has ended (given once).
  std::optional<CURLcode> ended();
  // Waits at most `limit` for the request's end; whether it has ended.
  bool waitFor(std::chrono::milliseconds limit);
  // Tells the request going to end at once (its connections dropped) and returns without waiting; the
  // owner must then leave the handles to the thread or wait for ended().
  void cancel();
  // Shuts down every socket of the handle, so that whatever libcurl still sends or awaits on them
  // fails at once.
  void dropConnections();

 private:
  static curl_socket_t openSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int closeSocket(void* self, curl_socket_t fd);
  static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  std::mutex mutex_;  // guards sockets_, done_, result_ and multi_
  std::condition_variable doneSignal_;
  std::set<curl_socket_t> sockets_;
  bool done_{false};
  CURLcode result_{CURLE_OK};
  CURLM* multi_{};  // the multi handle of the request going on one, to wake it
  std::atomic<bool> cancelled_{false};
  bool started_{false};  // a request started whose result has not been given (the owner's thread only)
};

}  // namespace kestrova
