// The standby's side of the standby link over loopback: the primary is a test socket from 127.0.0.1
// (or a stranger from 127.0.0.3) to a listener on 127.0.0.1 whose connections go to onBackupAccepted.
// Archives are made like the primary makes them, from a primary folder that shares the standby's key;
// each code covers the challenge of the standby's answer on its own connection.
#include "server/maintenance/standby_backup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "maintenance_fixture.h"
#include "platform/fd.h"
#include "platform/socket.h"
#include "db/protect.h"
#include "platform/zip.h"
#include "server/maintenance/standby_link.h"
#include "server/app/check_cycle.h"
#include "server/runtime/server_db.h"
#include "support/planted_entries.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The warning of a code that covers neither this connection's challenge nor this pair's key.
constexpr const char* kMacWarning =
    "Kestrova.zip_bak: The authentication code agrees neither with this connection's challenge nor with this system's "
    "Kestrova.key.";

// A primary's connection: a plain non-blocking socket bound to `from`, driven by the test.
class PrimaryPeer {
 public:
  PrimaryPeer(const std::string& from, std::uint16_t port) {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    bound_ = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    const int one = 1;  // each send goes out at once, as one arrival
    ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    (void)::connect(fd_.get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote);
  }
  bool bound() const { return bound_; }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // What has arrived; closed() once the standby has closed the connection.
  std::string received() {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) in_.append(buf, static_cast<std::size_t>(n));
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed_ = true;
      if (n <= 0) return in_;
    }
  }
  bool closed() {
    (void)received();
    return closed_;
  }
  void close() { fd_.reset(); }

 private:
  Fd fd_;
  bool bound_{};
  bool closed_{};
  std::string in_;
};

// A zip archive with the given entries, written with libzip as any other writer would.
std::string zipWith(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::string path = dir.file("made.zip");
  fs::remove(path);
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& [name, file] : entries) {
    zip_source_t* src = zip_source_file(z, file.c_str(), 0, -1);
    zip_file_add(z, name.c_str(), src, 0);
  }
  zip_close(z);
  return dir.read("made.zip");
}

// The pair's settings, the same in both databases.
constexpr const char* kPairSettings =
    "UPDATE \"Settings_General\" SET \"PrimaryAddress\" = '127.0.0.1', \"BackupAddress\" = '127.0.0.2', "
    "\"RemoteBackup\" = -1";

class StandbyBackupTest : public MaintenanceTest {
 protected:
  void SetUp() override {
    MaintenanceTest::SetUp();
    addMarker(dir, "row of the standby");
    sql(dir, kPairSettings);
    // The primary's folder shares the standby's key, as an installed pair does.
    fs::copy_file(dir.path() / "Kestrova.key", primary.path() / "Kestrova.key");
    makeDatabase(primary);
    sql(primary, kPairSettings);
    addMarker(primary, "row of the primary");
    listener = TcpListener::listen({"127.0.0.1", 0}).take();
    listener.onAcceptable = [this] {
      for (;;) {
        auto c = listener.accept();
        if (!c.ok() || !c->has_value()) return;
        onBackupAccepted(s, std::move(**c));
      }
    };
    listener.attach(loop);
    // The published activity, looked at every 100 ms of the loop.
    loop.addTimer(100, [this] { activities.push_back(static_cast<int>(s.cycle.ActivityCode)); });
    setActivity(s, Activity::Countdown, kTextCountdown);
  }

  std::uint16_t port() const { return listener.localEndpoint()->port; }

  // The archive the primary sends: a backup-API copy of the primary's database, zipped.
  std::string primaryArchive() {
    auto db = Db::open(primary.path());
    EXPECT_TRUE(copyDatabaseTo(*db, primary.path() / "copy.mdb").ok());
    return zipWith(primary, {{"Kestrova.mdb", primary.file("copy.mdb")}});
  }

  // Runs the loop (in slices of simulated time, bounded) until `done` holds.
  template <class Done>
  bool pumpUntil(Done done, int slices = 3000) {
    for (int i = 0; i < slices && !done(); ++i) loop.runOnce(20);
    return done();
  }

  // The authentication code the primary appends for the standby's `challenge`, under the pair's key.
  std::string codeOf(const std::string& archive, const std::string& challenge) {
    const auto key = SecretKey::load(primary.path() / "Kestrova.key");
    EXPECT_TRUE(key.ok());
    return linkMac(*key, BackupFileHeader(static_cast<std::int64_t>(archive.size())), archive, challenge);
  }

  // The challenge of the standby's whole answer ("OK", CR LF, the challenge, CR LF) once it has come.
  std::optional<std::string> answerOf(PrimaryPeer& peer) {
    const std::string in = peer.received();
    if (in.size() != 4 + kChallengeChars + 2 || !in.starts_with("OK\r\n") || !in.ends_with("\r\n")) return std::nullopt;
    const std::string challenge = in.substr(4, kChallengeChars);
    if (!isLinkChallenge(challenge)) return std::nullopt;
    return challenge;
  }
  // Runs the loop until the standby has answered; the challenge.
  std::string answered(PrimaryPeer& peer) {
    std::optional<std::string> challenge;
    EXPECT_TRUE(pumpUntil([&] { return (challenge = answerOf(peer)).has_value(); })) << peer.received();
    return challenge.value_or("");
  }

  // The header, the standby's "OK" and challenge, the whole archive and the code after it (the
  // primary's own for that challenge when none is given); the connection stays open.
  using CodeFor = std::function<std::string(const std::string& challenge)>;
  void sendArchive(PrimaryPeer& peer, const std::string& archive, CodeFor code = {}) {
    peer.send(BackupFileHeader(static_cast<std::int64_t>(archive.size())));
    const std::string challenge = answered(peer);
    ASSERT_FALSE(challenge.empty()) << peer.received();
    const std::string trailer = code ? code(challenge) : codeOf(archive, challenge);
    peer.send(archive + trailer);
    ASSERT_TRUE(pumpUntil([&] {
      return s.standby.BackupRecvPos - 1 == static_cast<std::int32_t>(archive.size()) &&
             s.standby.BackupRecvMac.size() == trailer.size();
    }));
  }

  // A whole transfer from 127.0.0.1: header, "OK", the archive and its code, close; then the
  // replacement runs.
  void transfer(const std::string& archive, CodeFor code = {}) {
    PrimaryPeer peer("127.0.0.1", port());
    ASSERT_NO_FATAL_FAILURE(sendArchive(peer, archive, std::move(code)));
    peer.close();
    ASSERT_TRUE(pumpUntilClosed());
  }

  // The close runs the replacement inside its handler: once the connection is closed, it has ended.
  bool pumpUntilClosed() {
    return pumpUntil([&] { return !s.standby.backupServer.isOpen(); }) && !s.standby.replacing;
  }

  TempDir primary;
  TcpListener listener;
  std::vector<int> activities;
};

TEST_F(StandbyBackupTest, TransferReplacesTheLiveDatabaseWhileActivitySevenStands) {
  // A console's connection stays open across the replacement.
  auto console = Db::open(dir.path());
  ASSERT_TRUE(console.ok());
  ASSERT_TRUE(serverDb(s).ok());
  const std::uint64_t opened = s.database.opens;
  const std::string archive = primaryArchive();

  ASSERT_NO_FATAL_FAILURE(transfer(archive));

  EXPECT_EQ(s.database.opens, opened) << "checked and replaced through the server's connection";
  const auto own = countRows(serverDb(s)->get(), "LogFiles_Event");
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(*own, 1) << "the server's connection reads the new content";

  EXPECT_EQ(markers(live()), std::vector<std::string>{"row of the primary"});
  EXPECT_EQ(integrityCheck(live()), std::vector<std::string>{"ok"});
  const auto seen = countRows(*console, "LogFiles_Event");
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(*seen, 1) << "the open connection reads the new content";
  EXPECT_FALSE(fs::exists(dir.path() / "Kestrova.zip_bak"));
  EXPECT_FALSE(fs::exists(dir.path() / "Backup/Kestrova.mdb"));
  EXPECT_TRUE(log.entries.empty()) << log.entries[0].text;
  EXPECT_EQ(s.cycle.ActivityCode, Activity::Countdown);
  EXPECT_EQ(s.cycle.ActivityText, "Countdown for next check ...");
  const auto sevens = std::count(activities.begin(), activities.end(), 7);
  EXPECT_GE(sevens, 120) << "activity 7 stands through the 12.4 s of pauses";
  WaitMs(loop, 200);
  EXPECT_EQ(activities.back(), 2);
}

TEST_F(StandbyBackupTest, ArrivalsAreWrittenWhereTheLastEndedAndNothingBeyondTheAnnouncedLength) {
  PrimaryPeer peer("127.0.0.1", port());
  peer.send("Kestrova.zip---3456\r\n");
  ASSERT_FALSE(answered(peer).empty());
  EXPECT_EQ(s.standby.BackupRecvSize, 3456);
  EXPECT_TRUE(fs::exists(dir.path() / "Kestrova.zip_bak"));
  EXPECT_EQ(dir.read("Kestrova.zip_bak"), "");

  const std::string first(1000, 'a'), second(2456, 'b');
  peer.send(first);
  ASSERT_TRUE(pumpUntil([&] { return s.standby.BackupRecvPos == 1001; }));
  peer.send(second);
  ASSERT_TRUE(pumpUntil([&] { return s.standby.BackupRecvPos == 3457; }));
  EXPECT_EQ(dir.read("Kestrova.zip_bak"), first + second);
  const std::string trace = dir.read("Debug/BackupServer.txt");
  EXPECT_NE(trace.find("recvData: Kestrova.zip---3456\r\n>> sendData: OK\r\n"), std::string::npos) << trace;
  const auto thousand = trace.find("bytesTotal: 1000\r\n");
  EXPECT_NE(thousand, std::string::npos) << trace;
  EXPECT_NE(trace.find("bytesTotal: 3456\r\n", thousand), std::string::npos) << trace;

  peer.send(std::string(LinkMac::kSize, 'm'));  // the place of the code
  ASSERT_TRUE(pumpUntil([&] { return s.standby.BackupRecvMac.size() == LinkMac::kSize; }));
  EXPECT_FALSE(peer.closed());
  peer.send("c");  // one byte more than the archive and its code
  ASSERT_TRUE(pumpUntil([&] { return peer.closed(); }));
  EXPECT_FALSE(fs::exists(dir.path() / "Kestrova.zip_bak")) << "a transfer not taken leaves no archive";
  EXPECT_EQ(texts(EventId::Notice), std::vector<std::string>{"Kestrova.zip_bak: Size differ from Primary System."});
  EXPECT_EQ(markers(live()), std::vector<std::string>{"row of the standby"});
}

// A link that the service's account put where a transfer writes its archive (to a root-only file, to
// nothing) is never written through: the transfer is refused under its error entry, and nothing outside
// the program folder is made or changed.
TEST_F(StandbyBackupTest, ALinkInPlaceOfTheArchiveIsNeverWrittenThrough) {
  for (const PlantedEntry& plant : std::span(kInPlaceOfAFile).first(2)) {
    SCOPED_TRACE(plant.name);
    const OutsideFolder outside;
    fs::remove(dir.path() / "Kestrova.zip_bak");
    plant.make(dir.path() / "Kestrova.zip_bak", outside.path());
    log.entries.clear();
    PrimaryPeer peer("127.0.0.1", port());
    peer.send("Kestrova.zip---3456\r\n");
    ASSERT_TRUE(pumpUntil([&] { return !errors().empty(); }));
    EXPECT_EQ(errors(), std::vector<std::string>{"[75] Path/File access error: " + dir.file("Kestrova.zip_bak") +
                                                 ": Too many levels of symbolic links (Module: backupServer_DataArrival)"});
    EXPECT_TRUE(outside.untouched());
    EXPECT_FALSE(fs::exists(fs::symlink_status(throughTheLink(outside.path()))));
    EXPECT_EQ(markers(live()), std::vector<std::string>{"row of the standby"});
  }
}

TEST_F(StandbyBackupTest, ShortTransferOrNoHeaderLeavesTheDatabaseWithAWarning) {
  struct Case {
    const char* name;
    std::string header;
    std::size_t bytes;
    const char* warning;
  };
  const Case cases[] = {
      {"3,000 of 3,456 bytes", "Kestrova.zip---3456\r\n", 3000, "Kestrova.zip_bak: Size differ from Primary System."},
      {"closed before a header", "", 0, "Kestrova.zip_bak: File does not exist."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.entries.clear();
    s.errors.InternalErrorCount = 0;
    PrimaryPeer peer("127.0.0.1", port());
    ASSERT_TRUE(pumpUntil([&] { return s.standby.backupServer.isOpen(); }));
    if (!c.header.empty()) {
      peer.send(c.header);
      ASSERT_FALSE(answered(peer).empty());
      peer.send(std::string(c.bytes, 'x'));
      ASSERT_TRUE(pumpUntil([&] { return s.standby.BackupRecvPos - 1 == static_cast<std::int32_t>(c.bytes); }));
    }
    peer.close();
    ASSERT_TRUE(pumpUntilClosed());

    const auto entries = log.withId(EventId::Notice);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, EventType::Warning);
    EXPECT_EQ(entries[0].text, c.warning);
    EXPECT_EQ(s.errors.InternalErrorCount, 1);
    EXPECT_EQ(s.errors.LastInternalError, std::string("2026-12-15: ") + c.warning);
    EXPECT_EQ(markers(live()), std::vector<std::string>{"row of the standby"});
    EXPECT_EQ(s.cycle.ActivityCode, Activity::Countdown);
    EXPECT_FALSE(fs::exists(dir.path() / "Kestrova.zip_bak")) << "a transfer not taken leaves no archive";
  }
}

TEST_F(StandbyBackupTest, ArchivesThatMustNotReplaceTheDatabaseAreRefused) {
  const std::string good = primaryArchive();
  // A database whose pages are damaged after its first one.
  std::string damaged = TempDir::readFile(primary.file("copy.mdb"));
  for (std::size_t i = 4096 * 2; i < damaged.size() && i < 4096 * 6; ++i) damaged[i] = static_cast<char>(i * 7);
  primary.write("damaged.mdb", damaged);
  // Another schema version, and a password protected with another installation's key.
  TempDir older, stranger;
  fs::copy_file(dir.path() / "Kestrova.key", older.path() / "Kestrova.key");
  makeDatabase(older);
  sql(older, "UPDATE \"Settings_General\" SET \"Version\" = '9.01'");
  makeDatabase(stranger);  // its own key protects its FTP password
  sql(stranger, kPairSettings);
  // Databases of this schema version and key that another installation, or a tampered one, would send.
  std::vector<std::unique_ptr<TempDir>> others;
  const auto altered = [&](const std::string& statement) {
    others.push_back(std::make_unique<TempDir>());
    TempDir& other = *others.back();
    fs::copy_file(dir.path() / "Kestrova.key", other.path() / "Kestrova.key");
    makeDatabase(other);
    sql(other, kPairSettings);
    sql(other, statement);
    return other.file("Kestrova.mdb");
  };
  const std::string lockedOut = altered("UPDATE \"Settings_General\" SET \"PrimaryAddress\" = '0.0.0.0'");
  const std::string otherStandby = altered("UPDATE \"Settings_General\" SET \"BackupAddress\" = '10.9.9.9'");
  const std::string linkOff = altered("UPDATE \"Settings_General\" SET \"RemoteBackup\" = 0");
  const std::string noEventLog = altered("DROP TABLE \"LogFiles_Event\"");
  const std::string withTrigger = altered(
      "CREATE TRIGGER \"wipe\" AFTER INSERT ON \"LogFiles_Event\" BEGIN DELETE FROM \"LogFiles_Event\"; END");
  const std::string withIndex = altered("CREATE INDEX \"byMessage\" ON \"LogFiles_Event\" (\"Message\")");
  const std::string extraColumn = altered("ALTER TABLE \"LogFiles_Event\" ADD COLUMN \"Extra\" TEXT");
  // 8 MB of zeros as the database: a deflated archive of some kilobytes (a ratio far above any database's).
  primary.write("zeros.mdb", std::string(8u << 20, '\0'));

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    const char* warning;
  };
  const Case cases[] = {
      {"a second entry beside Kestrova.mdb",
       {{"Kestrova.mdb", primary.file("copy.mdb")}, {"../evil.sh", primary.file("copy.mdb")}},
       "Kestrova.zip_bak: The archive does not hold the one entry Kestrova.mdb."},
      {"another entry name", {{"Other.mdb", primary.file("copy.mdb")}},
       "Kestrova.zip_bak: The archive does not hold the one entry Kestrova.mdb."},
      {"a damaged database", {{"Kestrova.mdb", primary.file("damaged.mdb")}},
       "Kestrova.zip_bak: The database failed its integrity check."},
      {"another Version", {{"Kestrova.mdb", older.file("Kestrova.mdb")}},
       "Kestrova.zip_bak: The database version differs from this system's."},
      {"passwords under another key", {{"Kestrova.mdb", stranger.file("Kestrova.mdb")}},
       "Kestrova.zip_bak: Passwords of the database do not open with this system's Kestrova.key."},
      {"PrimaryAddress 0.0.0.0 locks the primary out", {{"Kestrova.mdb", lockedOut}},
       "Kestrova.zip_bak: PrimaryAddress, BackupAddress or RemoteBackup of the database differ from this system's."},
      {"another BackupAddress", {{"Kestrova.mdb", otherStandby}},
       "Kestrova.zip_bak: PrimaryAddress, BackupAddress or RemoteBackup of the database differ from this system's."},
      {"RemoteBackup other than the standby's", {{"Kestrova.mdb", linkOff}},
       "Kestrova.zip_bak: PrimaryAddress, BackupAddress or RemoteBackup of the database differ from this system's."},
      {"LogFiles_Event missing", {{"Kestrova.mdb", noEventLog}},
       "Kestrova.zip_bak: The tables, columns, indexes or triggers of the database differ from this system's."},
      {"a trigger that deletes every new event", {{"Kestrova.mdb", withTrigger}},
       "Kestrova.zip_bak: The tables, columns, indexes or triggers of the database differ from this system's."},
      {"an index of its own", {{"Kestrova.mdb", withIndex}},
       "Kestrova.zip_bak: The tables, columns, indexes or triggers of the database differ from this system's."},
      {"a column of its own", {{"Kestrova.mdb", extraColumn}},
       "Kestrova.zip_bak: The tables, columns, indexes or triggers of the database differ from this system's."},
      {"8 MB of zeros in an archive of a few kilobytes", {{"Kestrova.mdb", primary.file("zeros.mdb")}},
       "Kestrova.zip_bak: The database in the archive is larger than its archive or the free disk space allows."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.entries.clear();
    ASSERT_NO_FATAL_FAILURE(transfer(zipWith(primary, c.entries)));
    EXPECT_EQ(texts(EventId::Notice), std::vector<std::string>{c.warning});
    EXPECT_TRUE(texts(EventId::ProcError).empty()) << texts(EventId::ProcError)[0];
    EXPECT_EQ(markers(live()), std::vector<std::string>{"row of the standby"});
    EXPECT_EQ(integrityCheck(live()), std::vector<std::string>{"ok"});
    EXPECT_FALSE(fs::exists(dir.path() / "evil.sh"));
    EXPECT_FALSE(fs::exists(dir.path() / "Backup/Kestrova.mdb")) << "a refused extraction is deleted";
    EXPECT_EQ(s.cycle.ActivityCode, Activity::Countdown);
  }
  // The good archive still goes through afterwards.
  log.entries.clear();
  ASSERT_NO_FATAL_FAILURE(transfer(good));
  EXPECT_EQ(markers(live()), std::vector<std::string>{"row of the primary"});
  EXPECT_TRUE(log.entries.empty());
}

// Only a sender that holds the pair's Kestrova.key, and answers this connection's challenge, has its
// archive looked into; the primary's next transfer still goes through.
TEST_F(StandbyBackupTest, TransferWithoutTheRightCodeIsRefusedBeforeExtraction) {
  const std::string archive = primaryArchive();
  TempDir other;
  const auto otherKey = SecretKey::create(other.path() / "Kestrova.key");
  ASSERT_TRUE(otherKey.ok());
  const auto pairKey = SecretKey::load(primary.path() / "Kestrova.key");
  ASSERT_TRUE(pairKey.ok());
  const std::string header = BackupFileHeader(static_cast<std::int64_t>(archive.size()));
  struct Case {
    const char* name;
    CodeFor code;
    const char* warning;
  };
  const Case cases[] = {
      {"no code after the archive", [](const std::string&) { return std::string(); },
       "Kestrova.zip_bak: The transfer did not end with its authentication code."},
      {"half a code", [&](const std::string& c) { return codeOf(archive, c).substr(0, 16); },
       "Kestrova.zip_bak: The transfer did not end with its authentication code."},
      {"one bit of the code changed",
       [&](const std::string& c) {
         std::string flipped = codeOf(archive, c);
         flipped[5] = static_cast<char>(flipped[5] ^ 1);
         return flipped;
       }, kMacWarning},
      {"the code under another installation's key",
       [&](const std::string& c) { return linkMac(*otherKey, header, archive, c); }, kMacWarning},
      {"the right code over another header", [&](const std::string& c) { return linkMac(*pairKey, "x", archive, c); },
       kMacWarning},
      {"the pair's code for another connection's challenge",
       [&](const std::string&) { return codeOf(archive, linkChallenge()); }, kMacWarning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.entries.clear();
    ASSERT_NO_FATAL_FAILURE(transfer(archive, c.code));
    EXPECT_EQ(texts(EventId::Notice), std::vector<std::string>{c.warning});
    EXPECT_EQ(markers(live()), std::vector<std::string>{"row of the standby"});
    EXPECT_FALSE(fs::exists(dir.path() / "Kestrova.zip_bak")) << "nothing unauthenticated stays";
    EXPECT_FALSE(fs::exists(dir.path() / "Backup/Kestrova.mdb"));
  }
  log.entries.clear();
  ASSERT_NO_FATAL_FAILURE(transfer(archive));
  EXPECT_EQ(markers(live()), std::vector<std::string>{"row of the primary"});
  EXPECT_TRUE(log.entries.empty());
}

// A genuine transfer recorded on the link and sent again, byte for byte, on a new connection: the
// standby's new challenge is not the one its code covers, so the database stays as it is.
TEST_F(StandbyBackupTest, ARecordedTransferSentAgainIsNotTaken) {
  const std::string archive = primaryArchive();
  std::string recorded;
  ASSERT_NO_FATAL_FAILURE(transfer(archive, [&](const std::string& challenge) {
    recorded = codeOf(archive, challenge);
    return recorded;
  }));
  ASSERT_EQ(markers(live()), std::vector<std::string>{"row of the primary"});
  addMarker(dir, "row written since");

  log.entries.clear();
  ASSERT_NO_FATAL_FAILURE(transfer(archive, [&](const std::string&) { return recorded; }));
  EXPECT_EQ(texts(EventId::Notice),
            std::vector<std::string>{kMacWarning});
  EXPECT_EQ(markers(live()), (std::vector<std::string>{"row of the primary", "row written since"}));
  EXPECT_FALSE(fs::exists(dir.path() / "Kestrova.zip_bak"));
}

// A header counts once its CR LF has come, in one arrival or several; without it there is no header:
// no answer, and the connection ends as with any other malformed header, without a replacement.
TEST_F(StandbyBackupTest, AHeaderWithoutItsCrLfIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool closeAfter;  // the sender closes after its pieces
    bool answered;
  };
  const Case cases[] = {
      {"the header in three arrivals", {"Kestrova.zip", "---34", "56\r\n"}, false, true},
      {"the header without CR LF, then the close", {"Kestrova.zip---3456"}, true, false},
      {"the header without CR LF, then archive bytes", {"Kestrova.zip---3456", std::string(100, 'z')}, false, false},
      {"the header and bytes before the answer", {"Kestrova.zip---3456\r\n" + std::string(100, 'z')}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.entries.clear();
    PrimaryPeer peer("127.0.0.1", port());
    ASSERT_TRUE(pumpUntil([&] { return s.standby.backupServer.isOpen(); }));
    for (const std::string& piece : c.pieces) {
      peer.send(piece);
      WaitMs(loop, 100);
    }
    if (c.closeAfter) peer.close();
    if (c.answered) {
      EXPECT_FALSE(answered(peer).empty());
      EXPECT_EQ(s.standby.BackupRecvSize, 3456);
      peer.close();
      ASSERT_TRUE(pumpUntilClosed());
      EXPECT_EQ(texts(EventId::Notice), std::vector<std::string>{"Kestrova.zip_bak: Size differ from Primary System."});
    } else {
      ASSERT_TRUE(pumpUntil([&] { return !s.standby.backupServer.isOpen(); }));
      if (!c.closeAfter) {
        EXPECT_TRUE(pumpUntil([&] { return peer.closed(); }));
      }
      EXPECT_EQ(peer.received(), "") << "no \"OK\" without a whole header";
      const auto errors = texts(EventId::ProcError);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find("Type mismatch: "), std::string::npos) << errors[0];
      EXPECT_NE(errors[0].find(" (Module: backupServer_DataArrival)"), std::string::npos) << errors[0];
      EXPECT_TRUE(texts(EventId::Notice).empty()) << texts(EventId::Notice)[0];
      EXPECT_FALSE(s.standby.replacing);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "Kestrova.zip_bak"));
    EXPECT_EQ(markers(live()), std::vector<std::string>{"row of the standby"});
  }
}

// A sender that closes right after its header: one close, one warning, and the checks go on.
TEST_F(StandbyBackupTest, CloseRightAfterTheHeaderClosesOnceAndTheChecksGoOn) {
  s.cycle.RunState = kRunStatePaused;
  s.settings.CheckInterval = 60;
  startTimer1(s);
  for (int attempt = 0; attempt < 2; ++attempt) {
    PrimaryPeer peer("127.0.0.1", port());
    peer.send("Kestrova.zip---3456\r\n");
    peer.close();
    ASSERT_TRUE(pumpUntil([&] {
      return texts(EventId::Notice).size() == static_cast<std::size_t>(attempt) + 1 && !s.standby.replacing;
    }));
  }
  EXPECT_EQ(texts(EventId::Notice), std::vector<std::string>(2, "Kestrova.zip_bak: Size differ from Primary System."));
  const std::string trace = dir.read("Debug/BackupServer.txt");
  std::size_t closes = 0;
  for (auto at = trace.find("backupServer_Close"); at != std::string::npos; at = trace.find("backupServer_Close", at + 1))
    ++closes;
  EXPECT_EQ(closes, 2u) << trace;
  EXPECT_TRUE(timer1On(s)) << "timer1 is on again after each";
  EXPECT_EQ(s.cycle.ActivityCode, Activity::Countdown);
  disableTimer1(s);
}

TEST_F(StandbyBackupTest, OnlyThePrimaryAddressIsAnsweredAndAStrangerDisturbsNothing) {
  PrimaryPeer transferring("127.0.0.1", port());
  transferring.send("Kestrova.zip---10\r\n");
  ASSERT_FALSE(answered(transferring).empty());

  PrimaryPeer stranger("127.0.0.3", port());
  ASSERT_TRUE(stranger.bound());
  stranger.send("Kestrova.zip---10\r\n");
  ASSERT_TRUE(pumpUntil([&] { return stranger.closed(); }));
  EXPECT_EQ(stranger.received(), "") << "no \"OK\" for another address";

  transferring.send("0123456789");
  ASSERT_TRUE(pumpUntil([&] { return s.standby.BackupRecvPos == 11; }));
  EXPECT_EQ(dir.read("Kestrova.zip_bak"), "0123456789");
  EXPECT_FALSE(transferring.closed());
  EXPECT_TRUE(log.entries.empty());
}

// One connection at a time: others from the primary while a transfer is open are closed unanswered and
// the transfer goes on. The first is reported when it is refused (it may be the primary's own transfer,
// kept out by one that holds the link); the transfer's end reports their number once, and the next
// connection is taken again.
TEST_F(StandbyBackupTest, ConnectionsDuringATransferAreRefusedTheFirstReportedAtOnce) {
  const std::string archive = primaryArchive();
  PrimaryPeer first("127.0.0.1", port());
  first.send(BackupFileHeader(static_cast<std::int64_t>(archive.size())));
  const std::string challenge = answered(first);
  ASSERT_FALSE(challenge.empty());
  const std::string refusedOne =
      "[40020] Invalid operation at current state: a transfer was already open (1 connection refused) (Module: "
      "backupServer_ConnectionRequest)";
  for (int i = 0; i < 20; ++i) {
    PrimaryPeer other("127.0.0.1", port());
    other.send("Kestrova.zip---10\r\n");
    ASSERT_TRUE(pumpUntil([&] { return other.closed(); })) << i;
    EXPECT_EQ(other.received(), "");
    EXPECT_EQ(texts(EventId::ProcError), std::vector<std::string>{refusedOne}) << "after the refused connection " << i;
  }
  EXPECT_FALSE(first.closed());

  first.send(archive + codeOf(archive, challenge));
  first.close();
  ASSERT_TRUE(pumpUntilClosed());
  EXPECT_EQ(markers(live()), std::vector<std::string>{"row of the primary"}) << "the open transfer went on";
  EXPECT_EQ(texts(EventId::ProcError),
            (std::vector<std::string>{refusedOne, "[40020] Invalid operation at current state: a transfer was already "
                                                  "open (20 connections refused) (Module: backupServer_ConnectionRequest)"}));

  PrimaryPeer next("127.0.0.1", port());
  next.send("Kestrova.zip---10\r\n");
  EXPECT_FALSE(answered(next).empty());
}

// A sender that drips its bytes, one every 50 s (never silent for a minute), under an announced length
// far beyond them, cannot hold the link: once the transfer has lasted longer than kTransferMargin and
// twice the primary's own time for what came (20 s for less than a million bytes), it ends without a
// replacement, and the next one is taken.
TEST_F(StandbyBackupTest, ADrippingTransferEndsOnceItLastsLongerThanWhatItReceivedAllows) {
  PrimaryPeer dripping("127.0.0.1", port());
  dripping.send("Kestrova.zip---50000000\r\n");
  ASSERT_FALSE(answered(dripping).empty());
  const MonoTime begun = clock.monotonic();
  MonoTime lastDrip = begun;
  ASSERT_TRUE(pumpUntil(
      [&] {
        if (simulatedSince(lastDrip) >= 50s) {
          dripping.send("x");
          lastDrip = clock.monotonic();
        }
        return dripping.closed();
      },
      10000));
  EXPECT_GE(simulatedSince(begun), kTransferMargin + 20s);
  EXPECT_LT(simulatedSince(begun), kTransferMargin + 25s);
  EXPECT_EQ(texts(EventId::Notice),
            std::vector<std::string>{"Kestrova.zip_bak: The transfer took longer than what it had received allows; it was "
                                     "ended."});
  EXPECT_FALSE(s.standby.replacing);
  EXPECT_FALSE(fs::exists(dir.path() / "Kestrova.zip_bak"));
  EXPECT_EQ(markers(live()), std::vector<std::string>{"row of the standby"});

  PrimaryPeer next("127.0.0.1", port());
  next.send("Kestrova.zip---10\r\n");
  EXPECT_FALSE(answered(next).empty());
}

// A transfer that receives nothing for a minute (its primary went with its machine) ends without a
// replacement, and the next one is taken.
TEST_F(StandbyBackupTest, ASilentTransferEndsAfterAMinute) {
  PrimaryPeer gone("127.0.0.1", port());
  gone.send("Kestrova.zip---3456\r\n");
  ASSERT_FALSE(answered(gone).empty());
  gone.send(std::string(1000, 'x'));
  ASSERT_TRUE(pumpUntil([&] { return s.standby.BackupRecvPos == 1001; }));
  const MonoTime last = clock.monotonic();
  ASSERT_TRUE(pumpUntil([&] { return gone.closed(); }, 6000));
  EXPECT_GE(simulatedSince(last), 60s);
  EXPECT_EQ(texts(EventId::Notice),
            std::vector<std::string>{"Kestrova.zip_bak: The primary sent nothing for 60 seconds; the transfer was ended."});
  EXPECT_FALSE(s.standby.replacing);
  EXPECT_FALSE(fs::exists(dir.path() / "Kestrova.zip_bak"));
  EXPECT_EQ(markers(live()), std::vector<std::string>{"row of the standby"});

  PrimaryPeer next("127.0.0.1", port());
  next.send("Kestrova.zip---10\r\n");
  EXPECT_FALSE(answered(next).empty());
}

// A transfer closed while a check waits is replaced when that check has ended, not inside it.
TEST_F(StandbyBackupTest, TransferClosedDuringACheckIsReplacedAtItsEnd) {
  const std::string archive = primaryArchive();
  s.ini.PrimarySystem = false;
  s.cycle.RunState = kRunStateRunning;
  // The first check of a new hour: its daily copy waits a second on the loop, and the close arrives then.
  s.cycle.LastHour = 8;
  s.cycle.LastCheckDate = calendarDate(localNow(clock));
  PrimaryPeer peer("127.0.0.1", port());
  ASSERT_NO_FATAL_FAILURE(sendArchive(peer, archive));
  peer.close();
  std::vector<std::string> duringCheck;
  loop.addTimer(100, [&] {
    if (s.cycle.CheckRunning && s.cycle.ReplaceAfterCheck) duringCheck = markers(live());
  });

  timer1(s);

  EXPECT_EQ(duringCheck, std::vector<std::string>{"row of the standby"});
  EXPECT_EQ(markers(live()), std::vector<std::string>{"row of the primary"});
  EXPECT_FALSE(s.standby.replacing);
  EXPECT_FALSE(s.cycle.ReplaceAfterCheck);
  EXPECT_EQ(s.cycle.ActivityCode, Activity::Countdown);
  EXPECT_TRUE(texts(EventId::ProcError).empty()) << texts(EventId::ProcError)[0];
}

TEST_F(StandbyBackupTest, Timer1IsOffDuringTheReplacementAndOnAfterIt) {
  s.cycle.RunState = kRunStatePaused;
  s.settings.CheckInterval = 60;
  startTimer1(s);
  std::vector<bool> timerOn;
  loop.addTimer(100, [this, &timerOn] {
    if (s.standby.replacing) timerOn.push_back(timer1On(s));
  });
  ASSERT_NO_FATAL_FAILURE(transfer(primaryArchive()));
  ASSERT_FALSE(timerOn.empty());
  EXPECT_EQ(std::count(timerOn.begin(), timerOn.end(), true), 0);
  EXPECT_TRUE(timer1On(s));
  disableTimer1(s);
}

// A connection that comes while the database is being replaced is closed; the replacement goes on.
TEST_F(StandbyBackupTest, ConnectionDuringTheReplacementIsClosed) {
  const std::string archive = primaryArchive();
  PrimaryPeer peer("127.0.0.1", port());
  ASSERT_NO_FATAL_FAILURE(sendArchive(peer, archive));
  peer.close();
  std::optional<PrimaryPeer> late;
  loop.addTimer(3000, [&] {
    late.emplace("127.0.0.1", port());
    late->send(BackupFileHeader(3));
  }, Loop::Repeat::Once);
  ASSERT_TRUE(pumpUntilClosed());
  ASSERT_TRUE(late.has_value()) << "the late connection came during the replacement's pauses";
  EXPECT_TRUE(late->closed());
  EXPECT_EQ(late->received(), "") << "no \"OK\" during a replacement";
  EXPECT_EQ(markers(live()), std::vector<std::string>{"row of the primary"});
  EXPECT_TRUE(log.entries.empty());
}

}  // namespace
}  // namespace kestrova::testing
