#include "platform/socket.h"
#include "fakes/manual_clock.h"
#include "platform/clock.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kestrova {
namespace {

// Runs the loop until done() or a generous bound of wall time is reached (a loaded machine is slow).
bool runUntil(Loop& loop, const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit) {
  return waitUntil(done, limit, [&] { loop.runOnce(50); });
}

std::string allByteValues() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

TEST(SocketTest, UdpDatagramRoundTripCarriesPeerAddressAndEveryByteValue) {
  Loop loop;
  auto server = UdpSocket::bind({"127.0.0.1", 0});
  ASSERT_TRUE(server.ok()) << server.error().description;
  const Endpoint at = *server->localEndpoint();
  EXPECT_EQ(at.address, "127.0.0.1");
  EXPECT_NE(at.port, 0);

  auto client = UdpSocket::bind({"127.0.0.1", 0});
  ASSERT_TRUE(client.ok());
  const Endpoint clientAt = *client->localEndpoint();

  EXPECT_FALSE(server->receiveFrom()->has_value()) << "nothing waiting yet";

  std::vector<Datagram> got;
  server->onReadable = [&] {
    while (auto d = server->receiveFrom()) {
      if (!d->has_value()) break;
      got.push_back(**d);
    }
  };
  server->attach(loop);
  ASSERT_TRUE(client->sendTo(allByteValues(), at).ok());
  ASSERT_TRUE(client->sendTo("", at).ok());
  ASSERT_TRUE(runUntil(loop, [&] { return got.size() == 2; }));
  EXPECT_EQ(got[0].bytes, allByteValues());
  EXPECT_EQ(got[0].from, clientAt);
  EXPECT_EQ(got[1].bytes, "") << "an empty datagram is a datagram";

  // The answer goes back to the address and port the datagram came from.
  ASSERT_TRUE(server->sendTo("ack", got[0].from).ok());
  std::optional<Datagram> reply;
  ASSERT_TRUE(runUntil(loop, [&] {
    auto d = client->receiveFrom();
    if (d.ok() && d->has_value()) reply = **d;
    return reply.has_value();
  }));
  EXPECT_EQ(reply->bytes, "ack");
  EXPECT_EQ(reply->from, at);
}

// The sender's address comes back as its dotted quad, every part from one to three digits (each of
// these addresses is one of this machine's loopback addresses).
TEST(SocketTest, PeerAddressesReadBackAsTheirDottedQuad) {
  auto server = UdpSocket::bind({"127.0.0.1", 0});
  ASSERT_TRUE(server.ok()) << server.error().description;
  const Endpoint at = *server->localEndpoint();
  for (const char* address : {"127.0.0.1", "127.10.200.255", "127.255.0.9", "127.1.22.133"}) {
    SCOPED_TRACE(address);
    auto client = UdpSocket::bind({address, 0});
    ASSERT_TRUE(client.ok()) << client.error().description;
    EXPECT_EQ(client->localEndpoint()->address, address);
    ASSERT_TRUE(client->sendTo("x", at).ok());
    Loop loop;
    std::optional<Datagram> got;
    ASSERT_TRUE(runUntil(loop, [&] {
      auto d = server->receiveFrom();
      if (d.ok() && d->has_value()) got = **d;
      return got.has_value();
    }));
    EXPECT_EQ(got->from.address, address);
    EXPECT_EQ(got->from.port, client->localEndpoint()->port);
  }
}

// A burst beyond the receive queue: every datagram is either received (in batches, in order) or counted
// as dropped by the kernel, read from the socket's own counter: the drops after the last datagram the
// queue kept are counted without any later datagram.
TEST(SocketTest, BurstBeyondTheQueueIsReceivedOrCountedAsKernelDrops) {
  auto server = UdpSocket::bind({"127.0.0.1", 0});
  auto client = UdpSocket::bind({"127.0.0.1", 0});
  ASSERT_TRUE(server.ok() && client.ok());
  const auto granted = server->enlargeReceiveQueue(4096);  // the smallest queue the kernel keeps
  ASSERT_TRUE(granted.ok()) << granted.error().description;
  EXPECT_LT(*granted, 65536);
  const Endpoint at = *server->localEndpoint();
  constexpr int kSent = 300;
  for (int i = 0; i < kSent; ++i) ASSERT_TRUE(client->sendTo(std::string(200, 'x') + std::to_string(i), at).ok());

  std::vector<std::string> got;
  const auto take = [&](const Endpoint& from, std::string_view bytes) {
    EXPECT_EQ(from, *client->localEndpoint());
    got.emplace_back(bytes);
  };
  while (*server->receiveBatch(64, take) == 64) {
  }
  ASSERT_FALSE(got.empty());
  EXPECT_LT(got.size(), static_cast<std::size_t>(kSent)) << "the queue was meant to overflow";
  EXPECT_EQ(got.front(), std::string(200, 'x') + "0");
  const auto dropped = server->takeKernelDrops();
  ASSERT_TRUE(dropped.ok()) << dropped.error().description;
  EXPECT_EQ(got.size() + *dropped, static_cast<std::size_t>(kSent)) << "the last datagrams sent were dropped";
  EXPECT_NE(got.back(), std::string(200, 'x') + std::to_string(kSent - 1));

  ASSERT_TRUE(client->sendTo("last", at).ok());
  EXPECT_EQ(*server->receiveBatch(64, take), 1);
  EXPECT_EQ(got.back(), "last");
  EXPECT_EQ(*server->takeKernelDrops(), 0u) << "each drop is counted once";
  UdpSocket closed;
  EXPECT_FALSE(closed.takeKernelDrops().ok()) << "a socket that is not open has no counter";
}

TEST(SocketTest, BindingToAllAddressesReadsBackTheWildcardAndAChosenPort) {
  Loop loop;  // outlives the sockets attached to it
  auto all = UdpSocket::bind({"0.0.0.0", 0});
  ASSERT_TRUE(all.ok()) << all.error().description;
  const Endpoint at = *all->localEndpoint();
  EXPECT_EQ(at.address, "0.0.0.0");
  EXPECT_NE(at.port, 0);
  auto sender = UdpSocket::bind({"127.0.0.1", 0});
  ASSERT_TRUE(sender->sendTo("x", {"127.0.0.1", at.port}).ok());
  bool got = false;
  all->onReadable = [&] { got = all->receiveFrom()->has_value(); };
  all->attach(loop);
  EXPECT_TRUE(runUntil(loop, [&] { return got; }));
}

TEST(SocketTest, AttachedSocketKeepsWorkingAfterAMove) {
  Loop loop;
  auto bound = UdpSocket::bind({"127.0.0.1", 0});
  ASSERT_TRUE(bound.ok());
  UdpSocket first = bound.take();
  int calls = 0;
  first.onReadable = [&] { ++calls; };
  first.attach(loop);
  UdpSocket moved = std::move(first);  // the loop must now call into `moved`
  EXPECT_FALSE(first.isOpen());
  auto sender = UdpSocket::bind({"127.0.0.1", 0});
  ASSERT_TRUE(sender->sendTo("x", *moved.localEndpoint()).ok());
  moved.onReadable = [&] {
    ++calls;
    (void)moved.receiveFrom();
  };
  ASSERT_TRUE(runUntil(loop, [&] { return calls > 0; }));
  EXPECT_EQ(calls, 1);
}

// A socket that rests after a wake-up: a trickle waits for the rest to end, a socket moved while it
// rests is watched again at once, and a wake-up that finds a batch comes back without a rest.
TEST(SocketTest, ReadPauseTakesATrickleInBatchesAndABurstAtOnce) {
  ManualClock clock;
  Loop loop(clock, [&clock](std::chrono::milliseconds d) { clock.advance(d); });
  auto bound = UdpSocket::bind({"127.0.0.1", 0});
  auto sender = UdpSocket::bind({"127.0.0.1", 0});
  ASSERT_TRUE(bound.ok() && sender.ok());
  UdpSocket first = bound.take();
  const Endpoint to = *first.localEndpoint();
  int wakes = 0, got = 0;
  auto drainInto = [&](UdpSocket& socket) {
    socket.onReadable = [&] {
      ++wakes;
      ASSERT_TRUE(socket.receiveBatch(64, [&](const Endpoint&, std::string_view) { ++got; }).ok());
    };
  };
  drainInto(first);
  first.setReadPause(100);
  first.attach(loop);
  auto send = [&](int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(sender->sendTo("x", to).ok());
  };

  send(1);
  loop.runOnce(0);
  EXPECT_EQ(got, 1);
  send(2);
  loop.runOnce(0);
  EXPECT_EQ(got, 1);  // resting: the queue holds them

  UdpSocket moved = std::move(first);
  drainInto(moved);
  loop.runOnce(0);
  EXPECT_EQ(got, 3);
  EXPECT_EQ(wakes, 2);

  send(20);  // arrives during the rest, taken once it ends
  loop.runOnce(0);
  EXPECT_EQ(got, 3);
  loop.runOnce(100);
  loop.runOnce(0);
  EXPECT_EQ(got, 23);
  send(1);  // that wake-up took a batch: no rest
  loop.runOnce(0);
  EXPECT_EQ(got, 24);
  EXPECT_EQ(wakes, 4);

  // Taking what waits ends the rest that wake-up began: the queue is read now, in as many rounds as
  // it needs.
  send(150);
  loop.runOnce(0);
  EXPECT_EQ(got, 24);
  moved.takeWaiting(100);
  EXPECT_EQ(got, 174);
  EXPECT_EQ(wakes, 7) << "three rounds of 64 or fewer";
  send(1);
  loop.runOnce(0);
  EXPECT_EQ(got, 175) << "watched again at once";
}

// A steady trickle: each rest's end takes what came meanwhile itself and rests again, so the socket is
// not watched while the trickle goes on and the loop wakes once a rest, for its timer. A rest's end
// that finds nothing watches the socket again, and the next datagram is taken at once.
TEST(SocketTest, ARestsEndTakesTheTrickleItselfAndRestsAgain) {
  ManualClock clock;
  Loop loop(clock, [&clock](std::chrono::milliseconds d) { clock.advance(d); });
  auto bound = UdpSocket::bind({"127.0.0.1", 0});
  auto sender = UdpSocket::bind({"127.0.0.1", 0});
  ASSERT_TRUE(bound.ok() && sender.ok());
  UdpSocket socket = bound.take();
  const Endpoint to = *socket.localEndpoint();
  int got = 0;
  socket.onReadable = [&] { ASSERT_TRUE(socket.receiveBatch(64, [&](const Endpoint&, std::string_view) { ++got; }).ok()); };
  socket.setReadPause(100);
  socket.attach(loop);
  auto send = [&](int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(sender->sendTo("x", to).ok());
  };

  send(1);
  loop.runOnce(0);
  ASSERT_EQ(got, 1);
  for (int rest = 1; rest <= 3; ++rest) {
    SCOPED_TRACE(rest);
    send(3);
    EXPECT_EQ(loop.runOnce(0), 0) << "resting: the queue holds them";
    EXPECT_FALSE(loop.watching(socket.fd()));
    EXPECT_EQ(loop.runOnce(100), 1) << "the rest's end, and nothing else, runs";
    EXPECT_EQ(got, 1 + 3 * rest);
    EXPECT_FALSE(loop.watching(socket.fd())) << "the trickle goes on: another rest";
  }
  loop.runOnce(100);
  EXPECT_EQ(got, 10);
  EXPECT_TRUE(loop.watching(socket.fd())) << "nothing came during the rest";
  send(1);
  loop.runOnce(0);
  EXPECT_EQ(got, 11);
}

// A handler that reads the same socket again while a batch is handed over (a check run inside it):
// every datagram is handed over exactly once with its own bytes and in the order it arrived (the rest
// of the outer batch before anything newer), the handler's own view stays intact across the nested
// read, and datagrams that arrive after a nested read emptied the queue are still taken by the outer one.
TEST(SocketTest, ReadingAgainInsideAHandlerHandsEveryDatagramOverOnceWithItsOwnBytes) {
  enum class Nested { Batch, TakeWaiting, ReceiveFrom };
  struct Case {
    const char* name;
    int outerMax;   // what each outer read takes at most
    Nested nested;  // how the handler of the batch's second datagram reads the socket again
    int sentLater;  // datagrams sent by that handler once its nested read is done
  };
  const Case kCases[] = {
      {"a nested batch read inside a batch of 16 with 4 more waiting", 64, Nested::Batch, 0},
      {"a nested take of all that waits", 64, Nested::TakeWaiting, 0},
      {"a single nested receive", 64, Nested::ReceiveFrom, 0},
      {"the outer read ends at its bound after a nested take emptied the queue", 8, Nested::TakeWaiting, 5},
  };
  constexpr int kSent = 20;  // a full batch of 16 and more
  // Each datagram differs in length and bytes: one handed over empty, twice or with another's bytes shows.
  const auto datagram = [](int i) { return "datagram " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i) * 7, 'a' + i % 26); };

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto bound = UdpSocket::bind({"127.0.0.1", 0});
    auto sender = UdpSocket::bind({"127.0.0.1", 0});
    ASSERT_TRUE(bound.ok() && sender.ok());
    UdpSocket socket = bound.take();
    const Endpoint to = *socket.localEndpoint();
    const Endpoint from = *sender->localEndpoint();
    for (int i = 0; i < kSent; ++i) ASSERT_TRUE(sender->sendTo(datagram(i), to).ok());

    std::vector<std::string> handedOver;  // in the order each was handed over
    int handled = 0;
    bool nestedDone = false;
    std::function<void(const Endpoint&, std::string_view)> each = [&](const Endpoint& peer, std::string_view bytes) {
      EXPECT_EQ(peer, from);
      const std::string atEntry(bytes);
      handedOver.push_back(atEntry);
      if (++handled == 2 && !nestedDone) {
        nestedDone = true;
        switch (c.nested) {
          case Nested::Batch: ASSERT_TRUE(socket.receiveBatch(64, each).ok()); break;
          case Nested::TakeWaiting: socket.takeWaiting(100); break;
          case Nested::ReceiveFrom: {
            auto one = socket.receiveFrom();
            ASSERT_TRUE(one.ok() && one->has_value());
            handedOver.push_back((*one)->bytes);
            break;
          }
        }
        for (int i = 0; i < c.sentLater; ++i) ASSERT_TRUE(sender->sendTo(datagram(kSent + i), to).ok());
      }
      EXPECT_EQ(bytes, atEntry) << "the view changed during the nested read";
    };
    socket.onReadable = [&] { ASSERT_TRUE(socket.receiveBatch(c.outerMax, each).ok()); };
    socket.takeWaiting(100);

    std::vector<std::string> expected;
    for (int i = 0; i < kSent + c.sentLater; ++i) expected.push_back(datagram(i));
    EXPECT_TRUE(nestedDone);
    EXPECT_EQ(handedOver, expected);
    EXPECT_FALSE(socket.receiveFrom()->has_value()) << "nothing is left waiting";
  }
}

// A take with a bound, as a check takes a socket: its handlers wait with the loop running (a send
// request's 20 ms), yet no handler runs inside another, as the loop does not read the socket while the
// take runs; the take hands over no datagram once its bound says no, nor does a read inside its
// handlers, and what it leaves is first in line, in the order it arrived, for the next reads. The loop
// watches the socket again after the take.
TEST(SocketTest, ATakeEndsAtItsBoundAndLeavesTheRestFirstInLine) {
  ManualClock clock;
  Loop loop(clock, [&clock](std::chrono::milliseconds d) { clock.advance(d); });
  auto bound = UdpSocket::bind({"127.0.0.1", 0});
  auto sender = UdpSocket::bind({"127.0.0.1", 0});
  ASSERT_TRUE(bound.ok() && sender.ok());
  UdpSocket socket = bound.take();
  const Endpoint to = *socket.localEndpoint();
  const auto send = [&](int from, int to_) {
    for (int i = from; i <= to_; ++i) ASSERT_TRUE(sender->sendTo("d" + std::to_string(i), to).ok());
  };
  send(1, 40);

  std::vector<std::string> handedOver;
  bool waiting = false;
  std::function<void(const Endpoint&, std::string_view)> each = [&](const Endpoint&, std::string_view bytes) {
    EXPECT_FALSE(waiting) << "the loop read the socket inside a handler's wait: " << bytes;
    handedOver.emplace_back(bytes);
    // The 5th reads the socket again from inside the take: that read stops at the take's bound too.
    if (bytes == "d5") {
      ASSERT_TRUE(socket.receiveBatch(64, each).ok());
    }
    waiting = true;
    WaitMs(loop, 20);
    waiting = false;
  };
  socket.onReadable = [&] { ASSERT_TRUE(socket.receiveBatch(64, each).ok()); };
  socket.setReadPause(100);
  socket.attach(loop);

  const auto upTo = [](int last) {
    std::vector<std::string> out;
    for (int i = 1; i <= last; ++i) out.push_back("d" + std::to_string(i));
    return out;
  };
  socket.takeWaiting(100, [&] { return handedOver.size() < 12; });
  EXPECT_EQ(handedOver, upTo(12)) << "the take, and the read inside it, end at the bound";

  // An empty bound takes nothing; none lets a take go on until nothing waits.
  socket.takeWaiting(100, [] { return false; });
  EXPECT_EQ(handedOver.size(), 12u);
  send(41, 45);
  socket.takeWaiting(100);
  EXPECT_EQ(handedOver, upTo(45)) << "the rest first, in the order it arrived";

  send(46, 46);
  loop.runOnce(0);
  EXPECT_EQ(handedOver, upTo(46)) << "watched again after the take";
}

TEST(SocketTest, TcpAcceptReadWriteAndPeerClose) {
  Loop loop;
  auto listener = TcpListener::listen({"127.0.0.1", 0});
  ASSERT_TRUE(listener.ok()) << listener.error().description;
  const Endpoint at = *listener->localEndpoint();
  EXPECT_EQ(at.address, "127.0.0.1");
  EXPECT_NE(at.port, 0);
  EXPECT_TRUE(listener->isListening());

  std::optional<TcpConnection> server;
  listener->onAcceptable = [&] {
    auto c = listener->accept();
    ASSERT_TRUE(c.ok()) << c.error().description;
    if (c->has_value()) server = std::move(**c);
  };
  listener->attach(loop);

  auto client = TcpConnection::connect(at);
  ASSERT_TRUE(client.ok()) << client.error().description;
  std::optional<Result<void>> connected;
  client->onConnected = [&](const Result<void>& r) { connected = r; };
  // Bytes written while connecting go out once the connection is up.
  ASSERT_TRUE(client->write("HELO").ok());
  client->attach(loop);
  if (!client->connecting()) connected = Result<void>();
  ASSERT_TRUE(runUntil(loop, [&] { return server.has_value() && connected.has_value(); }));
  ASSERT_TRUE(connected->ok());
  EXPECT_EQ(*server->peerEndpoint(), *client->localEndpoint());
  EXPECT_EQ(*client->peerEndpoint(), at);

  // More than loopback's socket buffers take at once (they grow to several megabytes), so the rest
  // waits and the loop sends it; a write made when most of it has gone joins it in order.
  const auto patterned = [](std::size_t size, char first, int period) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(first + static_cast<int>(i % period));
    return bytes;
  };
  const std::string big = patterned(32 * 1024 * 1024, 'a', 23), tail = patterned(1024 * 1024, 'A', 19);
  std::string serverGot;
  server->onReadable = [&] { serverGot += server->read().valueOr(""); };
  server->attach(loop);
  ASSERT_TRUE(client->write(big).ok());
  EXPECT_GT(client->pendingBytes(), 0u);
  ASSERT_TRUE(runUntil(loop, [&] { return client->pendingBytes() < big.size() / 4; }, std::chrono::seconds(60)));
  ASSERT_TRUE(client->write(tail).ok());
  ASSERT_TRUE(runUntil(loop, [&] { return serverGot.size() == 4 + big.size() + tail.size(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(serverGot == "HELO" + big + tail) << "the bytes arrived out of order";
  EXPECT_EQ(client->pendingBytes(), 0u);

  ASSERT_TRUE(server->write(allByteValues()).ok());
  std::string clientGot;
  client->onReadable = [&] { clientGot += client->read().valueOr(""); };
  ASSERT_TRUE(runUntil(loop, [&] { return clientGot.size() == 256; }));
  EXPECT_EQ(clientGot, allByteValues());

  client->close();
  ASSERT_TRUE(runUntil(loop, [&] { return server->peerClosed(); }));
}

TEST(SocketTest, ConnectingToAClosedPortReportsTheRefusal) {
  Endpoint closed;
  {
    auto l = TcpListener::listen({"127.0.0.1", 0});
    ASSERT_TRUE(l.ok());
    closed = *l->localEndpoint();
  }
  Loop loop;
  auto c = TcpConnection::connect(closed);
  if (!c.ok()) {
    EXPECT_EQ(c.error().number, ECONNREFUSED);
    return;
  }
  std::optional<Result<void>> outcome;
  c->onConnected = [&](const Result<void>& r) { outcome = r; };
  c->attach(loop);
  ASSERT_TRUE(runUntil(loop, [&] { return outcome.has_value(); }));
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error().number, ECONNREFUSED);
  EXPECT_NE(outcome->error().description.find("connect"), std::string::npos);
  EXPECT_FALSE(c->isOpen());
}

// Which error a bind gives: a port held by another socket, or an address this machine lacks.
TEST(SocketTest, AddressInUseAndNotLocalAreToldApart) {
  auto heldUdp = UdpSocket::bind({"127.0.0.1", 0});
  auto heldTcp = TcpListener::listen({"127.0.0.1", 0});
  ASSERT_TRUE(heldUdp.ok() && heldTcp.ok());
  const uint16_t udpPort = heldUdp->localEndpoint()->port;
  const uint16_t tcpPort = heldTcp->localEndpoint()->port;

  struct Case {
    const char* name;
    bool tcp;
    Endpoint at;
    NetErrorKind kind;
  };
  const Case cases[] = {
      {"UDP port already bound by another UDP socket", false, {"127.0.0.1", udpPort}, NetErrorKind::AddressInUse},
      {"UDP on all addresses while one address holds the port", false, {"0.0.0.0", udpPort}, NetErrorKind::AddressInUse},
      {"TCP port held by a listening socket", true, {"127.0.0.1", tcpPort}, NetErrorKind::AddressInUse},
      {"UDP on a documentation address this machine lacks", false, {"192.0.2.1", 0}, NetErrorKind::AddressNotLocal},
      {"TCP on a documentation address this machine lacks", true, {"192.0.2.1", 0}, NetErrorKind::AddressNotLocal},
      {"an address text that is no IPv4 address", false, {"not-an-address", 0}, NetErrorKind::AddressNotLocal},
      {"an address text with a fifth part", true, {"127.0.0.1.5", 0}, NetErrorKind::AddressNotLocal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error e;
    if (c.tcp) {
      auto r = TcpListener::listen(c.at);
      ASSERT_FALSE(r.ok());
      e = r.error();
    } else {
      auto r = UdpSocket::bind(c.at);
      ASSERT_FALSE(r.ok());
      e = r.error();
    }
    EXPECT_EQ(netErrorKind(e), c.kind) << e.description;
  }
  auto r = UdpSocket::bind({"127.0.0.1", udpPort});
  EXPECT_EQ(r.error().description.rfind("bind: ", 0), 0u) << "the error names the call: " << r.error().description;
}

TEST(SocketTest, OwnAddressesIncludeLoopback) {
  auto all = localIPv4Addresses();
  ASSERT_TRUE(all.ok()) << all.error().description;
  bool loopback = false;
  for (const auto& a : *all) loopback |= (a.address == "127.0.0.1" && a.loopback);
  EXPECT_TRUE(loopback);
  const std::string own = machineAddress();
  bool listed = own == "127.0.0.1";
  for (const auto& a : *all) listed |= (a.address == own && !a.loopback && a.up);
  EXPECT_TRUE(listed) << own;
  // An own address can be bound; that is what the standby's role decision relies on.
  EXPECT_TRUE(UdpSocket::bind({own, 0}).ok());
}

}  // namespace
}  // namespace kestrova
