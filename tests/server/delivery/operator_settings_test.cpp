// The settings readers against a real database: delay classes, exact operator names, numeric texts,
// the receiver type's table, the protected password, and what survives a reader's failure.
#include "server/delivery/operator_settings.h"

#include <gtest/gtest.h>

#include "delivery_fixture.h"

namespace kestrova::testing {
namespace {

// Both helpers open or use the database under dir on their own, so a test can change rows between
// two reader calls. Their ASSERT macros return only from the helper, not from the test that called
// it: after a failed insert or statement the test body still runs on, and its later failures may
// just follow from the first.
class OperatorSettingsTest : public DeliveryTest {
 protected:
  // Inserts a complete profile, so a test names only what differs. The extra cells go after the
  // standard ones, and a column may then stand in the list twice: with {"Protocol", "TAP"} the
  // list holds UCP-30 first and TAP last, and the tests rely on the last one being stored.
  void addDialup(const std::string& table, const std::string& name, std::vector<Cell> extra = {}) {
    std::vector<Cell> cells = {{"Name", name},
                               {"Protocol", std::string("UCP-30")},
                               {"TerminalNumber", std::string("0794999")},
                               {"ModemInitString", std::string("AT&FX3")},
                               {"ModemSpeed", std::string("9600")},
                               {"ModemSettings", std::string("E,7,1")},
                               {"LogonID", std::string("kestrova")},
                               {"LogonPassword", std::string("s3cret pw")},
                               {"MaxChar", std::string("160")},
                               {"CharSet", std::string("IA5 Swedish")},
                               {"WaitAfterConnect", std::string("2")}};
    cells.insert(cells.end(), extra.begin(), extra.end());
    auto r = addRow(dir.path(), table, cells);
    ASSERT_TRUE(r.ok()) << r.error().description;
  }
  // ASSERT macros need a function that returns void, which is why the outcome is not handed back.
  void exec(const std::string& statement) {
    auto db = Db::open(dir.path());
    ASSERT_TRUE(db.ok());
    auto r = db->exec(statement);
    ASSERT_TRUE(r.ok()) << r.error().description;
  }
};

TEST_F(OperatorSettingsTest, ModemRowAndDelayClasses) {
  struct Case {
    const char* name;
    std::string word;
    std::int16_t shortMs, longMs;  // after the read; the delays start at 7 and 9
  };
  const Case cases[] = {
      {"Short", "Short", 20, 20},
      {"Normal", "Normal", 100, 500},
      {"Long", "Long", 200, 1000},
      {"the word in lower case changes nothing", "normal", 7, 9},
      {"an empty word changes nothing", "", 7, 9},
      {"a blank after the word changes nothing", "Long ", 7, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // There is no WHERE, so the whole table is updated. Columns not named here keep what the test
    // database was created with, and the expected ATDT, 60, AT&F and N,8,1 below depend on that.
    exec("UPDATE \"Settings_Modem\" SET \"ModemCommDelays\" = '" + c.word + "', \"CommPort\" = 4, \"ModemSpeed\" = "
         "'9600', \"Retries\" = 2, \"Originator\" = 'NOC'");
    // s outlives each pass, so the delays must be set back every time. Without this the "normal"
    // case would still see the 200 and 1000 left by "Long" and could not show that nothing
    // changed.
    s.modem.CommDelayShort = 7;
    s.modem.CommDelayLong = 9;
    ModemParameters m;
    GetModemParameters(s, m);
    EXPECT_EQ(m.CommPort, 4);
    EXPECT_EQ(m.DialPrefix, "ATDT");
    EXPECT_EQ(m.ModemCommDelays, c.word);
    EXPECT_EQ(m.TimeOut, 60);
    EXPECT_EQ(m.Retries, 2);
    EXPECT_EQ(m.Originator, "NOC");
    EXPECT_EQ(m.ModemInitString, "AT&F");
    EXPECT_EQ(m.ModemSpeed + "," + m.ModemSettings, "9600,N,8,1");
    EXPECT_EQ(s.modem.CommDelayShort, c.shortMs);
    EXPECT_EQ(s.modem.CommDelayLong, c.longMs);
  }
  // An unknown delay word is no error: it passes silently and the old delays stay in force.
  EXPECT_TRUE(errors().empty());
}

TEST_F(OperatorSettingsTest, ModemReaderFailuresKeepWhatWasNotRead) {
  // These start values are markers. A field that still holds 7, 9 or "caller" after the call was
  // not written by the reader.
  s.modem.CommDelayShort = 7;
  s.modem.CommDelayLong = 9;
  ModemParameters m;
  m.DialPrefix = "caller";
  m.ModemSettings = "caller";

  // The NULL makes the read fail halfway, between DialPrefix and ModemSettings. The word 'Short'
  // is valid and would turn the 7 into 20, so an unchanged 7 shows that the failure came before
  // the delays were applied.
  exec("UPDATE \"Settings_Modem\" SET \"ModemInitString\" = NULL, \"ModemCommDelays\" = 'Short'");
  GetModemParameters(s, m);
  EXPECT_EQ(m.DialPrefix, "ATDT") << "read before the empty column";
  EXPECT_EQ(m.ModemSettings, "caller") << "after it: untouched";
  EXPECT_EQ(s.modem.CommDelayShort, 7) << "the delay word is applied only after the whole row";
  // Must be an ASSERT, because the next line indexes the first entry.
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("ModemInitString (Module: GetModemParameters)"), std::string::npos) << errors()[0];

  // With no row at all the reader writes nothing and logs an error. The list keeps growing through
  // the test, hence 2 below: one for the NULL and one for the empty table.
  exec("DELETE FROM \"Settings_Modem\"");
  ModemParameters none;
  none.DialPrefix = "caller";
  GetModemParameters(s, none);
  EXPECT_EQ(none.DialPrefix, "caller");
  EXPECT_EQ(s.modem.CommDelayLong, 9);
  EXPECT_EQ(errors().size(), 2u);
}

TEST_F(OperatorSettingsTest, DialupProfileByExactNameFromTheTableOfTheType) {
  // The same name goes into both tables with different protocols, so Protocol tells which table
  // was read: UCP-30 for the phone table, TAP for the pager table.
  addDialup("Settings_Oper_Phone_Dialup", "Swisscom", {{"ConfirmedDelivery", true}});
  addDialup("Settings_Oper_Pager_Alfa", "Swisscom", {{"Protocol", std::string("TAP")}});

  OperSettings phone;
  GetOperSettings(s, "PhoneDA", "Swisscom", phone);
  ASSERT_TRUE(phone.found);
  EXPECT_EQ(phone.Protocol, "UCP-30");
  EXPECT_EQ(phone.TerminalNumber, "0794999");
  EXPECT_EQ(phone.ModemInitString, "AT&FX3");
  EXPECT_EQ(phone.ModemSpeed + "," + phone.ModemSettings, "9600,E,7,1");
  EXPECT_EQ(phone.LogonID, "kestrova");
  EXPECT_EQ(phone.LogonPassword, "s3cret pw") << "read in clear from its protected column";
  EXPECT_EQ(phone.MaxChar, 160);
  EXPECT_EQ(phone.CharSet, "IA5 Swedish");
  EXPECT_EQ(phone.WaitAfterConnect, 2);
  EXPECT_TRUE(phone.ConfirmedDelivery);
  {
    // Reads the column directly, past GetOperSettings, to see the stored form. The block destroys
    // the statement and the connection before the reader is called again.
    auto db = Db::open(dir.path());
    ASSERT_TRUE(db.ok());
    auto stored = db->prepare("SELECT \"LogonPassword\" FROM \"Settings_Oper_Phone_Dialup\"");
    ASSERT_TRUE(stored.ok());
    ASSERT_TRUE(*stored->step());
    EXPECT_EQ(std::get<std::string>(stored->column(0)).find("s3cret"), std::string::npos) << "stored protected";
  }

  struct Case {
    const char* name;
    std::string type, oper;
    bool found;
    std::string protocol;
  };
  // Only the exact word PhoneDA selects the phone table; everything else, even "phoneda", falls
  // through to the pager table. A name that is not found leaves Protocol at its empty default.
  const Case cases[] = {
      {"a pager reads the pager table", "PagerAlfa", "Swisscom", true, "TAP"},
      {"any other type reads the pager table too", "PhoneMO", "Swisscom", true, "TAP"},
      {"the type word is exact", "phoneda", "Swisscom", true, "TAP"},
      {"another letter case is not found", "PhoneDA", "swisscom", false, ""},
      {"a trailing blank is not found", "PhoneDA", "Swisscom ", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperSettings o;
    // Starts as true so that the false expected below can only come from the reader, not from the
    // default of the struct.
    o.ConfirmedDelivery = true;
    GetOperSettings(s, c.type, c.oper, o);
    EXPECT_EQ(o.found, c.found);
    EXPECT_EQ(o.Protocol, c.protocol);
    if (c.found) {
      EXPECT_FALSE(o.ConfirmedDelivery) << "a pager profile never confirms delivery";
    }
  }
  // The two names that were not found logged nothing: a missing profile is reported through found
  // alone.
  EXPECT_TRUE(errors().empty());
}

TEST_F(OperatorSettingsTest, NumericTexts) {
  struct Case {
    const char* name;
    std::string maxChar;
    bool found;
    std::int16_t value;
  };
  // Halves go to the even neighbour, so 12.5 gives 12 where ordinary rounding would give 13, while
  // 13.5 gives 14. "16O" ends in a letter, and 40000 is above 32767, the largest 16-bit value.
  // Text that can't be converted fails the whole profile instead of counting as 0.
  const Case cases[] = {
      {"blanks around the digits", " 160 ", true, 160},
      {"a half rounds to the even neighbour below", "12.5", true, 12},
      {"a half rounds to the even neighbour above", "13.5", true, 14},
      {"a sign", "-3", true, -3},
      {"empty", "", false, 0},
      {"letters", "16O", false, 0},
      {"outside 16 bits", "40000", false, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows of earlier cases stay in the table, so each case gets its own name, Op1 to Op7, and the
    // exact match picks the right one.
    const std::string name = "Op" + std::to_string(++n);
    addDialup("Settings_Oper_Pager_Alfa", name, {{"MaxChar", c.maxChar}});
    OperSettings o;
    GetOperSettings(s, "PagerAlfa", name, o);
    EXPECT_EQ(o.found, c.found);
    if (c.found) {
      EXPECT_EQ(o.MaxChar, c.value);
    } else {
      // A failed read leaves a half-filled struct: LogonID is set although found is false. Callers
      // must therefore check found before they use any field.
      EXPECT_EQ(o.LogonID, "kestrova") << "columns before MaxChar were read";
      EXPECT_EQ(o.CharSet, "") << "columns after it were not";
      ASSERT_FALSE(errors().empty());
      EXPECT_NE(errors().back().find("(Module: GetOperSettings)"), std::string::npos);
    }
  }
}

TEST_F(OperatorSettingsTest, TerminalProfile) {
  // The row gives no init string, speed, port settings or character set. The values expected for
  // these below are defaults, and they differ from the modem row's: AT&F&C0 here, AT&F there.
  auto r = addRow(dir.path(), "Settings_Oper_Phone_MO",
                  {{"Name", std::string("GSM")},
                   {"Protocol", std::string("ETSI 07.05-TEXT")},
                   {"TerminalNumber", std::string("+41794999")},
                   {"MaxChar", std::string("140")},
                   {"MessagePrefix", true},
                   {"PrefixText", std::string("NOC: ")}});
  ASSERT_TRUE(r.ok());
  OperSettingsMO o;
  GetOperSettingsMO(s, "GSM", o);
  ASSERT_TRUE(o.found);
  EXPECT_EQ(o.Protocol, "ETSI 07.05-TEXT");
  EXPECT_EQ(o.TerminalNumber, "+41794999");
  EXPECT_EQ(o.ModemInitString, "AT&F&C0");
  EXPECT_EQ(o.ModemSpeed + "," + o.ModemSettings, "19200,N,8,1");
  EXPECT_EQ(o.MaxChar, 140);
  EXPECT_EQ(o.CharSet, "GSM 3.38 Default");
  EXPECT_TRUE(o.MessagePrefix);
  EXPECT_EQ(o.PrefixText, "NOC: ");

  OperSettingsMO missing;
  missing.found = true;  // the reader sets it false once the table is open
  // The stored name is "GSM", so this also shows that letter case counts for terminal profiles.
  GetOperSettingsMO(s, "gsm", missing);
  EXPECT_FALSE(missing.found);

  // MessagePrefix is read before PrefixText, so it is already true when the NULL ends the read,
  // while found stays false.
  exec("UPDATE \"Settings_Oper_Phone_MO\" SET \"PrefixText\" = NULL");
  OperSettingsMO nullPrefix;
  GetOperSettingsMO(s, "GSM", nullPrefix);
  EXPECT_FALSE(nullPrefix.found) << "a column without a value ends the reader";
  EXPECT_TRUE(nullPrefix.MessagePrefix);
  // Exactly one error, so the search for "gsm" above added none: a missing name is no error, a
  // NULL column is.
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("(Module: GetOperSettingsMO)"), std::string::npos);
}

}  // namespace
}  // namespace kestrova::testing
