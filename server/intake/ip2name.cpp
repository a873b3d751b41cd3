#include "server/intake/ip2name.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/paths.h"
#include "platform/queuefile.h"
#include "platform/text.h"
#include "server/runtime/errors.h"
#include "server/runtime/server.h"

namespace kestrova {
namespace {

bool isAddressChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == ':';
}

// What one look-up thread hands back.
struct LookupResult {
  std::mutex mutex;
  std::condition_variable done;
  bool finished{};
  int code{};
  int savedErrno{};
  std::string host;
};

void resolve(const std::string& address, LookupResult& out) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  int code = EAI_NONAME;
  int savedErrno = 0;
  char host[NI_MAXHOST] = {};
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) == 1) {
    code = ::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    savedErrno = errno;
  }
  std::lock_guard lock(out.mutex);
  out.code = code;
  out.savedErrno = savedErrno;
  if (code == 0) out.host = host;
  out.finished = true;
  out.done.notify_all();
}

}  // namespace

bool containsAddressToken(std::string_view line, std::string_view address) {
  if (address.empty()) return false;
  for (std::size_t at = line.find(address); at != std::string_view::npos; at = line.find(address, at + 1)) {
    const bool startOk = at == 0 || !isAddressChar(line[at - 1]);
    const std::size_t end = at + address.size();
    const bool endOk = end == line.size() || !isAddressChar(line[end]);
    if (startOk && endOk) return true;
  }
  return false;
}

void MapIp2Name(Server& s, const std::string& address, std::string& name) {
  name = address;
  const std::filesystem::path file = s.AppPath / toSlashPath(kIp2NameFile);
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  errno = 0;
  if (in) content << in.rdbuf();
  if (!in.is_open() || in.bad()) {
    LogProcError(s, errno != 0 ? errno : 5, "Cannot read " + file.string(), "MapIp2Name");
    return;
  }
  for (const std::string& raw : splitLines(content.str())) {
    const std::string line = decodeOutside(raw);
    if (line.starts_with("--")) continue;
    if (!containsAddressToken(line, address)) continue;
    const std::size_t tab = line.find('\t');
    name = trim(tab == std::string::npos ? std::string_view(line) : std::string_view(line).substr(tab + 1));
    return;
  }
}

void ReverseDnsLookup(Server& s, const std::string& address, std::string& name) {
  name = address;
  auto running = s.traps.lookupsRunning;
  if (running->load() >= kMaxLookupsRunning) return;
  auto result = std::make_shared<LookupResult>();
  running->fetch_add(1);
  try {
    std::thread([address, result, running] {
      resolve(address, *result);
      running->fetch_sub(1);
    }).detach();
  } catch (const std::system_error& e) {
    running->fetch_sub(1);
    LogProcError(s, e.code().value(), std::string("Cannot start the look-up: ") + e.what(), "ReverseDnsLookup");
    return;
  }
  std::unique_lock lock(result->mutex);
  if (!result->done.wait_for(lock, std::chrono::milliseconds(s.traps.ReverseLookupBudgetMs),
                             [&] { return result->finished; }))
    return;  // abandoned: the thread ends on its own and drops its answer
  switch (result->code) {
    case 0:
      name = decodeOutside(result->host);
      return;
    case EAI_NONAME:
    case EAI_AGAIN:
    case EAI_FAIL:
      return;  // no name for this address
    case EAI_SYSTEM:
      LogProcError(s, result->savedErrno, std::string("getnameinfo: ") + std::strerror(result->savedErrno),
                   "ReverseDnsLookup");
      return;
    default:
      LogProcError(s, result->code, std::string("getnameinfo: ") + ::gai_strerror(result->code), "ReverseDnsLookup");
      return;
  }
}

}  // namespace kestrova
