// libcurl under the server's loop: the library set up once, its handles as owners, the bytes a request
// sends, and one request run on a multi handle in slices of at most 20 ms while the loop's events run.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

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

// The same request in steps, for a caller that waits on an event loop of its own: startOnMulti puts
// it on the multi handle (false when it cannot), each stepOnMulti moves it on without blocking and,
// once it has ended, takes it off again and gives its result.
bool startOnMulti(CURLM* multi, CURL* easy);
std::optional<CURLcode> stepOnMulti(CURLM* multi, CURL* easy);

}  // namespace kestrova
