/*
 * Checks how password columns are kept: a text set through a record set is stored in a protected
 * form and comes back in clear, while raw SQL shows what the column really holds. The protection
 * rests on a key file in the database's directory. Tests that remove or replace that file open a
 * new connection afterwards, which meets the key in its new state. Errors are compared by number,
 * so a missing key, an unusable key file and an unreadable value stay apart.
 */
#include "db/protect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "db_fixture.h"

namespace kestrova {
namespace {

using testing::DbTest;
using testing::errorOf;
using testing::readFile;

// 15 characters, within the 25 of Passw, and unlikely to turn up by chance in a search of the
// file's bytes.
constexpr std::string_view kPassword = "Xq7-mail-secret";

class ProtectTest : public DbTest {
 protected:
  void storePassword(Db& db, std::string_view password) {
    auto rs = KV(Recordset::open(db, "Settings_Mail_SMTP", LockMode::Optimistic));
    // ASSERT_TRUE leaves this helper alone, not the test that called it; the row Default must
    // already exist.
    ASSERT_TRUE(KV(rs.findName("Default")));
    KV(rs.setText("Passw", password));
    KV(rs.update());
  }
  // Everything SQLite keeps of the database on disk.
  std::string fileBytes() const {
    std::string all = testing::readFile(file());
    // In WAL mode a recent commit can lie in the -wal file alone, where a search of the main file
    // would miss it.
    for (const char* suffix : {"-wal", "-shm"}) all += testing::readFile(file().string() + suffix);
    return all;
  }
  std::filesystem::path keyFile() const { return dir_.path() / kKeyFileName; }
};

TEST_F(ProtectTest, PasswordRoundTripsAndNeverLiesInTheFileInClear) {
  storePassword(db_, kPassword);
  {
    auto rs = KV(Recordset::open(db_, "Settings_Mail_SMTP"));
    EXPECT_EQ(KV(rs.text("Passw")), kPassword);
  }
  const std::string stored = raw("SELECT Passw FROM Settings_Mail_SMTP");
  EXPECT_TRUE(stored.starts_with(kProtectedMarker)) << stored;
  db_ = Db{};  // closes the connection, so the file holds everything
  EXPECT_EQ(fileBytes().find(kPassword), std::string::npos);

  // A fresh connection reads it through the key file beside the database.
  auto db = KV(Db::open(dir_.path()));
  auto rs = KV(Recordset::open(db, "Settings_Mail_SMTP"));
  EXPECT_EQ(KV(rs.text("Passw")), kPassword);
  EXPECT_EQ(std::get<std::string>(KV(rs.value("Passw"))), kPassword);
}

TEST_F(ProtectTest, TheSameValueIsStoredDifferentlyEachTime) {
  storePassword(db_, kPassword);
  // Copied now, because the second save overwrites the same row. That save must write although the
  // clear text has not changed.
  const std::string first = raw("SELECT Passw FROM Settings_Mail_SMTP");
  storePassword(db_, kPassword);
  EXPECT_NE(raw("SELECT Passw FROM Settings_Mail_SMTP"), first);
}

TEST_F(ProtectTest, LegacyClearValueReadsWithoutKeyAndIsProtectedAtItsNextSave) {
  raw("UPDATE Settings_Oper_Phone_Dialup SET LogonPassword = 'old-clear'");
  raw("INSERT INTO Settings_Oper_Phone_Dialup (Name, LogonPassword) VALUES ('Legacy', 'old-clear')");
  std::filesystem::remove(keyFile());
  {
    auto db = KV(Db::open(dir_.path()));
    auto rs = KV(Recordset::open(db, "Settings_Oper_Phone_Dialup"));
    ASSERT_TRUE(KV(rs.findName("Legacy")));
    EXPECT_EQ(KV(rs.text("LogonPassword")), "old-clear");
  }
  // create refuses a path that already has a key file, so the removal above has to come first. The
  // key is kept to open the raw column below without a record set.
  auto key = KV(SecretKey::create(keyFile()));
  auto db = KV(Db::open(dir_.path()));
  auto rs = KV(Recordset::open(db, "Settings_Oper_Phone_Dialup", LockMode::Optimistic));
  ASSERT_TRUE(KV(rs.findName("Legacy")));
  const std::string clear = KV(rs.text("LogonPassword"));
  KV(rs.setText("LogonPassword", clear));
  KV(rs.update());
  EXPECT_TRUE(raw("SELECT LogonPassword FROM Settings_Oper_Phone_Dialup").starts_with(kProtectedMarker));
  EXPECT_EQ(KV(unprotectValue(key, raw("SELECT LogonPassword FROM Settings_Oper_Phone_Dialup"))), "old-clear");
}

TEST_F(ProtectTest, MissingKeyIsAClearErrorForProtectedValuesOnly) {
  storePassword(db_, kPassword);
  std::filesystem::remove(keyFile());
  auto db = KV(Db::open(dir_.path()));
  auto rs = KV(Recordset::open(db, "Settings_Mail_SMTP", LockMode::Optimistic));
  const auto read = rs.text("Passw");
  ASSERT_EQ(errorOf(read), kErrKeyMissing);
  EXPECT_NE(read.error().description.find("Kestrova.key"), std::string::npos) << read.error().description;
  EXPECT_EQ(errorOf(rs.setText("Passw", "new")), kErrKeyMissing);
  EXPECT_EQ(KV(rs.text("HostAddress")), "");            // other columns read as usual
  EXPECT_EQ(errorOf(rs.setText("Passw", "")), 0);        // an empty password needs no key
}

TEST_F(ProtectTest, AnotherInstallationsKeyCannotOpenTheValue) {
  storePassword(db_, kPassword);
  std::filesystem::remove(keyFile());
  KV(SecretKey::create(keyFile()));
  auto db = KV(Db::open(dir_.path()));
  auto rs = KV(Recordset::open(db, "Settings_Mail_SMTP"));
  EXPECT_EQ(errorOf(rs.text("Passw")), kErrProtectedValue);
  // The right key does not help a malformed value: it gives the same error as a wrong key and is
  // not passed on as clear text.
  EXPECT_EQ(errorOf(unprotectValue(KV(SecretKey::load(keyFile())), "$KSB1$not-base64!")), kErrProtectedValue);
}

TEST_F(ProtectTest, KeyFileMustBeOwnerOnlyAndExactly32Bytes) {
  EXPECT_EQ(readFile(keyFile()).size(), SecretKey::kSize);
  struct stat st {};
  ASSERT_EQ(::stat(keyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ::chmod(keyFile().c_str(), 0644);
  EXPECT_EQ(errorOf(SecretKey::load(keyFile())), kErrKeyInvalid);
  ::chmod(keyFile().c_str(), 0600);
  EXPECT_EQ(errorOf(SecretKey::load(keyFile())), 0);
  { std::ofstream(keyFile(), std::ios::app) << "x"; }
  // One byte appended makes 33, which is refused rather than cut to 32.
  EXPECT_EQ(errorOf(SecretKey::load(keyFile())), kErrKeyInvalid);
  EXPECT_EQ(errorOf(SecretKey::create(keyFile())), kErrKeyInvalid);  // never replaces a key file
}

TEST_F(ProtectTest, ProtectedValueIsNeverCutAndItsClearWidthStillCounts) {
  const std::string longest(25, 'p');  // Passw is varChar(25); the stored form is far longer
  storePassword(db_, longest);
  auto rs = KV(Recordset::open(db_, "Settings_Mail_SMTP", LockMode::Optimistic));
  EXPECT_EQ(KV(rs.text("Passw")), longest);
  // The width is measured on the clear text: 25 characters pass and 25 + 1 = 26 are refused,
  // whatever the length of the stored form.
  EXPECT_EQ(errorOf(rs.setText("Passw", longest + "p")), kErrFieldTooSmall);
}

}  // namespace
}  // namespace kestrova
