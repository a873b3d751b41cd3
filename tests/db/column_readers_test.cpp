// Settings read from their columns: required values, numbers that must fit their type, and ports kept in
// 16-bit columns, where a negative twin reads as its port above 32767.
#include <gtest/gtest.h>

#include <string>

#include "db/recordset.h"
#include "db_fixture.h"

namespace kestrova {
namespace {

using testing::DbTest;

// The body stays empty because DbTest's SetUp does the work: it creates a database in its own
// folder and opens it into db_. The port test below is a plain TEST, since portFromStored works on
// a bare number and needs no database.
class ColumnReadersTest : public DbTest {};

// The accepted numbers run from -32768 to 65535, and the table tests both ends and one step past
// each. A negative number reads as itself plus 65536: -28861 gives 36675 and -1 gives 65535. A
// number from 0 up reads as itself.
TEST(PortColumnTest, StoredNumbersReadAsPorts) {
  struct Case {
    const char* name;
    std::int64_t stored;
    int port;  // -1: no port
  };
  const Case cases[] = {
      {"the usual FTP port", 21, 21},
      {"0 stays 0 (the callers treat it as missing)", 0, 0},
      {"36675 kept as its negative twin", -28861, 36675},
      {"the lowest twin is 32768", -32768, 32768},
      {"-1 is the highest port", -1, 65535},
      {"a port written above 32767 by another program", 40000, 40000},
      {"above 65535 is no port", 65536, -1},
      {"below the 16-bit range is no port", -32769, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The column name is passed along because the error text quotes it, together with the number
    // as it was stored.
    const Result<std::uint16_t> port = portFromStored("FtpPort", c.stored);
    // Port 0 has to come back as a success, so only a negative expectation leads to the error
    // branch.
    if (c.port < 0) {
      ASSERT_FALSE(port.ok());
      EXPECT_EQ(port.error().description,
                "Invalid procedure call or argument: FtpPort " + std::to_string(c.stored) + " is not a port number");
    } else {
      ASSERT_TRUE(port.ok()) << port.error().description;
      EXPECT_EQ(*port, c.port);
    }
  }
}

// The readers return different types, so a table cannot hold them as one kind of function pointer.
// A new reader needs an entry here and a case in readAs(); without the case it would give an empty
// text instead of a value.
enum class Reader { Text, Integer, Boolean, Int16, Int16Text, Int16OrZero, Int32OrZero, Port };

// The value a reader gives, as text, so that one table holds every reader.
Result<std::string> readAs(Reader reader, Recordset& rs, std::string_view column) {
  // TRY leaves readAs() with the reader's own error, so its number and description reach the test
  // unchanged. The text reader already returns the right type and is passed on as it is.
  switch (reader) {
    case Reader::Text: return requiredText(rs, column);
    case Reader::Integer: return std::to_string(TRY(requiredInteger(rs, column)));
    // std::to_string would turn the flag into 1 or 0; the words keep a flag apart from a number in
    // the table.
    case Reader::Boolean: return std::string(TRY(requiredBoolean(rs, column)) ? "True" : "False");
    case Reader::Int16: return std::to_string(TRY(requiredInt16(rs, column)));
    case Reader::Int16Text: return std::to_string(TRY(requiredInt16Text(rs, column)));
    case Reader::Int16OrZero: return std::to_string(TRY(readInt16(rs, column)));
    case Reader::Int32OrZero: return std::to_string(TRY(readInt32(rs, column)));
    case Reader::Port: return std::to_string(TRY(readPort(rs, column)));
  }
  return std::string{};
}

// Values are stored with raw SQL, as another program or an old console could leave them: the record set
// itself refuses to write most of them.
TEST_F(ColumnReadersTest, GiveTheValueOrTheNumberedError) {
  struct Case {
    const char* name;
    Reader reader;
    const char* column;  // of Settings_General
    const char* stored;  // an SQL literal
    const char* value;   // what the reader gives; "" when it fails
    long error;
    const char* text;  // the error's description
  };
  // The same stored value can end differently by reader. NULL is error 94 for the required readers
  // but 0 for readInt16, readInt32 and readPort. A number out of range is error 6, yet the text
  // '40000' read as a 16-bit number is error 13, like a text with no number in it. Cutting 40000
  // to 16 bits would give 40000 - 65536 = -25536, which is why that row expects an overflow.
  const Case cases[] = {
      {"a required text", Reader::Text, "Version", "'9.02'", "9.02", 0, ""},
      {"a required text without a value", Reader::Text, "Version", "NULL", "", 94, "Invalid use of Null: Version"},
      {"an empty text is a value", Reader::Text, "Version", "''", "", 0, ""},
      {"a required number without a value", Reader::Integer, "LogIndexReqAck", "NULL", "", 94,
       "Invalid use of Null: LogIndexReqAck"},
      {"a required number that is a text", Reader::Integer, "LogIndexReqAck", "'12a'", "", 13,
       "Type mismatch: Settings_General.LogIndexReqAck holds no number."},
      {"a required number beyond 32 bits", Reader::Integer, "LogIndexReqAck", "2147483648", "", 6,
       "Overflow: LogIndexReqAck"},
      {"a required flag", Reader::Boolean, "TestUse", "-1", "True", 0, ""},
      {"a required flag without a value", Reader::Boolean, "TestUse", "NULL", "", 94, "Invalid use of Null: TestUse"},
      {"the top of 16 bits", Reader::Int16, "DelOldLogDays", "32767", "32767", 0, ""},
      {"the bottom of 16 bits", Reader::Int16, "DelOldLogDays", "-32768", "-32768", 0, ""},
      {"one past the top of 16 bits", Reader::Int16, "DelOldLogDays", "32768", "", 6, "Overflow: DelOldLogDays"},
      {"one below the bottom of 16 bits", Reader::Int16, "DelOldLogDays", "-32769", "", 6, "Overflow: DelOldLogDays"},
      {"a 16-bit number without a value", Reader::Int16, "DelOldLogDays", "NULL", "", 94,
       "Invalid use of Null: DelOldLogDays"},
      {"a number in a text, blanks around", Reader::Int16Text, "TestSeverity", "' 160 '", "160", 0, ""},
      {"a text that is no number", Reader::Int16Text, "TestSeverity", "'16o'", "", 13,
       "Type mismatch: TestSeverity \"16o\""},
      {"a number in a text beyond 16 bits", Reader::Int16Text, "TestSeverity", "'40000'", "", 13,
       "Type mismatch: TestSeverity \"40000\""},
      {"a number text without a value", Reader::Int16Text, "TestSeverity", "NULL", "", 94,
       "Invalid use of Null: TestSeverity"},
      {"a 16-bit setting without a value reads as 0", Reader::Int16OrZero, "LogIndexEvent", "NULL", "0", 0, ""},
      {"a 16-bit setting beyond its range is not cut to -25536", Reader::Int16OrZero, "LogIndexEvent", "40000", "", 6,
       "Overflow: LogIndexEvent"},
      {"a 32-bit setting at its bottom", Reader::Int32OrZero, "LogIndexReqAck", "-2147483648", "-2147483648", 0, ""},
      {"a 32-bit setting beyond its range", Reader::Int32OrZero, "LogIndexReqAck", "2147483648", "", 6,
       "Overflow: LogIndexReqAck"},
      {"a 32-bit setting without a value reads as 0", Reader::Int32OrZero, "LogIndexReqAck", "NULL", "0", 0, ""},
      {"a port kept as its negative twin", Reader::Port, "LogIndexEvent", "-28861", "36675", 0, ""},
      {"a port without a value reads as 0", Reader::Port, "LogIndexEvent", "NULL", "0", 0, ""},
      {"a port that is a text", Reader::Port, "LogIndexEvent", "'x'", "", 13,
       "Type mismatch: Settings_General.LogIndexEvent holds no number."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The literal is pasted in as it stands, so a text brings its own quotes. Values from earlier
    // cases stay in the row, which does no harm because a case reads just the column it has
    // written.
    raw(std::string("UPDATE Settings_General SET ") + c.column + " = " + c.stored);
    // Opened anew for each case, after raw() has written and closed its own connection, so that
    // the record set starts from the value just stored.
    auto rs = KV(Recordset::openFirstRow(db_, "Settings_General"));
    const Result<std::string> got = readAs(c.reader, rs, c.column);
    // The error number picks the branch, not the expected value, because a successful read may
    // also give an empty text.
    if (c.error == 0) {
      ASSERT_TRUE(got.ok()) << got.error().description;
      EXPECT_EQ(*got, c.value);
    } else {
      // The message is built only when the read succeeded against expectation, so there is a value
      // to print.
      ASSERT_FALSE(got.ok()) << "read " << *got;
      // The number alone would not tell the failures apart: error 13 comes with one text for a
      // column that holds no number and another for a text that cannot be converted.
      EXPECT_EQ(got.error().number, c.error);
      EXPECT_EQ(got.error().description, c.text);
    }
  }
}

}  // namespace
}  // namespace kestrova
