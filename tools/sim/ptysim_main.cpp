// kestrova-ptysim: a scripted peer on a new pseudo-terminal, for tests that run another process.
// Usage: kestrova-ptysim SCRIPT [--received FILE] [--exit-when-done] [--gap-ms N]
// Prints the slave path on the first line of stdout, then plays SCRIPT (see script.h) with a gap
// between writes, until SIGTERM/SIGINT (or the end of the script); then writes what it received.
#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/sim/pty_peer.h"

namespace {

volatile sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

int fail(const std::string& text) {
  std::cerr << "kestrova-ptysim: " << text << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scriptPath;
  std::string receivedPath;
  bool exitWhenDone = false;
  int gapMs = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--received" && i + 1 < argc) {
      receivedPath = argv[++i];
    } else if (a == "--exit-when-done") {
      exitWhenDone = true;
    } else if (a == "--gap-ms" && i + 1 < argc) {
      gapMs = std::atoi(argv[++i]);
    } else if (scriptPath.empty() && a.rfind("--", 0) != 0) {
      scriptPath = a;
    } else {
      return fail("usage: kestrova-ptysim SCRIPT [--received FILE] [--exit-when-done] [--gap-ms N]");
    }
  }
  if (scriptPath.empty()) return fail("no script given");
  std::ifstream in(scriptPath, std::ios::binary);
  if (!in) return fail("cannot read " + scriptPath);
  std::stringstream text;
  text << in.rdbuf();
  auto script = kestrova::sim::parseScript(text.str());
  if (!script.ok()) return fail(script.error().description);
  auto peer = kestrova::sim::PtyPeer::open();
  if (!peer.ok()) return fail(peer.error().description);
  peer->play(*script);

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  std::cout << peer->slavePath() << std::endl;

  int status = 0;
  while (!gStop) {
    pollfd p{peer->fd(), POLLIN, 0};
    ::poll(&p, 1, gapMs);
    auto pumped = peer->pump();
    if (!pumped.ok()) {
      std::cerr << "kestrova-ptysim: " << pumped.error().description << "\n";
      status = 1;
      break;
    }
    if (exitWhenDone && peer->done()) break;
  }
  if (!receivedPath.empty()) {
    std::ofstream out(receivedPath, std::ios::binary | std::ios::trunc);
    out << peer->received();
    if (!out) return fail("cannot write " + receivedPath);
  }
  return status;
}
