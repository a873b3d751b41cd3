// SMS-DELIVER units built by python-gammu (tests/support/encode_pdu.py under Debian's python3), an
// independent encoder: what a GSM terminal stores when a handset sends the server an SMS.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace kestrova {

inline constexpr const char* kTestServiceCentre = "+41794999000";

struct SmsToEncode {
  std::string number;              // "46701234567" (national type) or "+46701234567" (international)
  std::string text;                // UTF-8; for "8bit" the bytes
  std::string coding = "Default";  // "Default", "Unicode" or "8bit", with "/<class>" to add a class
};

// The units as upper-case hex, each with the service-centre field of `serviceCentre` in front; an
// "ERROR ..." line for a message python-gammu refused.
inline std::vector<std::string> encodeDeliverPdus(const std::vector<SmsToEncode>& messages,
                                                  const std::string& serviceCentre = kTestServiceCentre) {
  static const char* kHex = "0123456789abcdef";
  TempDir capture;
  std::vector<std::string> args{testSourceDir() + "/tests/support/encode_pdu.py", serviceCentre};
  for (const auto& m : messages) {
    std::string hex;
    for (const unsigned char c : m.text) {
      hex += kHex[c >> 4];
      hex += kHex[c & 15];
    }
    args.insert(args.end(), {m.number, m.coding, hex});
  }
  const ProgramRun run = runProgram("/usr/bin/python3", args, {}, capture.path().string());
  std::vector<std::string> out;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  while (out.size() < messages.size()) out.push_back("ERROR no answer: " + run.err);
  return out;
}

inline std::string encodeDeliverPdu(const SmsToEncode& message, const std::string& serviceCentre = kTestServiceCentre) {
  return encodeDeliverPdus({message}, serviceCentre).front();
}

// The unit without the service-centre field in front of it.
inline std::string withoutServiceCentreField(const std::string& pdu) {
  const std::size_t octets = std::stoul(pdu.substr(0, 2), nullptr, 16);
  return pdu.substr(2 + 2 * octets);
}

}  // namespace kestrova
