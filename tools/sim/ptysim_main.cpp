// kestrova-ptysim: a scripted peer on a new pseudo-terminal, for tests that run another process.
// Usage: kestrova-ptysim SCRIPT [--received FILE] [--timeline FILE] [--exit-when-done] [--gap-ms N]
//        kestrova-ptysim --espa ADDRESS [--refuse-blocks N] [--received FILE] [--timeline FILE] [--gap-ms N]
// Prints the slave path on the first line of stdout, then plays SCRIPT (see script.h) with a gap
// between writes, or is the ESPA 4.4.4 paging system of that select address (espa_system.h), until
// SIGTERM/SIGINT (or the end of the script); then writes what it received.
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

int fail(const std::string& text) {
  std::cerr << "kestrova-ptysim: " << text << "\n";
  return 2;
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
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--received" && i + 1 < argc) {
      o.receivedPath = argv[++i];
    } else if (a == "--timeline" && i + 1 < argc) {
      o.timelinePath = argv[++i];
    } else if (a == "--exit-when-done") {
      o.exitWhenDone = true;
    } else if (a == "--gap-ms" && i + 1 < argc) {
      o.gapMs = std::atoi(argv[++i]);
    } else if (a == "--espa" && i + 1 < argc) {
      espa = true;
      espaOptions.address = argv[++i];
    } else if (a == "--refuse-blocks" && i + 1 < argc) {
      espaOptions.refuseBlocks = std::atoi(argv[++i]);
    } else if (scriptPath.empty() && a.rfind("--", 0) != 0) {
      scriptPath = a;
    } else {
      return fail("usage: kestrova-ptysim SCRIPT [--received FILE] [--timeline FILE] [--exit-when-done] [--gap-ms N]\n"
                  "       kestrova-ptysim --espa ADDRESS [--refuse-blocks N] [--received FILE] [--timeline FILE]");
    }
  }
  if (espa) {
    auto system = kestrova::sim::EspaSystem::open(espaOptions);
    if (!system.ok()) return fail(system.error().description);
    return run(*system, o);
  }
  if (scriptPath.empty()) return fail("no script given");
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
