// kestrova-ptysim: a scripted peer on a new pseudo-terminal, for tests that run another process.
// Usage: kestrova-ptysim SCRIPT [--received FILE] [--timeline FILE] [--exit-when-done] [--gap-ms N]
// Prints the slave path on the first line of stdout, then plays SCRIPT (see script.h) with a gap
// between writes, until SIGTERM/SIGINT (or the end of the script); then writes what it received.
// --timeline appends, as they arrive, one line per read: the milliseconds since the start, a blank and
// the bytes with \r \n \\ and \xHH escapes.
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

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

}  // namespace

int main(int argc, char** argv) {
  std::string scriptPath;
  std::string receivedPath;
  std::string timelinePath;
  bool exitWhenDone = false;
  int gapMs = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--received" && i + 1 < argc) {
      receivedPath = argv[++i];
    } else if (a == "--timeline" && i + 1 < argc) {
      timelinePath = argv[++i];
    } else if (a == "--exit-when-done") {
      exitWhenDone = true;
    } else if (a == "--gap-ms" && i + 1 < argc) {
      gapMs = std::atoi(argv[++i]);
    } else if (scriptPath.empty() && a.rfind("--", 0) != 0) {
      scriptPath = a;
    } else {
      return fail("usage: kestrova-ptysim SCRIPT [--received FILE] [--timeline FILE] [--exit-when-done] [--gap-ms N]");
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

  std::ofstream timeline;
  if (!timelinePath.empty()) {
    timeline.open(timelinePath, std::ios::binary | std::ios::app);
    if (!timeline) return fail("cannot write " + timelinePath);
  }
  const auto start = std::chrono::steady_clock::now();
  std::size_t logged = 0;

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
    if (timeline.is_open() && peer->received().size() > logged) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      timeline << ms.count() << ' ' << escaped(std::string_view(peer->received()).substr(logged)) << '\n' << std::flush;
      logged = peer->received().size();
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
