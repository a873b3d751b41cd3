/*
 * Checks object identifiers on their own, without any message encoding: conversion from and to
 * dotted text, the limit of 128 arcs, ordering, and the prefix and child operations. Failed parses
 * must return an error result instead of a partial identifier.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/snmp/errors.h"
#include "platform/snmp/oid.h"

namespace kestrova::snmp {
namespace {

TEST(OidTest, ParsesAndFormatsDottedText) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    const char* formatted;
  };
  // Parsing accepts one leading dot but formatting never writes it, so that text does not come
  // back unchanged. 4294967295 is the largest 32-bit arc and 4294967296 the first one refused.
  const Case cases[] = {
      {"instance name", "1.3.6.1.2.1.1.1.0", true, "1.3.6.1.2.1.1.1.0"},
      {"leading dot as net-snmp prints it", ".1.3.6.1.4.1.6813", true, "1.3.6.1.4.1.6813"},
      {"largest sub-identifier", "1.3.4294967295", true, "1.3.4294967295"},
      {"single sub-identifier", "1", true, "1"},
      {"empty text is the empty identifier", "", true, ""},
      {"sub-identifier above 32 bits", "1.3.4294967296", false, ""},
      {"trailing dot", "1.3.6.", false, ""},
      {"two dots", "1..3", false, ""},
      {"two leading dots", "..1.3", false, ""},
      {"lone dot", ".", false, ""},
      {"letters", "1.3.six", false, ""},
      {"minus sign", "1.-3", false, ""},
      {"blank", "1. 3", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto oid = Oid::parse(c.text);
    ASSERT_EQ(oid.ok(), c.ok);
    if (c.ok) EXPECT_EQ(oid->toString(), c.formatted);
    else EXPECT_EQ(oid.error().number, kBadOidText);
  }
}

TEST(OidTest, RefusesMoreThan128SubIdentifiers) {
  // Starts with one arc and appends 127, which lands exactly on the limit of 128.
  std::string text = "1";
  for (int i = 1; i < 128; ++i) text += ".1";
  ASSERT_TRUE(Oid::parse(text).ok());
  EXPECT_FALSE(Oid::parse(text + ".1").ok());
  // The limit must also hold for identifiers built from numbers, which do not pass through the
  // text parser.
  EXPECT_FALSE(Oid::fromArcs(std::vector<std::uint32_t>(129, 1)).ok());
}

TEST(OidTest, SortsInGetNextOrder) {
  // A prefix comes before everything under it; sub-identifiers compare as numbers, not as text.
  const char* ordered[] = {
      "1.3.6.1.2.1.1",   "1.3.6.1.2.1.1.1",      "1.3.6.1.2.1.1.1.0",   "1.3.6.1.2.1.1.2.0",
      "1.3.6.1.2.1.1.10", "1.3.6.1.2.1.2",       "1.3.6.1.4.1.6813.1.9", "1.3.6.1.4.1.6813.1.10",
      "1.3.6.1.4.1.6813.1.10.1.1.1.0", "1.3.6.1.4.1.4294967295",
  };
  std::vector<Oid> oids;
  for (const char* t : ordered) oids.push_back(Oid::parse(t).take());
  // Reversed input makes the sort do real work. Text comparison would fail here, because it puts
  // ...1.10 before ...1.2.
  std::vector<Oid> shuffled(oids.rbegin(), oids.rend());
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_EQ(shuffled, oids);
  EXPECT_EQ(Oid::parse("1.3.6").take(), (Oid{1, 3, 6}));
}

TEST(OidTest, PrefixTest) {
  const Oid mib{1, 3, 6, 1, 4, 1, 6813, 1, 10};
  EXPECT_TRUE((Oid{1, 3, 6, 1, 4, 1, 6813, 1, 10, 1, 1, 1, 0}).startsWith(mib));
  EXPECT_TRUE(mib.startsWith(mib));
  EXPECT_TRUE(mib.startsWith(Oid{}));
  EXPECT_FALSE((Oid{1, 3, 6, 1, 4, 1, 6813, 1, 100}).startsWith(mib));  // 100 is not 10 followed by more
  EXPECT_FALSE((Oid{1, 3, 6, 1, 4, 1, 6813, 1}).startsWith(mib));
  // child() takes either one arc or a whole identifier to append.
  EXPECT_EQ(mib.child(1).child(Oid{1, 1, 0}).toString(), "1.3.6.1.4.1.6813.1.10.1.1.1.0");
}

}  // namespace
}  // namespace kestrova::snmp
