#include "platform/curl_transfer.h"

#include <algorithm>
#include <cstring>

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

}  // namespace kestrova
