#include "server/maintenance/standby_link.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>

#include "db/database.h"
#include "db/protect.h"
#include "db/recordset.h"
#include "server/runtime/server.h"
#include "server/runtime/trace.h"

namespace kestrova {

namespace {
// The derived key's number and context: the link's code never uses the password key itself.
constexpr std::uint64_t kLinkSubkeyId = 1;
constexpr char kLinkKeyContext[crypto_kdf_CONTEXTBYTES + 1] = "KsLink01";
}  // namespace

struct LinkMac::State {
  crypto_auth_hmacsha512256_state hmac;
};

LinkMac::LinkMac(const SecretKey& key) : state_(std::make_unique<State>()) {
  static_assert(SecretKey::kSize == crypto_kdf_KEYBYTES);
  unsigned char subkey[crypto_auth_hmacsha512256_KEYBYTES];
  crypto_kdf_derive_from_key(subkey, sizeof subkey, kLinkSubkeyId, kLinkKeyContext, key.bytes().data());
  crypto_auth_hmacsha512256_init(&state_->hmac, subkey, sizeof subkey);
  sodium_memzero(subkey, sizeof subkey);
}

LinkMac::~LinkMac() { sodium_memzero(state_.get(), sizeof(State)); }

void LinkMac::update(std::string_view bytes) {
  crypto_auth_hmacsha512256_update(&state_->hmac, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

LinkMac::Code LinkMac::final() {
  static_assert(kSize == crypto_auth_hmacsha512256_BYTES);
  Code code{};
  crypto_auth_hmacsha512256_final(&state_->hmac, code.data());
  return code;
}

bool LinkMac::same(const Code& a, std::string_view b) {
  return b.size() == a.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string linkMac(const SecretKey& key, std::string_view header, std::string_view archive,
                    std::string_view challenge) {
  LinkMac mac(key);
  mac.update(header);
  mac.update(archive);
  mac.update(challenge);
  const LinkMac::Code code = mac.final();
  return std::string(reinterpret_cast<const char*>(code.data()), code.size());
}

std::string linkChallenge() {
  unsigned char random[kChallengeChars / 2];
  randombytes_buf(random, sizeof random);
  char hex[kChallengeChars + 1];
  sodium_bin2hex(hex, sizeof hex, random, sizeof random);
  return std::string(hex, kChallengeChars);
}

bool isLinkChallenge(std::string_view text) {
  return text.size() == kChallengeChars &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string BackupFileReadyWith(std::string_view challenge) {
  std::string reply(kBackupFileReady);
  reply += kLinkCrLf;
  reply += challenge;
  reply += kLinkCrLf;
  return reply;
}

std::string BackupFileHeader(std::int64_t archiveLength) {
  std::string header(kBackupFileName);
  header += kBackupFileSeparator;
  header += std::to_string(archiveLength);
  header += kLinkCrLf;
  return header;
}

Result<std::uint16_t> standbyLinkPort(Server& s, Db& db) {
  if (s.agent.snmpAgent.isOpen()) {
    const Endpoint agent = TRY(s.agent.snmpAgent.localEndpoint());
    return agent.port;
  }
  Recordset agentRow = TRY(Recordset::openFirstRow(db, "Settings_SNMP_Agent"));
  return readPort(agentRow, "UdpPort");
}

std::string deltaLine(const Server& s, LinkState state, DeltaGap gap) {
  const auto n = std::chrono::duration_cast<std::chrono::milliseconds>(s.clock.monotonic() - s.standby.BackupTickCount);
  std::string line = "Delta: " + std::to_string(n.count());
  line += gap == DeltaGap::Blank ? " ms" : "ms";
  line += "    State: " + std::to_string(static_cast<int>(state));
  return line;
}

void traceLinkBlock(Server& s, Trace kind, const std::vector<std::string>& lines) {
  if (traceOn(s, kind)) traceLines(s, kind, lines);
  startLinkTicks(s);
}

void startLinkTicks(Server& s) { s.standby.BackupTickCount = s.clock.monotonic(); }

}  // namespace kestrova
