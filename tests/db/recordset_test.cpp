/*
 * Exercises record sets, appends and transactions against a real SQLite file. A change takes three
 * steps: a row is made current or added, the setters check and hold the values, and update writes
 * them; moving away before update drops them. Results are read back through a newly opened record
 * set or through raw SQL, which shows the stored form. Raw SQL and second connections also play
 * the other program that changes, deletes or locks rows while the fixture's connection is at work.
 * Failures are compared by error number.
 */
#include "db/recordset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/vocabulary.h"
#include "db_fixture.h"

namespace kestrova {
namespace {

using testing::DbTest;
using testing::errorOf;

class RecordsetTest : public DbTest {
 protected:
  // Saves one row per name, in the order given. That order is the stored order the tests rely on,
  // and the columns not set here take the defaults of an added row.
  void addReceivers(std::string_view table, std::vector<std::string> names) {
    auto rs = KV(Recordset::open(db_, table, LockMode::Optimistic));
    for (const auto& n : names) {
      KV(rs.addNew());
      KV(rs.setText("Name", n));
      KV(rs.update());
    }
  }
  void expectNames(std::string_view table, const std::vector<std::string>& want) {
    // A record set of its own, so the names come from the file and not from the rows a writer
    // still holds.
    auto rs = KV(Recordset::open(db_, table));
    std::vector<std::string> got;
    for (rs.moveFirst(); !rs.eof(); rs.moveNext()) got.push_back(KV(rs.text("Name")));
    EXPECT_EQ(got, want);
  }
};

TEST_F(RecordsetTest, StoredOrderIsKeptAfterDeletesAndAdditions) {
  addReceivers("Recv_Phone_MO", {"Echo", "Alpha", "Delta", "Bravo", "Charlie"});
  {
    auto rs = KV(Recordset::open(db_, "Recv_Phone_MO", LockMode::Optimistic));
    // Delete while walking: the deleted row stays current until the next move.
    for (rs.moveFirst(); !rs.eof(); rs.moveNext()) {
      const std::string name = KV(rs.text("Name"));
      if (name == "Alpha" || name == "Bravo") {
        KV(rs.deleteCurrent());
        // The position stays on the deleted row, which has no readable fields. If the deletion
        // already moved on, the loop's moveNext would skip a row: after Alpha it would pass over
        // Delta and land on Bravo.
        EXPECT_EQ(errorOf(rs.text("Name")), kErrNoCurrentRecord);
      }
    }
    // 5 - 2 = 3: the open record set counts its own deletions without being opened again.
    EXPECT_EQ(rs.recordCount(), 3u);
    KV(rs.addNew());
    KV(rs.setText("Name", "Aardvark"));
    KV(rs.update());
    EXPECT_EQ(KV(rs.text("Name")), "Aardvark");  // the added row is current
  }
  // Aardvark stands last although it sorts first: an added row goes to the end of the stored
  // order, and the two deleted places are not filled.
  expectNames("Recv_Phone_MO", {"Echo", "Delta", "Charlie", "Aardvark"});

  auto rs = KV(Recordset::open(db_, "Recv_Phone_MO"));
  rs.moveLast();
  EXPECT_EQ(KV(rs.text("Name")), "Aardvark");
  rs.movePrevious();
  rs.movePrevious();
  // Three steps back from the last of four rows: Aardvark, Charlie, Delta, Echo. One step more
  // leaves the rows and stands before the first, a position apart from the end.
  rs.movePrevious();
  EXPECT_EQ(KV(rs.text("Name")), "Echo");
  rs.movePrevious();
  EXPECT_TRUE(rs.bof());
  EXPECT_FALSE(rs.eof());
  EXPECT_EQ(errorOf(rs.text("Name")), kErrNoCurrentRecord);
}

TEST_F(RecordsetTest, EmptyTableIsAtBofAndEof) {
  auto rs = KV(Recordset::open(db_, "SuppGrp_Jour"));
  EXPECT_TRUE(rs.bof());
  EXPECT_TRUE(rs.eof());
  // Moving on from the end is no error and stays at the end, so a walk over an empty table simply
  // does nothing.
  rs.moveNext();
  EXPECT_TRUE(rs.eof());
  EXPECT_EQ(errorOf(rs.integer("Date")), kErrNoCurrentRecord);
}

TEST_F(RecordsetTest, NameLookUpIsExactAndCaseSensitive) {
  // Three names that differ only in case or in a trailing space. A look-up that ignored either
  // would stop at the wrong row, since all three may stand in the table together.
  addReceivers("SuppGrp_Perm", {"Network", "network", "Network "});
  auto rs = KV(Recordset::open(db_, "SuppGrp_Perm"));
  EXPECT_TRUE(KV(rs.findName("network")));
  EXPECT_EQ(KV(rs.text("Name")), "network");
  EXPECT_TRUE(KV(rs.findName("Network ")));
  EXPECT_EQ(KV(rs.text("Name")), "Network ");
  EXPECT_FALSE(KV(rs.findName("NETWORK")));
  // A failed look-up does not stay on the row found before; it leaves the record set at the end.
  // Callers have to test the result before they read a field.
  EXPECT_TRUE(rs.eof());
  auto logs = KV(Recordset::open(db_, "LogFiles_Event"));
  EXPECT_EQ(errorOf(logs.findName("x")), kErrItemNotFound);  // a table without Name
}

TEST_F(RecordsetTest, BookmarkComesBackToTheRowOrEndAfterAWalk) {
  addReceivers("Recv_Pager_Alfa", {"Kilo", "Lima", "Mike"});
  auto rs = KV(Recordset::open(db_, "Recv_Pager_Alfa", LockMode::Optimistic));
  // Opening stands on the first row, Kilo, so a single move reaches Lima.
  rs.moveNext();
  const int lima = rs.bookmark();
  // Starts an edit on Lima that is never saved. The moveFirst of the walk below is what drops it.
  KV(rs.setText("PagerNumber", "123"));
  std::vector<std::string> walked;
  for (rs.moveFirst(); !rs.eof(); rs.moveNext()) walked.push_back(KV(rs.text("Name")));
  EXPECT_EQ(walked, (std::vector<std::string>{"Kilo", "Lima", "Mike"}));
  // The end is a position that can be marked like a row, so code that walks a record set can put
  // it back wherever it stood.
  const int end = rs.bookmark();
  rs.moveToBookmark(lima);
  EXPECT_EQ(KV(rs.text("Name")), "Lima");
  EXPECT_EQ(KV(rs.text("PagerNumber")), "");  // the walk dropped the unsaved change
  EXPECT_FALSE(rs.editing());
  rs.moveToBookmark(end);
  EXPECT_TRUE(rs.eof());
  rs.moveFirst();
  rs.movePrevious();
  const int before = rs.bookmark();
  // Move away first, so that bof below comes from the bookmark and not from a position that never
  // changed.
  rs.moveLast();
  rs.moveToBookmark(before);
  EXPECT_TRUE(rs.bof());
  EXPECT_FALSE(rs.eof());
}

// Every keyed and list table: AddNew and Update store each column's default, as the adders do.
TEST_F(RecordsetTest, AddNewWritesEveryDefault) {
  for (const auto& table : schemaTables()) {
    // Left out because these tables hold a single row that already exists; adding a second is not
    // how they are used.
    if (table.kind == TableKind::OneRow) continue;
    SCOPED_TRACE(std::string(table.name));
    {
      auto rs = KV(Recordset::open(db_, table.name, LockMode::Optimistic));
      KV(rs.addNew());
      if (table.column("Name")) KV(rs.setText("Name", "Added"));
      // Indexx is a primary key and has no usable default: a row without it is refused with
      // kErrNullKey.
      if (table.column("Indexx")) KV(rs.setInteger("Indexx", 1));
      KV(rs.update());
    }
    auto rs = KV(Recordset::open(db_, table.name));
    // The table may already hold rows, and the added one is last in stored order.
    rs.moveLast();
    ASSERT_EQ(rs.fieldCount(), static_cast<int>(table.columns.size()));
    for (int i = 0; i < rs.fieldCount(); ++i) {
      // Field i of the file is matched with column i of the schema, so a column out of place fails
      // here as well as a wrong default.
      const ColumnDef& c = table.columns[static_cast<std::size_t>(i)];
      EXPECT_EQ(rs.fieldName(i), c.name);
      if (c.name == "Name" || c.name == "Indexx") continue;
      // addDefault and not the column's value, because the two can differ: MoCalling is True for
      // an added row and False when the migration writes it.
      EXPECT_EQ(KV(rs.value(i)), literalValue(c.addDefault())) << c.name;
    }
  }
  auto rs = KV(Recordset::open(db_, "SuppGrp_Perm"));
  ASSERT_TRUE(KV(rs.findName("Added")));
  EXPECT_EQ(KV(rs.integer("DutyTimeMon")), kDutyWorkdayHours);
  EXPECT_EQ(KV(rs.integer("DutyTimeSun")), kDutyNone);
  EXPECT_TRUE(KV(rs.boolean("SendMessWhenExp")));
  auto pager = KV(Recordset::open(db_, "Recv_Pager_Num"));
  ASSERT_TRUE(KV(pager.findName("Added")));
  EXPECT_TRUE(KV(pager.boolean("MoCalling")));  // Add writes True, the migration False
}

TEST_F(RecordsetTest, BitIsStoredAsMinusOneAndZeroAndAnyNonZeroReadsTrue) {
  addReceivers("Recv_Mail_SMTP", {"Mail"});
  {
    auto rs = KV(Recordset::open(db_, "Recv_Mail_SMTP", LockMode::Optimistic));
    KV(rs.setBoolean("UseMailServer2", true));
    // The number is turned into a flag before it is stored: 5 goes in and the raw column shows -1.
    KV(rs.setInteger("Enabled", 5));  // any non-zero number is True
    KV(rs.update());
  }
  EXPECT_EQ(raw("SELECT UseMailServer2 FROM Recv_Mail_SMTP"), "-1");
  EXPECT_EQ(raw("SELECT Enabled FROM Recv_Mail_SMTP"), "-1");
  {
    auto rs = KV(Recordset::open(db_, "Recv_Mail_SMTP", LockMode::Optimistic));
    KV(rs.setBoolean("UseMailServer2", false));
    KV(rs.update());
  }
  EXPECT_EQ(raw("SELECT UseMailServer2 FROM Recv_Mail_SMTP"), "0");

  // Values written by other programs: 1 and 7 are True, 0 and Null False.
  const struct { const char* stored; bool flag; } kStored[] = {{"1", true}, {"7", true}, {"-1", true},
                                                              {"0", false}, {"NULL", false}};
  for (const auto& s : kStored) {
    SCOPED_TRACE(s.stored);
    // Raw SQL puts the number in as it stands, past the setter that would have turned it into -1
    // or 0.
    raw(std::string("UPDATE Recv_Mail_SMTP SET Enabled = ") + s.stored);
    auto rs = KV(Recordset::open(db_, "Recv_Mail_SMTP"));
    EXPECT_EQ(KV(rs.boolean("Enabled")), s.flag);
  }
}

struct RangeCase {
  const char* name;
  std::string_view table, column;
  Value value;
  long error;  // 0: accepted
};

TEST_F(RecordsetTest, SixteenBitAndThirtyTwoBitColumnsRefuseOverflow) {
  // The cases run on one row and build on each other. LogIndexEvent takes 32767, then -32768, then
  // refuses 32768, which must leave -32768 held for the update.
  const RangeCase kCases[] = {
      {"smallInt top", "Settings_General", "LogIndexEvent", Value{std::int64_t{32767}}, 0},
      {"smallInt bottom", "Settings_General", "LogIndexEvent", Value{std::int64_t{-32768}}, 0},
      {"smallInt one past the top", "Settings_General", "LogIndexEvent", Value{std::int64_t{32768}}, kErrOverflow},
      {"smallInt below the bottom", "Settings_General", "BackupHour", Value{std::int64_t{-32769}}, kErrOverflow},
      {"smallInt from a text", "Settings_General", "LogIndexAlarm", Value{std::string("40000")}, kErrOverflow},
      {"smallInt from a non-number", "Settings_General", "LogIndexAlarm", Value{std::string("12a")}, kErrTypeMismatch},
      {"integer top", "Settings_General", "LogIndexReqAck", Value{std::int64_t{2147483647}}, 0},
      {"integer one past the top", "Settings_General", "LogIndexReqAck", Value{std::int64_t{2147483648}}, kErrOverflow},
  };
  auto rs = KV(Recordset::openFirstRow(db_, "Settings_General", LockMode::Optimistic));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The setter refuses the value, not the update. A text is converted first and checked for
    // range afterwards, so "40000" overflows while "12a" is a type mismatch.
    EXPECT_EQ(errorOf(rs.setValue(c.column, c.value)), c.error);
  }
  KV(rs.update());
  EXPECT_EQ(raw("SELECT LogIndexEvent FROM Settings_General"), "-32768");
  EXPECT_EQ(raw("SELECT BackupHour FROM Settings_General"), "3");  // the refused value never reached the row
}

TEST_F(RecordsetTest, TextWidthsCountCharactersAndDatesMustBeDates) {
  addReceivers("SuppGrp_Perm", {"Group"});
  auto rs = KV(Recordset::open(db_, "SuppGrp_Perm", LockMode::Optimistic));
  EXPECT_EQ(errorOf(rs.setText("NewNodeName", std::string(250, 'x'))), 0);
  EXPECT_EQ(errorOf(rs.setText("NewNodeName", std::string(251, 'x'))), kErrFieldTooSmall);
  std::string accented;
  for (int i = 0; i < 250; ++i) accented += "\xC3\xA9";  // 250 characters, 500 bytes
  EXPECT_EQ(errorOf(rs.setText("ReqAckRunProg", accented)), 0);
  // Name is 50 characters wide. The refusal keeps the held name, so the update below still goes
  // through.
  EXPECT_EQ(errorOf(rs.setText("Name", std::string(51, 'n'))), kErrFieldTooSmall);
  EXPECT_EQ(errorOf(rs.setText("Priority", std::string(255, 'p'))), 0);  // text without a width: 255
  EXPECT_EQ(errorOf(rs.setText("Priority", std::string(256, 'p'))), kErrFieldTooSmall);
  KV(rs.update());
  // SQLite's length() counts the characters of a text, so 250 and not 500 shows that the accented
  // text was stored whole and as valid UTF-8.
  EXPECT_EQ(raw("SELECT length(ReqAckRunProg) FROM SuppGrp_Perm"), "250");

  auto gen = KV(Recordset::openFirstRow(db_, "Settings_General", LockMode::Optimistic));
  EXPECT_EQ(errorOf(gen.setText("TestLastSent", "2026-12-14")), 0);
  // A day-first date is refused rather than guessed at; the accepted texts here start with the
  // year.
  EXPECT_EQ(errorOf(gen.setText("TestLastSent", "14/12/2026")), kErrTypeMismatch);
  // The local time goes out and back through the same time zone, so the result does not depend on
  // the machine. Single digits are padded: 8, 5, 9 becomes 08:05:09.
  KV(gen.setDateTime("TestLastSent", toLocal(fromLocal(2026, 12, 14, 8, 5, 9))));
  EXPECT_EQ(KV(gen.text("TestLastSent")), "2026-12-14 08:05:09");
}

TEST_F(RecordsetTest, ReadOnlyRecordSetRefusesChanges) {
  // Without a lock mode the record set is read-only. The setter, addNew and deleteCurrent each
  // refuse at once, with no update needed to find out.
  auto rs = KV(Recordset::openFirstRow(db_, "Settings_General"));
  EXPECT_EQ(errorOf(rs.setText("DebugMode", "Debug All")), kErrNotUpdatable);
  EXPECT_EQ(errorOf(rs.addNew()), kErrNotUpdatable);
  EXPECT_EQ(errorOf(rs.deleteCurrent()), kErrNotUpdatable);
  EXPECT_EQ(errorOf(rs.text("NoSuchColumn")), kErrItemNotFound);
  EXPECT_EQ(errorOf(Recordset::open(db_, "Event_SNMP")), kErrTableNotFound);
}

TEST_F(RecordsetTest, OneRowTableWithoutItsRowFailsLikeEndOfFile) {
  {
    auto rs = KV(Recordset::openFirstRow(db_, "Event_CommPort", LockMode::Optimistic));
    EXPECT_EQ(KV(rs.text("Status")), kStatusNotStarted);
    // A deletion takes effect without update, so the table is empty when it is opened again below.
    KV(rs.deleteCurrent());
  }
  // The open itself fails, instead of giving a record set at its end. Whoever gets a record set
  // from openFirstRow can read fields without testing eof first.
  EXPECT_EQ(errorOf(Recordset::openFirstRow(db_, "Event_CommPort")), kErrNoCurrentRecord);
}

TEST_F(RecordsetTest, UpdateWritesOnlyTheChangedColumnsSoTwoWritersKeepBothChanges) {
  auto console = KV(Recordset::openFirstRow(db_, "Settings_SNMP_Agent", LockMode::Optimistic));
  // Both record sets read the row before either one writes. If update wrote all columns, the
  // server's save would put its old UdpPort back over the console's 1617.
  auto server = KV(Recordset::openFirstRow(db_, "Settings_SNMP_Agent", LockMode::Optimistic));
  KV(console.setInteger("UdpPort", 1617));
  KV(server.setText("Status", "Started"));
  KV(console.update());
  KV(server.update());
  auto rs = KV(Recordset::openFirstRow(db_, "Settings_SNMP_Agent"));
  EXPECT_EQ(KV(rs.integer("UdpPort")), 1617);
  EXPECT_EQ(KV(rs.text("Status")), "Started");
}

TEST_F(RecordsetTest, ChangesToARowAnotherProgramDeletedAreRefused) {
  addReceivers("Recv_Pager_Alfa", {"Pager"});
  auto rs = KV(Recordset::open(db_, "Recv_Pager_Alfa", LockMode::Optimistic));
  raw("DELETE FROM Recv_Pager_Alfa");
  // Setting succeeds because it works on the row held in memory. The loss shows at update, which
  // finds no row left in the file to change and must not report success.
  KV(rs.setText("PagerNumber", "0746123456"));
  EXPECT_EQ(errorOf(rs.update()), kErrRecordDeleted);
}

TEST_F(RecordsetTest, AnotherWriterHoldingTheFileIsRecordLocked) {
  auto other = KV(Db::open(dir_.path()));
  // Holds the write lock until the end of the test. tx is declared after other, so it is destroyed
  // first and rolls back while its connection is still open.
  auto tx = KV(Transaction::begin(other));
  // No waiting: a locked file is reported at once instead of after the usual time of retries.
  db_.setBusyTimeout(0);
  // Opening and reading still work while another connection holds the write lock; the refusal
  // comes when update wants to write.
  auto rs = KV(Recordset::openFirstRow(db_, "Settings_General", LockMode::Optimistic));
  KV(rs.setInteger("LogIndexEvent", 7));
  EXPECT_EQ(errorOf(rs.update()), kErrRecordLocked);
  EXPECT_EQ(errorOf(Transaction::begin(db_)), kErrRecordLocked);
}

TEST_F(RecordsetTest, TransactionRollsBackUnlessCommitted) {
  {
    auto tx = KV(Transaction::begin(db_));
    // appendRow runs on the same connection and so falls inside its open transaction. Leaving the
    // block destroys tx uncommitted, which takes the row back.
    KV(appendRow(db_, "LogFiles_Event", {{"Index", Value{std::int64_t{1}}}}));
  }
  EXPECT_EQ(KV(countRows(db_, "LogFiles_Event")), 0);
  {
    auto tx = KV(Transaction::begin(db_));
    KV(appendRow(db_, "LogFiles_Event", {{"Index", Value{std::int64_t{1}}}}));
    KV(tx.commit());
  }
  EXPECT_EQ(KV(countRows(db_, "LogFiles_Event")), 1);
}

TEST_F(RecordsetTest, LogsAreAppendedWithoutReadingAndReadInIndexOrder) {
  // Added out of order, so that neither the stored order nor its reverse can pass for a sorted
  // result.
  for (std::int64_t index : {612140002, 612140005, 612140001, 612140004, 612140003}) {
    KV(appendRow(db_, "LogFiles_Event",
                 {{"Index", Value{index}}, {"DateAndTime", Value{std::string("2026-12-14 10:00:00")}},
                  {"Priority", Value{std::string(kSeverityMinor)}}, {"NodeName", Value{std::string("router")}},
                  {"Message", Value{std::string("link down")}}, {"EventSource", Value{std::string(kSourceSyslog)}}}));
  }
  // The limit applies after the sorting: of five rows the two highest remain, 612140005 and
  // 612140004. A limit of 0 means all rows.
  auto newest = KV(Recordset::open(db_, "LogFiles_Event", OpenOptions{LockMode::ReadOnly, "Index DESC", 2}));
  EXPECT_EQ(newest.recordCount(), 2u);
  EXPECT_EQ(KV(newest.integer("Index")), 612140005);
  newest.moveNext();
  EXPECT_EQ(KV(newest.integer("Index")), 612140004);

  auto ascending = KV(Recordset::open(db_, "LogFiles_Event", OpenOptions{LockMode::ReadOnly, "Index ASC", 0}));
  EXPECT_EQ(KV(ascending.integer(0)), 612140001);  // by position: Index is the first column

  // Two keys: the date first, then the index (a row of January 2030, year digit 0, ahead of one of
  // December 2029, digit 9).
  KV(appendRow(db_, "LogFiles_Event", {{"Index", Value{std::int64_t{912310001}}},
                                       {"DateAndTime", Value{std::string("2029-12-31 23:00:00")}}}));
  KV(appendRow(db_, "LogFiles_Event", {{"Index", Value{std::int64_t{1020001}}},
                                       {"DateAndTime", Value{std::string("2030-01-02 08:00:00")}}}));
  // By index alone 912310001 would come before 1020001; the date puts the row of 2030 first. The
  // third place is a tie of five rows with the same moment, settled by the second key.
  auto byDate = KV(Recordset::open(db_, "LogFiles_Event", OpenOptions{LockMode::ReadOnly, "DateAndTime DESC, Index DESC", 3}));
  EXPECT_EQ(KV(byDate.integer("Index")), 1020001);
  byDate.moveNext();
  EXPECT_EQ(KV(byDate.integer("Index")), 912310001);
  byDate.moveNext();
  EXPECT_EQ(KV(byDate.integer("Index")), 612140005) << "same moment: the higher index first";
  // Each key of the list is checked against the table's columns, not just the first.
  EXPECT_EQ(errorOf(Recordset::open(db_, "LogFiles_Event", OpenOptions{LockMode::ReadOnly, "Index DESC, Nothing", 0})),
            kErrItemNotFound);

  // A sort text is taken apart into column names and directions and is not handed to SQLite as it
  // stands: "Index;" is no column.
  EXPECT_EQ(errorOf(Recordset::open(db_, "LogFiles_Event", OpenOptions{LockMode::ReadOnly, "Index; DROP", 0})),
            kErrItemNotFound);
  EXPECT_EQ(errorOf(Recordset::open(db_, "LogFiles_Event", OpenOptions{LockMode::ReadOnly, "Index SIDEWAYS", 0})),
            kErrTypeMismatch);
  EXPECT_EQ(errorOf(appendRow(db_, "LogFiles_Event", {{"NodeName", Value{std::string(101, 'n')}}})),
            kErrFieldTooSmall);
  // The name must match in case too, although SQLite itself would take Nodename for NodeName.
  EXPECT_EQ(errorOf(appendRow(db_, "LogFiles_Event", {{"Nodename", Value{std::string("x")}}})), kErrItemNotFound);
}

TEST_F(RecordsetTest, AppendedRowsFollowTheColumnsOfTheFileWhenAnotherProgramChangesThem) {
  // The same append is repeated through the test, so a statement kept from the first call meets a
  // file whose columns have changed since.
  const auto append = [&] {
    return appendRow(db_, "LogFiles_Event", {{"Index", Value{std::int64_t{1}}}, {"NodeName", Value{std::string("r1")}}});
  };
  KV(append());
  // An older file without the column: the next append refuses it, as it would have at the first.
  raw("DELETE FROM LogFiles_Event");
  // An older file has no index on the column either.
  raw("DROP INDEX \"LogFiles_Event_NodeName\"");
  // SQLite refuses to drop a column that an index still uses, so both indexes have to go before
  // the column.
  raw("DROP INDEX \"LogFiles_Event_NodeName_NoCase\"");
  raw("ALTER TABLE LogFiles_Event DROP COLUMN NodeName");
  EXPECT_EQ(errorOf(append()), kErrItemNotFound);
  raw("ALTER TABLE LogFiles_Event ADD COLUMN NodeName TEXT");
  KV(append());
  EXPECT_EQ(raw("SELECT NodeName FROM LogFiles_Event"), "r1");
}

// Record sets, counts and transactions run statements kept prepared on the connection: they read a
// table with the columns the file has now, report a table another program removed as a fresh
// statement would, and hold no snapshot between uses, so another connection's checkpoint completes.
TEST_F(RecordsetTest, KeptStatementsFollowTheFileAndHoldNothingBetweenUses) {
  addReceivers("Recv_Pager_Alfa", {"Pager"});
  const int columns = KV(Recordset::open(db_, "Recv_Pager_Alfa")).fieldCount();
  EXPECT_EQ(KV(countRows(db_, "Recv_Pager_Alfa")), 1);
  raw("ALTER TABLE Recv_Pager_Alfa ADD COLUMN Extra TEXT");
  raw("UPDATE Recv_Pager_Alfa SET Extra = 'added'");
  auto rs = KV(Recordset::open(db_, "Recv_Pager_Alfa"));
  // The new column comes last, at position columns, because ALTER TABLE adds at the end. A
  // statement still tied to the old columns would miss it.
  ASSERT_EQ(rs.fieldCount(), columns + 1);
  EXPECT_EQ(rs.fieldName(columns), "Extra");
  EXPECT_EQ(KV(rs.text("Extra")), "added");
  EXPECT_EQ(KV(rs.text("Name")), "Pager");

  // Nothing of the reads above is held: a writer and a full checkpoint of another connection go through.
  raw("INSERT INTO Recv_Pager_Alfa (Name) VALUES ('Second')");
  // The first value returned is the busy flag; 0 means no reader or writer stood in the way. rs is
  // still open here, so an open record set must not keep a read going.
  EXPECT_EQ(raw("PRAGMA wal_checkpoint(TRUNCATE)"), "0");
  {
    // An empty transaction, to show that begin and commit leave nothing open either before the
    // checkpoint is tried again.
    auto tx = KV(Transaction::begin(db_));
    KV(tx.commit());
  }
  EXPECT_EQ(raw("PRAGMA wal_checkpoint(TRUNCATE)"), "0");

  raw("DROP TABLE Recv_Pager_Alfa");
  EXPECT_EQ(errorOf(Recordset::open(db_, "Recv_Pager_Alfa")), kErrTableNotFound);
  EXPECT_EQ(errorOf(countRows(db_, "Recv_Pager_Alfa")), kErrTableNotFound);
}

TEST_F(RecordsetTest, ReqAckIndexIsAPrimaryKeyThatRefusesADuplicate) {
  auto row = [](std::int64_t indexx) -> std::vector<std::pair<std::string_view, Value>> {
    return {{"Indexx", Value{indexx}}, {"DateAndTime", Value{std::string("2026-12-14 10:00:00")}},
            {"AlarmID", Value{std::int64_t{901}}}, {"AckStatus", Value{std::int64_t{1}}}};
  };
  KV(appendRow(db_, "LogFiles_ReqAck", row(612140001)));
  // 612140003 goes in before 612140002, so that the order of addition and the order of the keys
  // differ in the checks below.
  KV(appendRow(db_, "LogFiles_ReqAck", row(612140003)));
  EXPECT_EQ(errorOf(appendRow(db_, "LogFiles_ReqAck", row(612140001))), kErrDuplicateKey);
  // A missing key is refused. SQLite would fill it with a number of its own if the column were the
  // table's rowid.
  EXPECT_EQ(errorOf(appendRow(db_, "LogFiles_ReqAck", {{"AlarmID", Value{std::int64_t{902}}}})), kErrNullKey);
  KV(appendRow(db_, "LogFiles_ReqAck", row(612140002)));

  // Stored order is the order of addition; "Indexx DESC" gives the newest first.
  auto stored = KV(Recordset::open(db_, "LogFiles_ReqAck"));
  stored.moveLast();
  EXPECT_EQ(KV(stored.integer("Indexx")), 612140002);
  auto newest = KV(Recordset::open(db_, "LogFiles_ReqAck", OpenOptions{LockMode::ReadOnly, "Indexx DESC", 0}));
  EXPECT_EQ(KV(newest.integer("Indexx")), 612140003);
  // Two of the five appends were refused and left no row behind, so 5 - 2 = 3.
  EXPECT_EQ(newest.recordCount(), 3u);
}

}  // namespace
}  // namespace kestrova
