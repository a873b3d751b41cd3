#include "server/intake/ip2name.h"

#include <netdb.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/paths.h"
#include "platform/queuefile.h"
#include "platform/resolver.h"
#include "platform/text.h"
#include "server/runtime/errors.h"
#include "server/runtime/server.h"

namespace kestrova {
namespace {

bool isAddressChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == ':';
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
  Result<NameLookup> started = s.traps.reverseLookups.nameOf(address);
  if (!started.ok()) {
    if (started.error().number != kNameLookupsBusy) LogProcError(s, started.error(), "ReverseDnsLookup");
    return;
  }
  NameLookup& lookup = *started;
  if (!lookup.waitFor(std::chrono::milliseconds(s.traps.ReverseLookupBudgetMs))) {
    lookup.giveUp();  // the thread ends on its own and drops its answer
    return;
  }
  const NameAnswer& a = lookup.answer();
  switch (a.code) {
    case 0:
      name = decodeOutside(a.texts.front());
      return;
    case EAI_NONAME:
    case EAI_AGAIN:
    case EAI_FAIL:
      return;  // no name for this address
    case EAI_SYSTEM:
      LogProcError(s, a.savedErrno, "getnameinfo: " + describe(a), "ReverseDnsLookup");
      return;
    default:
      LogProcError(s, a.code, "getnameinfo: " + describe(a), "ReverseDnsLookup");
      return;
  }
}

}  // namespace kestrova
