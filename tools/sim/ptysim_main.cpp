// kestrova-ptysim: a scripted peer on a new pseudo-terminal, for tests that run another process
// (kestrova-ptysim --help for the command line). Prints the slave path on the first line of stdout,
// then plays SCRIPT (see script.h) with a gap between writes, or is the ESPA 4.4.4 paging system of
// that select address (espa_system.h), until SIGTERM/SIGINT (or the end of the script); then writes
// what it received.
// A SCRIPT that begins with "terminal gsm" or "terminal tetra" is a GSM or TETRA terminal instead
// (mobile_terminal.h), served until SIGTERM/SIGINT.
// --timeline appends, as they arrive, one line per read: the milliseconds since the start, a blank and
// the bytes with \r \n \\ and \xHH escapes.
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "tools/sim/espa_system.h"
#include "tools/sim/mobile_terminal.h"
#include "tools/sim/pty_peer.h"

namespace {

volatile sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

std::string escaped(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else if (b < 0x20 || b >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else out += c;
  }
  return out;
}

constexpr int kExitUsage = 2;  // a command line it does not take, as the other programs

constexpr const char* kUsage =
    "usage: kestrova-ptysim SCRIPT [--received FILE] [--timeline FILE] [--exit-when-done] [--gap-ms N]\n"
    "       kestrova-ptysim --espa ADDRESS [--refuse-blocks N] [--received FILE] [--timeline FILE] [--gap-ms N]\n"
    "A scripted peer on a new pseudo-terminal, for tests: prints the path of its slave side (/dev/pts/N)\n"
    "on the first line of its output, then plays SCRIPT (a modem and what stands behind it; a GSM or\n"
    "TETRA terminal when SCRIPT begins with \"terminal gsm\" or \"terminal tetra\"), or is the ESPA 4.4.4\n"
    "paging system of the select address ADDRESS, until SIGTERM or SIGINT. tools/sim/README.md\n"
    "describes the scripts.\n"
    "  --received FILE     at the end, write everything the peer received to FILE\n"
    "  --timeline FILE     append one line per read: the milliseconds since the start, a blank and the\n"
    "                      bytes with \\r, \\n, \\\\ and \\xHH escapes\n"
    "  --exit-when-done    a script peer ends once its script is played\n"
    "  --gap-ms N          the pause between two turns in milliseconds (default 20)\n"
    "  --espa ADDRESS      be an ESPA 4.4.4 paging system that answers the select address ADDRESS\n"
    "  --refuse-blocks N   the ESPA system answers NAK to its first N correct blocks (a busy system)\n"
    "  -h, --help          this text\n"
    "Exit status: 0 stopped or done, 1 the peer failed while it ran, 2 a command line or script it does\n"
    "not take, or a file or pseudo-terminal it could not use.\n";

int fail(const std::string& text) {
  std::cerr << "kestrova-ptysim: " << text << "\n";
  return kExitUsage;
}

// A command line the program does not take: what is wrong, then where the usage is.
int refuse(const std::string& text) {
  std::cerr << "kestrova-ptysim: " << text << "\n"
            << "Run kestrova-ptysim --help for the usage.\n";
  return kExitUsage;
}

// A whole decimal number of at least `least`, else nothing.
std::optional<int> count(std::string_view text, int least) {
  int n = 0;
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < least) return std::nullopt;
  return n;
}

struct RunOptions {
  std::string receivedPath, timelinePath;
  bool exitWhenDone = false;
  int gapMs = 20;
};

// Serves the peer until a stop signal (or the end of its script), then writes what it received.
// `answer`, when given (a terminal answering on the peer), runs at every turn and the peer is served
// until stopped.
template <class Peer>
int run(Peer& peer, const RunOptions& o, const std::function<void()>& answer = {}) {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  std::cout << peer.slavePath() << std::endl;

  std::ofstream timeline;
  if (!o.timelinePath.empty()) {
    timeline.open(o.timelinePath, std::ios::binary | std::ios::app);
    if (!timeline) return fail("cannot write " + o.timelinePath);
  }
  const auto start = std::chrono::steady_clock::now();
  std::size_t logged = 0;

  int status = 0;
  while (!gStop) {
    pollfd p{peer.fd(), POLLIN, 0};
    ::poll(&p, 1, o.gapMs);
    if (answer) answer();
    auto pumped = peer.pump();
    if (!pumped.ok()) {
      std::cerr << "kestrova-ptysim: " << pumped.error().description << "\n";
      status = 1;
      break;
    }
    if (timeline.is_open() && peer.received().size() > logged) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      timeline << ms.count() << ' ' << escaped(std::string_view(peer.received()).substr(logged)) << '\n' << std::flush;
      logged = peer.received().size();
    }
    if constexpr (requires { peer.done(); }) {
      if (o.exitWhenDone && !answer && peer.done()) break;
    }
  }
  if (!o.receivedPath.empty()) {
    std::ofstream out(o.receivedPath, std::ios::binary | std::ios::trunc);
    out << peer.received();
    if (!out) return fail("cannot write " + o.receivedPath);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scriptPath;
  RunOptions o;
  bool espa = false;
  kestrova::sim::EspaSystem::Options espaOptions;
  for (int i = 1; i < argc; ++i)
    if (const std::string_view a = argv[i]; a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    }
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool takesValue = a == "--received" || a == "--timeline" || a == "--gap-ms" || a == "--espa" ||
                            a == "--refuse-blocks";
    if (takesValue && i + 1 >= argc) return refuse("option " + a + " needs a value");
    if (a == "--received") {
      o.receivedPath = argv[++i];
    } else if (a == "--timeline") {
      o.timelinePath = argv[++i];
    } else if (a == "--exit-when-done") {
      o.exitWhenDone = true;
    } else if (a == "--gap-ms") {
      const auto gap = count(argv[++i], 1);
      if (!gap) return refuse("--gap-ms takes a number of milliseconds from 1, not: " + std::string(argv[i]));
      o.gapMs = *gap;
    } else if (a == "--espa") {
      espa = true;
      espaOptions.address = argv[++i];
    } else if (a == "--refuse-blocks") {
      const auto blocks = count(argv[++i], 0);
      if (!blocks) return refuse("--refuse-blocks takes a number of blocks, not: " + std::string(argv[i]));
      espaOptions.refuseBlocks = *blocks;
    } else if (a.starts_with('-') && a != "-") {
      return refuse("unknown option: " + a);
    } else if (!scriptPath.empty()) {
      return refuse("unexpected argument: " + a + " (one SCRIPT only)");
    } else {
      scriptPath = a;
    }
  }
  if (espa && !scriptPath.empty()) return refuse("a SCRIPT and --espa exclude each other: " + scriptPath);
  if (espa) {
    auto system = kestrova::sim::EspaSystem::open(espaOptions);
    if (!system.ok()) return fail(system.error().description);
    return run(*system, o);
  }
  if (scriptPath.empty()) return refuse("no SCRIPT given");
  std::ifstream in(scriptPath, std::ios::binary);
  if (!in) return fail("cannot read " + scriptPath);
  std::stringstream text;
  text << in.rdbuf();
  std::optional<kestrova::sim::MobileTerminal> terminal;
  kestrova::sim::Script script;
  if (kestrova::sim::isTerminalScript(text.str())) {
    auto parsed = kestrova::sim::parseTerminal(text.str());
    if (!parsed.ok()) return fail(parsed.error().description);
    terminal.emplace(parsed.take());
  } else {
    auto parsed = kestrova::sim::parseScript(text.str());
    if (!parsed.ok()) return fail(parsed.error().description);
    script = parsed.take();
  }
  auto peer = kestrova::sim::PtyPeer::open();
  if (!peer.ok()) return fail(peer.error().description);
  peer->play(script);
  if (terminal) return run(*peer, o, [&] { terminal->serve(*peer); });
  return run(*peer, o);
}
