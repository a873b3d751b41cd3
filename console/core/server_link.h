// The console's link to the server's agent, as the shell drives it: opened by the start-up after the
// agent's address and communities are read, polled once and then every five seconds, and given the
// Start, Pause and configuration-changed requests. SnmpServerLink (snmp_link.h) is the link over SNMP;
// NoServerLink opens, polls and sends nothing, for tests of the window that need no server.
#pragma once

#include "platform/result.h"

namespace kestrova {

class Console;

class ServerLink {
 public:
  virtual ~ServerLink() = default;

  // Opens the link towards c.link.AgentAddress:AgentPort on a free local port.
  virtual Result<void> open(Console& c) = 0;
  // One poll of the server's state (GetServerInfo).
  virtual void GetServerInfo(Console& c) = 0;
  // Starts the five-second poll timer; it is never stopped.
  virtual void startTimer(Console& c) = 0;
  // File > Start and File > Pause: set the server's run state and wait briefly for the answer.
  virtual void Start(Console& c) = 0;
  virtual void Pause(Console& c) = 0;
  // The configuration-changed notice (InformServerAboutDbUpdate); returns at once.
  virtual void InformServerAboutDbUpdate(Console& c) = 0;
};

class NoServerLink final : public ServerLink {
 public:
  Result<void> open(Console&) override { return {}; }
  void GetServerInfo(Console&) override {}
  void startTimer(Console&) override {}
  void Start(Console&) override {}
  void Pause(Console&) override {}
  void InformServerAboutDbUpdate(Console&) override {}
};

}  // namespace kestrova
