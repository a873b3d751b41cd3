// A private network for a test of name look-ups during a name-server outage: the test process moves
// into network and mount namespaces of its own (and a user namespace when it is not root), where the
// loopback interface is the only one, and the resolver's configuration is bound over with one that
// names a single name server, 127.0.0.53, which never answers: a UDP socket that this object holds and
// never reads. Every program the test starts afterwards runs in the same namespaces, and nothing any of
// them sends leaves them. Names in /etc/hosts still resolve; any other name is asked of the silent
// server for minutes (the configuration's options timeout:30 attempts:5).
//
// Entering the namespaces needs a process without other threads (a case of its own, ALONE in
// CMake) and a kernel that allows them; where either is missing, why() says so and the test skips.
// The process stays in the namespaces: the loopback interface and /etc/hosts serve later cases too.
#pragma once

#include <string>

#include "platform/fd.h"
#include "support/temp_dir.h"

namespace kestrova {

class PrivateNetwork {
 public:
  PrivateNetwork();
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  bool ready() const { return why_.empty(); }
  // Why the namespaces could not be made (empty once they are).
  const std::string& why() const { return why_; }

  // The address of the silent name server.
  static constexpr const char* kNameServer = "127.0.0.53";

 private:
  std::string enter();

  TempDir dir_;      // the resolver configuration bound over /etc/resolv.conf
  Fd nameServer_;    // the silent name server's socket
  std::string why_;
};

}  // namespace kestrova
