// UCP frames decoded by tshark's UCP dissector, an independent reader of what the UCP senders write: each
// frame becomes one TCP packet of a capture file made by text2pcap (no capture is taken), which tshark
// reads with the dissector on the packet's port. Both tools get a home and configuration folder of their
// own, and only tshark's standard output is read, so a first run's notice cannot change the result.
#pragma once

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kestrova {

// The fields of one frame as tshark shows them (empty when the frame has no such field): numbers without
// their leading zeros ("01" is "1"), character fields in quotes ("'O'").
struct DissectedUcp {
  std::string trn, len, type, ot, adc, oadc, nrq, amsg, ack;
};

// One entry per frame, in order; fewer when tshark decoded fewer packets.
inline std::vector<DissectedUcp> dissectUcp(const std::vector<std::string>& frames) {
  constexpr const char* kPort = "5000";
  TempDir work;
  std::filesystem::create_directories(work.path() / "home" / ".config");
  const std::vector<std::string> env = {"HOME=" + work.file("home"), "XDG_CONFIG_HOME=" + work.file("home/.config"),
                                        "WIRESHARK_CONFIG_DIR=" + work.file("home/.config")};
  // A hex dump in text2pcap's form: each frame from offset 0 is a packet of its own.
  std::string dump;
  for (const std::string& frame : frames) {
    for (std::size_t at = 0; at < frame.size(); at += 16) {
      char offset[24];
      std::snprintf(offset, sizeof offset, "%06zx", at);
      dump += offset;
      for (std::size_t i = at; i < frame.size() && i < at + 16; ++i) {
        char byte[8];
        std::snprintf(byte, sizeof byte, " %02x", static_cast<unsigned char>(frame[i]));
        dump += byte;
      }
      dump += '\n';
    }
  }
  work.write("frames.txt", dump);
  runProgram("/usr/bin/text2pcap", {"-T", std::string("40000,") + kPort, work.file("frames.txt"), work.file("frames.pcap")},
             env, work.path().string());
  const std::vector<std::string> fields = {"ucp.hdr.TRN", "ucp.hdr.LEN",   "ucp.hdr.O_R",   "ucp.hdr.OT",   "ucp.parm.AdC",
                                           "ucp.parm.OAdC", "ucp.parm.NRq", "ucp.parm.AMsg", "ucp.parm.ACK"};
  std::vector<std::string> args = {"-n", "-r", work.file("frames.pcap"), "-d", std::string("tcp.port==") + kPort + ",ucp",
                                   "-T", "fields", "-E", "separator=/t", "-E", "occurrence=f"};
  for (const std::string& f : fields) args.insert(args.end(), {"-e", f});
  const ProgramRun run = runProgram("/usr/bin/tshark", args, env, work.path().string());
  std::vector<DissectedUcp> out;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::size_t from = 0;
    for (std::size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', from)) {
      f.push_back(line.substr(from, tab - from));
      from = tab + 1;
    }
    f.push_back(line.substr(from));
    f.resize(fields.size());
    out.push_back(DissectedUcp{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]});
  }
  return out;
}

}  // namespace kestrova
