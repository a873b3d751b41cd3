// Real peers over loopback: logger over UDP and TCP, socat with raw payloads, and snmptrapd receiving
// the forwarded notifications.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/child_process.h"
#include "support/net_snmp.h"
#include "tests/server/intake/syslog_fixture.h"

namespace kestrova::testing {
namespace {

// Feeds the server from separate programs and lets snmptrapd read what it forwards. A tool runs to
// its end first; then drainWhen() pumps the loop and writes the buffered messages to a cleared
// event list, so events() shows that round alone.
class SysLogPeersTest : public SysLogFixture {
 protected:
  // The peers live in real time, so timers such as the wait for an inform's answer must too.
  SysLogPeersTest() : SysLogFixture(Timing::Real) {}

  // Runs a tool to its end; its exit status.
  static int run(const std::vector<std::string>& args) {
    // The loop is not pumped here: the kernel completes the TCP connect and buffers the few lines,
    // so the tool can finish before the server reads.
    ChildProcess p(args);
    const int status = p.finish(kWaitLimit);
    EXPECT_EQ(status, 0) << args[0] << ": " << p.both();
    return status;
  }
  std::string file(const std::string& name, const std::string& content) {
    dir.write(name, content);
    return dir.file(name);
  }
  void drainWhen(int messages) {
    ASSERT_TRUE(pumpUntil([&] { return buffered() == messages; })) << buffered() << " of " << messages;
    // Clearing before the write matters: the same payload sent by UDP and then TCP must show up as
    // a fresh single event.
    s.events.clear();
    WriteSysLogEventsToEventList(s);
  }
  // The name logger puts in the header: the host name up to its first dot.
  static std::string shortHostName() {
    // Zero-filled and one byte longer than gethostname may fill, so a cut name is still
    // terminated.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    std::string h = name;
    return h.substr(0, h.find('.'));
  }
};

TEST_F(SysLogPeersTest, LoggerOverUdpAndTcp) {
  const Endpoint udp = openUdp(kSysLog1);
  const Endpoint tcp = openTcp(kSysLog2);
  const std::string host = shortHostName();

  // auth.crit is 4 * 8 + 2 = 34, hence 2 - Major.
  run({"logger", "--rfc3164", "-d", "-n", "127.0.0.1", "-P", std::to_string(udp.port), "-p", "auth.crit", "-t", "su",
       "'su root' failed"});
  drainWhen(1);
  EXPECT_EQ(events(), std::vector<std::string>{"2 - Major|" + host + "|su: 'su root' failed"});

  // Three lines of a file: three messages on one TCP connection, LF-framed and octet-counted.
  const std::string lines = file("lines.txt", "link down\nfan failed\npower restored\n");
  run({"logger", "--rfc3164", "-T", "-n", "127.0.0.1", "-P", std::to_string(tcp.port), "-p", "daemon.warning", "-t",
       "ups", "-f", lines});
  drainWhen(3);
  EXPECT_EQ(events(), (std::vector<std::string>{"4 - Warning|" + host + "|ups: link down",
                                                "4 - Warning|" + host + "|ups: fan failed",
                                                "4 - Warning|" + host + "|ups: power restored"}));
  // Here a frame starts with its length instead of ending at a line feed. local7.err is 23 * 8 + 3
  // = 187, hence 3 - Minor.
  run({"logger", "--rfc3164", "-T", "--octet-count", "-n", "127.0.0.1", "-P", std::to_string(tcp.port), "-p",
       "local7.err", "-t", "rtr", "-f", lines});
  drainWhen(3);
  EXPECT_EQ(events().size(), 3u);
  EXPECT_EQ(events().back(), "3 - Minor|" + host + "|rtr: power restored");
  EXPECT_EQ(errors(), "");
}

TEST_F(SysLogPeersTest, SocatRawPayloadsFromASecondAddress) {
  const Endpoint udp = openUdp(kSysLog1);
  const Endpoint tcp = openTcp(kSysLog2);
  setText("FilterIpAddress", "127.0.0.2");
  setText("FilterPriority", "7 - Debug");
  struct Case {
    const char* name;
    std::string payload;
    std::string event;
  };
  // Priority is the PRI's remainder by 8: 11 gives 3, 189 gives 5. 1000 is no valid PRI, so the
  // text stays whole with priority 5. Without a host name the sender's address is the node.
  const Case kCases[] = {
      {"malformed PRI keeps its text", "<1000>x y", "5 - Normal|127.0.0.2|<1000>x y"},
      {"missing header", "<11>no header here", "3 - Minor|127.0.0.2|no header here"},
      {"prefix of a Local7 sender", "<189>000123: %SYS-5-CONFIG_I: Configured", "5 - Normal|127.0.0.2|Configured"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string payload = file("payload", c.payload);
    run({"socat", "-u", "FILE:" + payload, "UDP-SENDTO:127.0.0.1:" + std::to_string(udp.port) + ",bind=127.0.0.2"});
    drainWhen(1);
    EXPECT_EQ(events(), std::vector<std::string>{c.event});
    // The payload has no line feed at its end, so over TCP the message is complete only when socat
    // closes.
    run({"socat", "-u", "FILE:" + payload, "TCP:127.0.0.1:" + std::to_string(tcp.port) + ",bind=127.0.0.2"});
    drainWhen(1);
    EXPECT_EQ(events(), std::vector<std::string>{c.event});
  }
  // The address filter holds against the other sender.
  run({"socat", "-u", "FILE:" + file("payload", "<11>from one"), "UDP-SENDTO:127.0.0.1:" + std::to_string(udp.port)});
  // The message still reaches the buffer; the filter acts on the way to the event list.
  drainWhen(1);
  EXPECT_TRUE(events().empty());
}

TEST_F(SysLogPeersTest, ForwardedMessagesReachSnmptrapd) {
  TrapDaemon daemon;
  ASSERT_TRUE(daemon.ready()) << daemon.both();
  const Endpoint udp = openUdp(kSysLog1);
  setFlag("ForwardSysLogAsTrap", true);
  setNumber("TrapUdpPort", daemon.port());
  const std::string binds = "\t.1.3.6.1.4.1.6813.1.10.1.6.1 = STRING: \"gw1\"\t"
                            ".1.3.6.1.4.1.6813.1.10.1.6.2 = INTEGER: 2\t"
                            ".1.3.6.1.4.1.6813.1.10.1.6.3 = STRING: \"su: 'su root' failed\"";
  const std::string payload = "<34>Oct 11 22:14:15 gw1 su: 'su root' failed";

  setText("TrapProtocol", "SNMPv1 Trap");
  sendUdp(udp, payload, "127.0.0.2");
  drainWhen(1);
  EXPECT_TRUE(daemon.saw("127.0.0.2 [127.0.0.2] (via UDP: [127.0.0.1]:")) << daemon.both();  // agent-addr: the sender
  EXPECT_TRUE(daemon.saw("TRAP, SNMP v1, community public\n\t.1.3.6.1.4.1.6813.1.10.2 Enterprise Specific Trap (2)"))
      << daemon.both();
  EXPECT_TRUE(daemon.saw(binds + "\n")) << daemon.both();

  setText("TrapProtocol", "SNMPv2 Trap");
  sendUdp(udp, payload);
  drainWhen(1);
  // The trap OID is the v1 enterprise, then 0, then the specific number 2. The uptime before it
  // varies and is left out of the match.
  const std::string v2 = ".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.6813.1.10.2.0.2" + binds + "\n";
  EXPECT_TRUE(daemon.saw(v2)) << daemon.both();

  setText("TrapProtocol", "SNMPv2 Inform");
  sendUdp(udp, payload);
  drainWhen(1);
  // The acknowledgement counts only once the loop has read snmptrapd's answer.
  ASSERT_TRUE(pumpUntil([&] { return s.sysLog.forwarding.InformsAcknowledged == 1; })) << daemon.both();
  // The inform prints the same text as the v2 trap, hence the second occurrence.
  EXPECT_TRUE(daemon.saw(v2, 2)) << daemon.both();
  EXPECT_EQ(s.sysLog.forwarding.InformsLost, 0u);
  EXPECT_EQ(errors(), "");
}

}  // namespace
}  // namespace kestrova::testing
