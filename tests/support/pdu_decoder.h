// SMS PDUs decoded by python-gammu (tests/support/decode_pdu.py under Debian's python3), an
// independent decoder: what a handset would read from a unit the server built.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace kestrova {

struct DecodedPdu {
  bool ok{};
  std::string type, number, coding, smsc, text;  // text in UTF-8
  int length{};
  std::string error;
};

// Decodes each PDU; `withServiceCentre`: they begin with a service-centre address field.
inline std::vector<DecodedPdu> decodePdus(const std::vector<std::string>& pdus, bool withServiceCentre = false) {
  TempDir capture;
  std::vector<std::string> args{testSourceDir() + "/tests/support/decode_pdu.py"};
  if (withServiceCentre) args.push_back("--sca");
  args.insert(args.end(), pdus.begin(), pdus.end());
  const ProgramRun run = runProgram("/usr/bin/python3", args, {}, capture.path().string());
  std::vector<DecodedPdu> out;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    DecodedPdu d;
    if (f.size() == 7 && f[0] == "OK") {
      d.ok = true;
      d.type = f[1];
      d.number = f[2];
      d.coding = f[3];
      d.length = std::stoi(f[4]);
      d.smsc = f[5];
      for (std::size_t i = 0; i + 1 < f[6].size(); i += 2) d.text += static_cast<char>(std::stoi(f[6].substr(i, 2), nullptr, 16));
    } else {
      d.error = line;
    }
    out.push_back(std::move(d));
  }
  while (out.size() < pdus.size()) out.push_back(DecodedPdu{false, {}, {}, {}, {}, {}, 0, "no answer: " + run.err});
  return out;
}

}  // namespace kestrova
