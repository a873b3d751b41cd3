/*
 * Builds UCP frames and their hex text as plain strings.
 */
#include "tools/sim/ucp_frame.h"

#include <cstdio>

namespace kestrova::sim {

std::string ucpFrame(std::string_view trn, std::string_view fields) {
  char len[16];
  // LEN counts everything between STX and ETX: a 2-byte TRN with 20 bytes of fields gives
  // 2+1+5+1+20+2 = 31, written "00031".
  std::snprintf(len, sizeof len, "%05zu", trn.size() + 1 + 5 + 1 + fields.size() + 2);
  const std::string body = std::string(trn) + "/" + len + "/" + std::string(fields);
  unsigned sum = 0;
  for (const char c : body) sum += static_cast<unsigned char>(c);
  char checksum[4];
  std::snprintf(checksum, sizeof checksum, "%02X", sum & 0xFF);
  return "\x02" + body + checksum + "\x03";
}

std::string ucpHex(std::string_view text) {
  std::string out;
  for (const char c : text) {
    char pair[4];
    // Without the cast, a negative char would widen to eight digits and be cut to three.
    std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
    out += pair;
  }
  return out;
}

}  // namespace kestrova::sim
