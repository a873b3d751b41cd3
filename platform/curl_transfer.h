// libcurl under the server's loop: the library set up once, its handles as owners, the bytes a request
// sends, one request run on a multi handle in slices of at most 20 ms while the loop's events run, and a
// request run on a thread of its own (CurlWorker), where no wait of libcurl's can reach the caller.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

namespace kestrova {

class Loop;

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

// Runs the easy handle's request on the multi handle to its end and takes it off again; between the
// steps it waits at most 20 ms for the sockets and lets the loop's pending events run.
CURLcode performOnLoop(Loop& loop, CURLM* multi, CURL* easy);

// The same request in steps: startOnMulti puts it on the multi handle (false when it cannot), each
// stepOnMulti moves it on without blocking and, once it has ended, takes it off again and gives its result.
bool startOnMulti(CURLM* multi, CURL* easy);
std::optional<CURLcode> stepOnMulti(CURLM* multi, CURL* easy);

// One request at a time of an easy handle, run on a thread of its own. libcurl waits inside its calls
// for some replies (an FTP server's answer to a finished upload, the reply to the QUIT it sends when a
// connection goes): on this thread such a wait holds nobody. The handle's sockets are opened and
// closed through the worker, which can shut them down, so a request that is cancelled ends at once
// and handles whose connections were dropped are cleaned up without a word to the peer.
class CurlWorker {
 public:
  CurlWorker() = default;
  ~CurlWorker() { cancel(); }
  CurlWorker(const CurlWorker&) = delete;
  CurlWorker& operator=(const CurlWorker&) = delete;

  // Routes the handle's sockets and progress through this worker. Once per easy handle, before its
  // first request; the worker outlives the easy handle and the multi handle that keeps its connections.
  void adopt(CURL* easy);
  // Puts the request of `easy` on `multi` and runs it on a thread of its own; false when it cannot
  // start (nothing was sent then). One request at a time.
  bool start(CURLM* multi, CURL* easy);
  bool running() const { return thread_.joinable(); }
  // Without waiting: the request's result once it has ended (given once; its thread is then gone).
  std::optional<CURLcode> ended();
  // Ends the request going at once (its connections dropped) and waits for its thread; nothing when
  // no request was going.
  void cancel();
  // Shuts down every socket of the handle, so that whatever libcurl still sends or awaits on them
  // fails at once.
  void dropConnections();

 private:
  static curl_socket_t openSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int closeSocket(void* self, curl_socket_t fd);
  static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  void run(CURLM* multi, CURL* easy);

  std::mutex mutex_;  // guards sockets_, done_ and result_
  std::set<curl_socket_t> sockets_;
  bool done_{false};
  CURLcode result_{CURLE_OK};
  std::atomic<bool> cancelled_{false};
  CURLM* multi_{};
  std::thread thread_;
};

}  // namespace kestrova
