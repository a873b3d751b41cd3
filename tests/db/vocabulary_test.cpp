/*
 * Checks the vocabulary's severities, receiver types, duty hours and acknowledgement texts without
 * opening a database. Severity rules run from a table of cases, while receiver types and the
 * version are held against the schema's table definitions, so a change on one side alone fails
 * here.
 */
#include "db/vocabulary.h"

#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"

namespace kestrova {
namespace {

struct SeverityCase {
  const char* name;
  std::string_view value, op, threshold;
  bool passes;
};

// The value stands left of the operator and a lower digit is more severe, so "<= Minor" means
// Minor or worse.
const SeverityCase kSeverityCases[] = {
    {"<= Minor takes Critical", kSeverityCritical, "<=", kSeverityMinor, true},
    {"<= Minor takes Minor", kSeverityMinor, "<=", kSeverityMinor, true},
    {"<= Minor refuses Warning", kSeverityWarning, "<=", kSeverityMinor, false},
    {">= Warning takes Normal", kSeverityNormal, ">=", kSeverityWarning, true},
    {"= compares the leading digit only", "2 - anything", "=", kSeverityMajor, true},
    {"a text without a digit counts as 0", "Critical", "<=", kSeverityCritical, true},
    {"an unknown operator lets nothing pass", kSeverityCritical, "<", kSeverityNormal, false},
    {"the operator is compared exactly", kSeverityCritical, " <=", kSeverityNormal, false},
};

TEST(VocabularyTest, SeverityComparesByLeadingDigit) {
  for (const auto& c : kSeverityCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compareSeverity(c.value, c.op, c.threshold), c.passes);
  }
  EXPECT_EQ(severityDigit(""), 0);
  EXPECT_EQ(severityDigit("5 - Normal"), 5);
}

TEST(VocabularyTest, EveryReceiverTypeNamesAKeyedTableOf100Rows) {
  // Taken by reference, since the last check in the loop compares addresses: the lookup must
  // return this very entry, not a copy.
  for (const auto& t : kReceiverTypes) {
    SCOPED_TRACE(std::string(t.word));
    const TableDef* table = findTable(receiverTable(t.word));
    // Ends the test on a missing table, before the pointer is used below.
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->kind, TableKind::Keyed);
    EXPECT_EQ(table->maxRows, kMaxReceiversPerTable);
    for (auto day : kDutyColumns) EXPECT_NE(table->column(day), nullptr) << day;
    EXPECT_NE(table->column(t.addressColumn), nullptr) << "its address column";
    EXPECT_EQ(table->column("BufferMessages") != nullptr, t.buffersOffDuty) << "buffers off duty as its table allows";
    EXPECT_EQ(receiverType(t.word), &t);
  }
  EXPECT_EQ(receiverType("phoneda"), nullptr);
  EXPECT_EQ(receiverTable("phoneda"), "");
  EXPECT_EQ(receiverTable(kNoReceiver), "");
}

TEST(VocabularyTest, DutyHourDefaultsAreTheHoursTheyName) {
  // Bit h stands for hour h: bits 6 to 17 set, 262080, give "6 7 ... 17 ".
  auto hours = [](std::int32_t bits) {
    std::string s;
    for (int h = 0; h < 24; ++h)
      if (bits & (1 << h)) s += std::to_string(h) + " ";
    return s;
  };
  EXPECT_EQ(hours(kDutyWorkdayHours), "6 7 8 9 10 11 12 13 14 15 16 17 ");
  EXPECT_EQ(hours(kDutyStatusRuleHours), "17 ");
  // Compares lengths only: ten one-digit hours of 2 characters and fourteen two-digit ones of 3
  // make 62.
  EXPECT_EQ(hours(kDutyAllDay).size(), std::string("0 1 2 3 4 5 6 7 8 9 ").size() + 14 * 3);
}

TEST(VocabularyTest, AcknowledgementTextsAndVersion) {
  EXPECT_EQ(ackStatusText(static_cast<int>(AckStatus::WorkInProgress)), "2 - WorkInProgress");
  EXPECT_EQ(ackStatusText(4), "");
  EXPECT_EQ(kSchemaVersion, findTable("Settings_General")->column("Version")->value.text);
}

}  // namespace
}  // namespace kestrova
