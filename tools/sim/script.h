// What a pseudo-terminal test peer does: wait for bytes and answer, or send on its own; each chunk
// of a reply or send goes out in a write of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kestrova::sim {

struct Step {
  enum class Kind { Expect, Send, Echo };
  Kind kind{Kind::Send};
  std::string expect;               // Expect: the bytes to wait for (anywhere in what arrives)
  std::vector<std::string> chunks;  // the reply to an Expect, or the bytes of a Send
  bool echo{};                      // Echo: from here on, what arrives is sent back (a modem's echo)
};
using Script = std::vector<Step>;

// The text form, one step a line ('#' starts a comment line):
//   expect AT\r          wait until the received bytes contain AT CR
//   reply OK\r\n         the answer to the expect above (several reply lines: several writes)
//   ucp 01 R/01/A//x/    a reply that is a UCP frame (ucp_frame.h): TRN, then the fields after LEN,
//                        the last one ended by "/"; LEN and the checksum are computed
//   send RING\r\|\n      unsolicited bytes
//   echo on              from here on, every byte that arrives goes back at once (echo off stops it)
// Escapes: \r \n \t \\ \xHH, and \| splits the bytes into two writes.
Result<Script> parseScript(std::string_view text);
// The bytes of one escaped field, split at \|.
Result<std::vector<std::string>> unescapeChunks(std::string_view field);

}  // namespace kestrova::sim
